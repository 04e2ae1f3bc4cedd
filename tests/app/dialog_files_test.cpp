// Qt's own file dialogs, driven by the keys a user presses, through an import, an export
// and a report export, with HOME and every XDG_*_HOME pointed at one empty folder: the
// program keeps no files, so that folder is still empty afterwards.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/desktop_services.h"
#include "support/loopback_world.h"
#include "window_fixture.h"

namespace morvanta {

namespace {

// The folder that stands for the user's home and every XDG_*_HOME of this process.
QString& home_folder() {
  static QString path;
  return path;
}

// Fake boxes and questions, but the program's own file dialogs.
class RealFileDialogs : public FakeDesktopServices {
 public:
  QString open_file_dialog(QWidget* parent, const QString& filters) override {
    return QtDesktopServices().open_file_dialog(parent, filters);
  }
  SaveChoice save_file_dialog(QWidget* parent, const QString& suggested_name,
                              const QString& default_suffix, const QString& filters) override {
    return QtDesktopServices().save_file_dialog(parent, suggested_name, default_suffix, filters);
  }
};

// Returns the button of `dialog` that accepts it (Open or Save), or null.
QAbstractButton* accept_button(const QFileDialog& dialog) {
  const auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (box == nullptr) return nullptr;
  for (QAbstractButton* button : box->buttons())
    if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) return button;
  return nullptr;
}

// Once a file dialog is up, answers it as a user does: picks the name filter
// `filter_steps` places down the list (by the Down key in its file type box), goes to
// `folder` by putting it into the name field and pressing Return (when the dialog is not
// there already), puts `name` there and, once the dialog's Open or Save button takes it,
// presses Return. The dialog learns of a folder's files on a thread of its own, and until
// then its button stays disabled and a Return does nothing; so each step waits for the
// dialog, polling, since the dialog runs a modal loop of its own. Returns where the folder
// the dialog opened in will be told.
std::shared_ptr<QString> answer_file_dialog(const QString& folder, const QString& name,
                                            int filter_steps = 0) {
  auto opened_in = std::make_shared<QString>();
  auto* poll = new QTimer;
  auto step = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QAbstractButton* accept = accept_button(*dialog);
    if (edit == nullptr || accept == nullptr) {
      poll->deleteLater();
      dialog->reject();
      return;
    }
    // Each text goes in as a paste, replacing what the field holds (a save dialog suggests
    // a name): typed text opens the completer's list, which may come late and take a key.
    if (*step == 0) {
      *opened_in = dialog->directory().absolutePath();
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      for (int i = 0; types != nullptr && i < filter_steps; ++i)
        QTest::keyClick(types, Qt::Key_Down);
      edit->setFocus();
      if (*opened_in != folder) {
        edit->setText(folder);
        QTest::keyClick(edit, Qt::Key_Return);
      }
      *step = 1;
    } else if (*step == 1 && dialog->directory().absolutePath() == folder) {
      edit->setText(name);
      *step = 2;
    } else if (*step == 2 && accept->isEnabled()) {
      poll->deleteLater();
      QTest::keyClick(edit, Qt::Key_Return);
    }
  });
  poll->start(20);
  return opened_in;
}

// Returns every entry below `folder`, as paths relative to it.
std::vector<std::string> entries_below(const QString& folder) {
  std::vector<std::string> found;
  std::error_code error;
  const std::filesystem::path root = folder.toStdString();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
    found.push_back(entry.path().lexically_relative(root).string());
  return found;
}

}  // namespace

class DialogFilesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { prepare_test_application(); }

  void dialogs_leave_no_file_in_home() {
    LoopbackWorld world(1);
    auto services = std::make_shared<RealFileDialogs>();
    TestAssets assets;
    AppOptions options = test_options(services, nullptr, assets);
    options.verifier_settings = world.settings();
    options.check = {};  // the window's own EmailVerifier
    MorvantaApp window(std::move(options));
    window.check_internet_on_launch();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The user's files live elsewhere than the home folder.
    QTemporaryDir work;
    QFile list(work.filePath(QStringLiteral("list.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QByteArray::fromStdString(world.cases().front().first) + "\n");
    list.close();

    const QString folder = QDir(work.path()).absolutePath();
    answer_file_dialog(folder, QStringLiteral("list.txt"));
    QVERIFY(click(window, "import_btn"));
    QVERIFY(finish_import(window));
    QCOMPARE(named<QLabel>(window, "total_lbl")->text(), QStringLiteral("Total: 1"));
    QVERIFY(click(window, "start_btn"));
    QVERIFY(wait_for([&] {
      return named<QLabel>(window, "status_label")->text() ==
             QStringLiteral("Verification Complete");
    }));

    const QString verified = work.filePath(QStringLiteral("verified.txt"));
    answer_file_dialog(folder, QStringLiteral("verified.txt"));
    QVERIFY(click(window, "export_btn"));
    QVERIFY(QFile::exists(verified));
    // The third filter: "Report (CSV)". The dialog remembers the last folder of the session.
    const QString report = work.filePath(QStringLiteral("report.csv"));
    const auto opened_in = answer_file_dialog(folder, QStringLiteral("report.csv"), 2);
    QVERIFY(click(window, "export_btn"));
    QCOMPARE(*opened_in, folder);
    QVERIFY(QFile::exists(report));
    QFile report_file(report);
    QVERIFY(report_file.open(QIODevice::ReadOnly));
    const QByteArray report_text = report_file.readAll();
    QVERIFY2(report_text.startsWith("Email,Status,Message"), report_text.constData());

    std::string left;
    for (const std::string& entry : entries_below(home_folder())) left += " " + entry;
    QVERIFY2(left.empty(), ("left in the home folder:" + left).c_str());
  }
};

}  // namespace morvanta

int main(int argc, char** argv) {
  using namespace morvanta;
  // Before Qt reads any of them.
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  home.setAutoRemove(true);
  home_folder() = home.path();
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    qputenv(name, home.path().toLocal8Bit());
  QApplication application(argc, argv);
  DialogFilesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_files_test.moc"

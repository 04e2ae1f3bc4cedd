/*
 * Builds the proxy form and turns its fields into proxy settings, which both OK and Test obtain
 * through the same check of the host. A Test then runs on a worker thread with its own copies of
 * the settings, and its outcome is posted back to the dialog's thread, where the label and button
 * are updated. At most one Test runs at a time: the thread object stays joinable from the start of
 * a Test until its result is handled.
 */
#include "app/proxy_dialog.h"

#include <string>
#include <utility>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "verifier/smtp_client.h"

namespace morvanta {

namespace {

constexpr int kPortMax = 65535;
// The longest host and user name the protocol carries (RFC 1928, RFC 1929).
constexpr int kFieldMax = 255;

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <class Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

ProxyDialog::ProxyDialog(QWidget* parent, VerifierSettings settings,
                         const std::optional<ProxySettings>& current)
    : QDialog(parent), settings_(std::move(settings)) {
  setObjectName(QStringLiteral("proxy_dialog"));
  setWindowTitle(QStringLiteral("Use a proxy"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      QStringLiteral("Mail connections go through a SOCKS5 proxy on a host whose port 25 is open. "
                     "The proxy serves the next runs until the program ends; nothing is stored."));
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* form = new QFormLayout;
  host_edit_ = named(new QLineEdit, "proxy_host_edit");
  host_edit_->setMaxLength(kFieldMax);
  port_spin_ = named(new QSpinBox, "proxy_port_spin");
  // The range must come before the value: a new spin box ends at 99 and would clamp a larger port.
  port_spin_->setRange(1, kPortMax);
  port_spin_->setValue(kSocksPort);
  user_edit_ = named(new QLineEdit, "proxy_user_edit");
  user_edit_->setMaxLength(kFieldMax);
  user_edit_->setPlaceholderText(QStringLiteral("none"));
  password_edit_ = named(new QLineEdit, "proxy_password_edit");
  password_edit_->setMaxLength(kFieldMax);
  password_edit_->setEchoMode(QLineEdit::Password);
  remote_check_ =
      named(new QCheckBox(QStringLiteral("Names resolved by the proxy")), "proxy_remote_check");
  remote_check_->setChecked(true);
  form->addRow(QStringLiteral("Host:"), host_edit_);
  form->addRow(QStringLiteral("Port:"), port_spin_);
  form->addRow(QStringLiteral("User name:"), user_edit_);
  form->addRow(QStringLiteral("Password:"), password_edit_);
  form->addRow(QString(), remote_check_);
  layout->addLayout(form);

  result_lbl_ = named(new QLabel, "proxy_result_lbl");
  result_lbl_->setWordWrap(true);
  layout->addWidget(result_lbl_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // A button with the action role emits neither accepted nor rejected, so pressing Test leaves the
  // dialog open.
  test_btn_ = named(buttons->addButton(QStringLiteral("Test"), QDialogButtonBox::ActionRole),
                    "proxy_test_btn");
  named(buttons->button(QDialogButtonBox::Ok), "proxy_ok_btn");
  named(buttons->button(QDialogButtonBox::Cancel), "proxy_cancel_btn");
  connect(test_btn_, &QPushButton::clicked, this, &ProxyDialog::test);
  connect(buttons, &QDialogButtonBox::accepted, this, &ProxyDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ProxyDialog::reject);
  layout->addWidget(buttons);

  // Runs after the defaults above, so the settings of a proxy already in use replace the standard
  // port and the ticked box.
  if (current) {
    host_edit_->setText(QString::fromStdString(current->host));
    port_spin_->setValue(current->port);
    user_edit_->setText(QString::fromStdString(current->user));
    password_edit_->setText(QString::fromStdString(current->password));
    remote_check_->setChecked(current->remote_names);
  }
}

ProxyDialog::~ProxyDialog() {
  // Its result is posted with this dialog as context, so one that comes after it is gone
  // is dropped; the thread itself must end first.
  if (tester_.joinable()) tester_.join();
}

std::optional<ProxySettings> ProxyDialog::proxy() {
  // The host is checked as a URL's would be; the credentials travel apart, whatever they
  // hold.
  std::string host = host_edit_->text().trimmed().toStdString();
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  std::string error;
  auto proxy =
      parse_proxy_url("socks5://" + host + ":" + std::to_string(port_spin_->value()), error);
  if (!proxy) {
    // The parser's own error text is not shown; whatever the cause, the user reads this one
    // sentence.
    show_result(QStringLiteral("Enter the proxy's host name or address."), false);
    return std::nullopt;
  }
  proxy->remote_names = remote_check_->isChecked();
  proxy->user = user_edit_->text().toStdString();
  // A password counts only together with a user name; without one it is dropped, even if the field
  // holds text.
  proxy->password = proxy->user.empty() ? std::string() : password_edit_->text().toStdString();
  return proxy;
}

void ProxyDialog::accept() {
  // With an invalid host the dialog stays open, and proxy() has already put the reason in the
  // result line.
  if (proxy()) QDialog::accept();
}

void ProxyDialog::test() {
  const auto tried = proxy();
  // The fields are read first, so a bad host is reported even while a Test is running. A joinable
  // thread means that the previous result has not been handled yet; assigning a new thread over it
  // would block the window until the old one ended.
  if (!tried || tester_.joinable()) return;
  test_btn_->setEnabled(false);
  show_result(QStringLiteral("Testing %1...").arg(QString::fromStdString(proxy_display(*tried))),
              true);
  // The worker gets copies of the settings and the proxy, so edits made in the fields during the
  // Test do not affect it. It touches no widget itself, since Qt allows that only on the GUI
  // thread.
  tester_ = std::jthread([this, settings = settings_, tried = *tried] {
    const auto failure = proxy_failure(settings, tried);
    // Called from the worker with the dialog as context, this queues the inner function for the
    // dialog's thread instead of running it here.
    QMetaObject::invokeMethod(this, [this, failure, tried] {
      // Posting the result is the worker's last step, so this join is brief. It makes the thread
      // object free again, without which the next Test would return at once.
      if (tester_.joinable()) tester_.join();
      test_btn_->setEnabled(true);
      const QString name = QString::fromStdString(proxy_display(tried));
      if (failure) {
        show_result(QStringLiteral("Proxy %1: %2").arg(name, QString::fromStdString(*failure)),
                    false);
      } else if (tried.user.empty()) {
        show_result(QStringLiteral("Proxy %1 answers.").arg(name), true);
      } else {
        show_result(
            QStringLiteral("Proxy %1 answers and accepts the user name and password.").arg(name),
            true);
      }
    });
  });
}

void ProxyDialog::show_result(const QString& text, bool fine) {
  result_lbl_->setText(text);
  result_lbl_->setProperty("fine", fine);
}

}  // namespace morvanta

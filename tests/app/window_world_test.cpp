// End to end in the window: a file of a few hundred addresses over every verdict kind,
// imported and run against the loopback servers at 1, 10 and 100 threads. Each address
// gets exactly one verdict, the one the verifier must give (the same that morvanta-verify
// prints for it in tests/cli).
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "app/results_model.h"
#include "run/policy_refusal_watch.h"
#include "run/resolver_block_watch.h"
#include "run/smtp_block_watch.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/loopback_world.h"
#include "support/smtp_server.h"
#include "support/socks5_proxy.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "window_fixture.h"

namespace morvanta {

namespace {

// A whole run at one thread takes the slow cases' time-outs one after another.
constexpr int kRunDeadlineMs = 120000;

// Counts how often a widget is shown.
class ShowCounter : public QObject {
 public:
  int shown = 0;
  // Called each time the widget is shown, to note what the screen shows then.
  std::function<void()> on_show;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      ++shown;
      if (on_show) on_show();
    }
    return QObject::eventFilter(watched, event);
  }
};

// Writes one address a line to `name` in `dir`; returns the file's path.
QString write_list(const QTemporaryDir& dir, const char* name,
                   const std::vector<std::string>& emails) {
  QFile file(dir.filePath(QString::fromLatin1(name)));
  if (!file.open(QIODevice::WriteOnly)) return {};
  for (const std::string& email : emails) file.write(QByteArray::fromStdString(email) + "\n");
  return file.fileName();
}

// Domains d0.test, d1.test, ... whose exchangers are all `exchanger`'s addresses, and the
// settings that reach them.
struct ExchangerWorld {
  ExchangerWorld(const SmtpServer& exchanger, std::size_t domains) {
    settings = loopback_settings(probe.port(), resolv_conf.path());
    settings.resolvers = {{"127.0.0.1", dns.port()}};
    settings.smtp_ports = exchanger.ports();
    for (std::size_t i = 0; i < domains; ++i) {
      const std::string domain = "d" + std::to_string(i) + ".test";
      dns.set_mx(domain, {{10, "mx." + domain}});
      settings.exchanger_hosts["mx." + domain + "."] = exchanger.addresses();
      emails.push_back("anna@" + domain);
    }
  }

  // Returns the options of a window whose own EmailVerifier checks in this world.
  AppOptions window_options(const std::shared_ptr<FakeDesktopServices>& services,
                            TestAssets& assets) const {
    AppOptions options = test_options(services, nullptr, assets);
    options.verifier_settings = settings;
    options.check = {};
    return options;
  }

  // Imports the addresses into `window` and runs them all at once to the end, as a user
  // does; returns false when a step failed.
  bool import_and_run(MorvantaApp& window, FakeDesktopServices& services) const {
    QTemporaryDir dir;
    services.paths.push_back(write_list(dir, "list.txt", emails));
    if (!click(window, "import_btn") || !finish_import(window)) return false;
    named<QSlider>(window, "thread_slider")->setValue(static_cast<int>(emails.size()));
    if (!click(window, "start_btn")) return false;
    return wait_for(
        [&] {
          return named<QLabel>(window, "status_label")->text() ==
                 QStringLiteral("Verification Complete");
        },
        kRunDeadlineMs);
  }

  const TcpTarget probe;
  const TempResolvConf resolv_conf;
  DnsServer dns;
  VerifierSettings settings;
  std::vector<std::string> emails;
};

}  // namespace

class WindowWorldTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { prepare_test_application(); }

  void every_address_once_with_its_verdict_data() {
    QTest::addColumn<int>("threads");
    QTest::newRow("1 thread") << 1;
    QTest::newRow("10 threads") << 10;
    QTest::newRow("100 threads") << 100;
  }

  void every_address_once_with_its_verdict() {
    QFETCH(int, threads);
    // Under Wine a run of 100 threads in the window, beside another test on a loaded
    // machine, had a reply of the answering exchanger come after the world's 800 ms.
    LoopbackWorld world(
        300, threads > 1 ? LoopbackWorld::Load::many_at_once : LoopbackWorld::Load::light);
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    AppOptions options = test_options(services, nullptr, assets);
    options.verifier_settings = world.settings();
    options.check = {};  // the window's own EmailVerifier
    MorvantaApp window(std::move(options));
    window.check_internet_on_launch();

    // The table keeps only the newest rows: every row is collected as it comes in.
    // Each row as the table shows it: whether it says VALID, and its details.
    std::map<std::string, std::vector<std::pair<bool, std::string>>> shown;
    const ResultsModel& model = window.results();
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex&, int first, int last) {
              for (int i = first; i <= last; ++i) {
                const ResultRow& row = model.row(i);
                const QString status =
                    model.data(model.index(i), ResultsModel::StatusRole).toString();
                if (status == QStringLiteral("INFO")) continue;
                QVERIFY(status == QStringLiteral("VALID") || status == QStringLiteral("INVALID"));
                shown[row.email.toStdString()].push_back(
                    {status == QStringLiteral("VALID"), row.details.toStdString()});
              }
            });

    QTemporaryDir dir;
    QByteArray text = "Contacts, exported:\n";
    for (const auto& [email, verdict] : world.cases()) {
      text += "Name <" + QByteArray::fromStdString(email) + ">, note.\n";
    }
    text += QByteArray::fromStdString(world.cases().front().first) + " again\n";
    QFile file(dir.filePath("contacts.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    services->paths.push_back(file.fileName());
    QVERIFY(click(window, "import_btn"));
    QVERIFY(finish_import(window));
    QCOMPARE(named<QLabel>(window, "total_lbl")->text(),
             QStringLiteral("Total: %1").arg(world.cases().size()));

    named<QSlider>(window, "thread_slider")->setValue(threads);
    QVERIFY(click(window, "start_btn"));
    QVERIFY(wait_for(
        [&] {
          return named<QLabel>(window, "status_label")->text() ==
                 QStringLiteral("Verification Complete");
        },
        kRunDeadlineMs));

    std::size_t valid = 0;
    for (const auto& [email, verdict] : world.cases()) {
      const auto it = shown.find(email);
      QVERIFY2(it != shown.end(), email.c_str());
      QVERIFY2(it->second.size() == 1, email.c_str());
      QVERIFY2(
          it->second.front() == std::pair(verdict.valid(), verdict.message),
          (email + ": shown " + it->second.front().second + ", wanted " + verdict.message).c_str());
      if (verdict.valid()) ++valid;
    }
    QCOMPARE(shown.size(), world.cases().size());
    QCOMPARE(named<QLabel>(window, "valid_lbl")->text(), QStringLiteral("Verified: %1").arg(valid));
    QCOMPARE(named<QLabel>(window, "failed_lbl")->text(),
             QStringLiteral("Failed: %1").arg(world.cases().size() - valid));
    QCOMPARE(window.verification_run().copy_verified().size(), valid);
    QCOMPARE(window.progress_fraction(), 1.0);
    QCOMPARE(services->boxes.size(), std::size_t{1});
    QCOMPARE(services->boxes[0].text,
             QStringLiteral("Finished verifying %1 emails.").arg(world.cases().size()));
  }

  // A network on which no exchanger answers on any mail port: the warning under the status
  // line comes once, from the first port attempts, while the first checks are still under
  // way, and the run goes on to its end with the verdicts it always gives; then the
  // warning speaks of the run as past.
  void blocked_mail_ports_warn_once_and_the_run_goes_on() {
    const SmtpServer silent({SmtpScript::silent_port(), SmtpScript::silent_port()});
    const ExchangerWorld world(silent, SmtpBlockWatch::kUnansweredExchangers + 2);
    const auto& emails = world.emails;
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    MorvantaApp window(world.window_options(services, assets));
    window.check_internet_on_launch();
    window.show();
    auto* warning = named<QLabel>(window, "smtp_warning_lbl");
    QVERIFY(warning != nullptr);
    QVERIFY(!warning->isVisible());
    ShowCounter counter;
    QString counts_at_warning;
    bool running_at_warning = false;
    counter.on_show = [&] {
      counts_at_warning = named<QLabel>(window, "valid_lbl")->text() + QLatin1Char('/') +
                          named<QLabel>(window, "failed_lbl")->text();
      running_at_warning = window.verification_run().is_verifying();
    };
    warning->installEventFilter(&counter);
    QVERIFY(world.import_and_run(window, *services));

    QVERIFY(warning->isVisible());
    QCOMPARE(counter.shown, 1);
    // Each check takes every sweep's time-outs; the warning came after the first ones.
    QCOMPARE(counts_at_warning, QStringLiteral("Verified: 0/Failed: 0"));
    QVERIFY(running_at_warning);
    QCOMPARE(warning->text(),
             QStringLiteral("Outgoing mail connections (port 25) looked blocked on this network "
                            "during this run. Its verdicts can only confirm that a domain "
                            "exists."));
    // No box stopped the run: the completion's is the only one.
    QCOMPARE(services->boxes.size(), std::size_t{1});
    QCOMPARE(named<QLabel>(window, "valid_lbl")->text(),
             QStringLiteral("Verified: %1").arg(emails.size()));

    // A new run begins without the old run's warning.
    QVERIFY(click(window, "reset_btn"));
    QVERIFY(!warning->isVisible());
  }

  // Exchangers that refuse this computer by a block list, or refuse the sender: the banner
  // of that kind comes once, in the blocked-ports banner's colours, the other stays hidden,
  // and no address is "User Not Found".
  void policy_refusals_warn_once_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("hidden");
    QTest::addColumn<QString>("words");
    QTest::newRow("this computer")
        << QStringLiteral("5.7.1 Client host [127.0.0.1] blocked using zen.spamhaus.org")
        << QStringLiteral("refusal_warning_lbl")
        << QStringLiteral("sender_warning_lbl")
        // Told as past once the run has ended.
        << QStringLiteral("refused this computer's address during this run");
    QTest::newRow("the sender")
        << QStringLiteral("5.1.8 <verify@example.com>: Sender address rejected: Domain not found")
        << QStringLiteral("sender_warning_lbl") << QStringLiteral("refusal_warning_lbl")
        << QStringLiteral("refuse the sender address verify@example.com");
  }

  void policy_refusals_warn_once() {
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    QFETCH(QString, hidden);
    QFETCH(QString, words);
    SmtpScript script;
    script.rcpt = SmtpAnswer::reply(550, reply.toStdString());
    const SmtpServer refuser({script, script});
    const ExchangerWorld world(refuser, PolicyRefusalWatch::kRefusingExchangers + 2);
    const auto& emails = world.emails;
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    MorvantaApp window(world.window_options(services, assets));
    window.check_internet_on_launch();
    window.show();
    auto* banner = named<QLabel>(window, shown.toLatin1().constData());
    auto* other = named<QLabel>(window, hidden.toLatin1().constData());
    QVERIFY(banner != nullptr && other != nullptr);
    QVERIFY(!banner->isVisible());
    ShowCounter counter;
    banner->installEventFilter(&counter);
    QVERIFY(world.import_and_run(window, *services));

    QVERIFY(banner->isVisible());
    QCOMPARE(counter.shown, 1);
    QVERIFY2(banner->text().contains(words), qPrintable(banner->text()));
    QVERIFY(!other->isVisible());
    QVERIFY(!named<QLabel>(window, "smtp_warning_lbl")->isVisible());
    // The same colours as the blocked-ports banner.
    QCOMPARE(banner->palette().color(QPalette::WindowText),
             named<QLabel>(window, "smtp_warning_lbl")->palette().color(QPalette::WindowText));
    // Every refused address counts as valid, none as a missing mailbox.
    QCOMPARE(named<QLabel>(window, "valid_lbl")->text(),
             QStringLiteral("Verified: %1").arg(emails.size()));
    QCOMPARE(services->boxes.size(), std::size_t{1});

    QVERIFY(click(window, "reset_btn"));
    QVERIFY(!banner->isVisible());
  }

  // A network that lets DNS through only toward its own resolver: the public resolvers
  // never reply, the system's resolver answers, the verdicts are the exchanger's, and the
  // line under the status line says once why.
  // Exchangers that this computer cannot reach on any mail port while a proxy can: the
  // blocked-ports banner offers "Use a proxy...", whose dialog's Test greets the proxy and
  // says so, and the next run's verdicts come through it, without the warning.
  void use_a_proxy_from_the_blocked_ports_banner() {
    const SmtpServer silent({SmtpScript::silent_port(), SmtpScript::silent_port()});
    const SmtpServer open({SmtpScript{}, SmtpScript{}}, "127.0.0.3", silent.ports());
    const ExchangerWorld world(silent, SmtpBlockWatch::kUnansweredExchangers + 2);
    ProxyScript script;
    for (std::size_t i = 0; i < world.emails.size(); ++i)
      script.names["mx.d" + std::to_string(i) + ".test"] = "127.0.0.3";
    script.credentials = {{"anna", "s3cret"}};
    ScriptedProxy proxy(script);
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    MorvantaApp window(world.window_options(services, assets));
    window.check_internet_on_launch();
    window.show();
    auto* proxy_btn = named<QPushButton>(window, "proxy_btn");
    auto* proxy_lbl = named<QLabel>(window, "proxy_lbl");
    QVERIFY(proxy_btn != nullptr && proxy_lbl != nullptr);
    QVERIFY(!proxy_btn->isVisible());
    QVERIFY(!proxy_lbl->isVisible());
    QVERIFY(world.import_and_run(window, *services));
    QVERIFY(named<QLabel>(window, "smtp_warning_lbl")->isVisible());
    QVERIFY(proxy_btn->isVisible());

    QVERIFY(click(window, "proxy_btn"));
    auto* dialog = named<QDialog>(window, "proxy_dialog");
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    QTest::keyClicks(named<QLineEdit>(window, "proxy_host_edit"), QStringLiteral("127.0.0.1"));
    auto* port = named<QSpinBox>(window, "proxy_port_spin");
    QCOMPARE(port->value(), 1080);
    port->selectAll();
    QTest::keyClicks(port, QString::number(proxy.port()));
    QVERIFY(named<QCheckBox>(window, "proxy_remote_check")->isChecked());
    QTest::keyClicks(named<QLineEdit>(window, "proxy_user_edit"), QStringLiteral("anna"));
    QTest::keyClicks(named<QLineEdit>(window, "proxy_password_edit"), QStringLiteral("wrong"));
    const QString name = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    auto* result = named<QLabel>(window, "proxy_result_lbl");
    QVERIFY(click(window, "proxy_test_btn"));
    QTRY_COMPARE(result->text(),
                 QStringLiteral("Proxy %1: the user name or password was refused").arg(name));
    named<QLineEdit>(window, "proxy_password_edit")->clear();
    QTest::keyClicks(named<QLineEdit>(window, "proxy_password_edit"), QStringLiteral("s3cret"));
    QVERIFY(click(window, "proxy_test_btn"));
    QTRY_COMPARE(
        result->text(),
        QStringLiteral("Proxy %1 answers and accepts the user name and password.").arg(name));
    QVERIFY(click(window, "proxy_ok_btn"));
    QTRY_VERIFY(!dialog->isVisible());
    QVERIFY(proxy_lbl->isVisible());
    QCOMPARE(proxy_lbl->text(), QStringLiteral("Mail through proxy %1").arg(name));

    // The next run goes through the proxy.
    QVERIFY(click(window, "reset_btn"));
    QVERIFY(!proxy_btn->isVisible());
    QVERIFY(proxy_lbl->isVisible());
    QVERIFY(world.import_and_run(window, *services));
    QCOMPARE(named<QLabel>(window, "valid_lbl")->text(),
             QStringLiteral("Verified: %1").arg(world.emails.size()));
    QVERIFY(!named<QLabel>(window, "smtp_warning_lbl")->isVisible());
    QCOMPARE(proxy.requests().size(), world.emails.size());
    QCOMPARE(proxy.requests().front().address_type, std::uint8_t{3});
    QCOMPARE(named<QLabel>(window, "status_label")->text(),
             QStringLiteral("Verification Complete"));
  }

  // A socks5h:// URL in ALL_PROXY at start-up serves the runs from the first one; what is
  // no SOCKS5 URL leaves the mail connections direct.
  void all_proxy_at_start_up() {
    const SmtpServer silent({SmtpScript::silent_port(), SmtpScript::silent_port()});
    const SmtpServer open({SmtpScript{}, SmtpScript{}}, "127.0.0.3", silent.ports());
    const ExchangerWorld world(silent, 3);
    ProxyScript script;
    for (std::size_t i = 0; i < world.emails.size(); ++i)
      script.names["mx.d" + std::to_string(i) + ".test"] = "127.0.0.3";
    ScriptedProxy proxy(script);
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    AppOptions options = world.window_options(services, assets);
    options.all_proxy = "socks5h://127.0.0.1:" + std::to_string(proxy.port());
    MorvantaApp window(std::move(options));
    window.check_internet_on_launch();
    window.show();
    QCOMPARE(named<QLabel>(window, "proxy_lbl")->text(),
             QStringLiteral("Mail through proxy 127.0.0.1:%1").arg(proxy.port()));
    QVERIFY(named<QLabel>(window, "proxy_lbl")->isVisible());
    QVERIFY(world.import_and_run(window, *services));
    QCOMPARE(named<QLabel>(window, "valid_lbl")->text(),
             QStringLiteral("Verified: %1").arg(world.emails.size()));
    QCOMPARE(proxy.requests().size(), world.emails.size());

    AppOptions http = world.window_options(services, assets);
    http.all_proxy = "http://anna:s3cret@127.0.0.1:8080";
    MorvantaApp direct(std::move(http));
    direct.check_internet_on_launch();
    QVERIFY(direct.verification_run().proxies().empty());
  }

  void silent_public_resolvers_use_the_system_resolver_and_say_so() {
    SmtpScript accept_all;
    accept_all.rcpt = SmtpAnswer::reply(250);
    const SmtpServer smtp({accept_all});
    ExchangerWorld world(smtp, ResolverBlockWatch::kSystemAnsweredDomains + 2);
    DnsServer system;
    const TempResolvConf resolv_conf(system.port());
    world.settings.system_resolv_conf = resolv_conf.path();
    for (std::size_t i = 0; i < world.emails.size(); ++i) {
      const std::string domain = "d" + std::to_string(i) + ".test";
      world.dns.set_silent(domain);
      system.set_mx(domain, {{10, "mx." + domain}});
    }

    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    MorvantaApp window(world.window_options(services, assets));
    window.check_internet_on_launch();
    window.show();
    auto* warning = named<QLabel>(window, "dns_warning_lbl");
    QVERIFY(warning != nullptr);
    QVERIFY(!warning->isVisible());
    ShowCounter counter;
    warning->installEventFilter(&counter);
    QVERIFY(world.import_and_run(window, *services));

    QVERIFY(warning->isVisible());
    QCOMPARE(counter.shown, 1);
    QVERIFY(warning->text().contains(QStringLiteral("system's resolver")));
    QVERIFY(!named<QLabel>(window, "smtp_warning_lbl")->isVisible());
    QCOMPARE(named<QLabel>(window, "valid_lbl")->text(),
             QStringLiteral("Verified: %1").arg(world.emails.size()));

    QVERIFY(click(window, "reset_btn"));
    QVERIFY(!warning->isVisible());
  }
};

}  // namespace morvanta

QTEST_MAIN(morvanta::WindowWorldTest)

#include "window_world_test.moc"

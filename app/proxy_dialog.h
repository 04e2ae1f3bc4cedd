#pragma once

#include <optional>
#include <thread>

#include <QDialog>
#include <QPointer>

#include "verifier/proxy_settings.h"
#include "verifier/settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace morvanta {

// The small dialog behind the blocked-ports banner's "Use a proxy...": a SOCKS5 proxy's
// host, port, user name, password and whether it resolves the exchangers' names, with a
// "Test" that greets it and gives the credentials (on a thread of its own, so the window
// stays live) and says the result in the dialog. OK takes the proxy only when its host
// is one; nothing is stored anywhere. The password is never shown.
class ProxyDialog : public QDialog {
  Q_OBJECT
 public:
  // `settings` give the time-outs of the Test; `current` fills the fields.
  ProxyDialog(QWidget* parent, VerifierSettings settings,
              const std::optional<ProxySettings>& current);
  // Waits for a Test under way (at most its time-outs).
  ~ProxyDialog() override;
  ProxyDialog(const ProxyDialog&) = delete;
  ProxyDialog& operator=(const ProxyDialog&) = delete;

  // Returns the proxy that the fields describe, or nothing (with the reason in the
  // dialog) when the host is no host.
  std::optional<ProxySettings> proxy();

  void accept() override;

 private:
  void test();
  void show_result(const QString& text, bool fine);

  const VerifierSettings settings_;
  QPointer<QLineEdit> host_edit_;
  QPointer<QSpinBox> port_spin_;
  QPointer<QLineEdit> user_edit_;
  QPointer<QLineEdit> password_edit_;
  QPointer<QCheckBox> remote_check_;
  QPointer<QPushButton> test_btn_;
  QPointer<QLabel> result_lbl_;
  std::jthread tester_;
};

}  // namespace morvanta

#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/desktop_services.h"

namespace morvanta {

// Desktop services that show nothing: every box, question, dialog and shell request is
// recorded, questions and dialogs are answered from queues the test fills.
class FakeDesktopServices : public DesktopServices {
 public:
  struct Box {
    QString kind;  // "error", "warning", "info", "ok_cancel", "yes_no"
    QString title;
    QString text;
    QString details;  // warning boxes' detailed text
  };
  struct Dialog {
    QString kind;  // "open", "save"
    QString filters;
    QString default_suffix;  // save dialogs only
    QString suggested_name;  // save dialogs only
  };

  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  void show_warning(QWidget* parent, const QString& title, const QString& text,
                    const QString& details) override;
  void show_info(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  QString open_file_dialog(QWidget* parent, const QString& filters) override;
  SaveChoice save_file_dialog(QWidget* parent, const QString& suggested_name,
                              const QString& default_suffix, const QString& filters) override;
  void open_file(const QString& path) override;
  bool open_url(const QUrl& url) override;

  // What was shown, in order.
  std::vector<Box> boxes;
  std::vector<Dialog> dialogs;
  std::vector<QUrl> opened_urls;
  QStringList opened_files;
  // Answers to the questions, first in first out; an empty queue answers false.
  std::deque<bool> answers;
  // Paths the dialogs return, first in first out; an empty queue cancels.
  std::deque<QString> paths;
  // Filters the save dialogs were left on, first in first out; an empty queue: the first
  // filter offered.
  std::deque<QString> save_filters;
  // Called with the parent widget each time a box or question is shown, before it returns;
  // lets a test look at the window while the box is up.
  std::function<void(QWidget*)> on_box;
  // When not empty, open_file fails with this text instead of recording the path.
  QString open_file_error;
  // What open_url answers: false stands for a desktop without a handler for the link.
  bool url_handler = true;

 private:
  void record(QWidget* parent, const char* kind, const QString& title, const QString& text);
  bool answer();
  QString next_path();
};

}  // namespace morvanta

#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace morvanta {

// What the user chose in the save-file dialog.
struct SaveChoice {
  QString path;    // empty when cancelled
  QString filter;  // the name filter in use when the user saved, as it was given
};

// Everything the window asks of the desktop: message boxes, the file dialogs and the shell.
// The program uses QtDesktopServices; tests give the window a fake that records what was
// shown and answers the questions.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Shows an error box and returns once the user has dismissed it.
  virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
  // Shows a warning box and returns once the user has dismissed it; `details`, when not
  // empty, is the box's detailed text, which the user can unfold.
  virtual void show_warning(QWidget* parent, const QString& title, const QString& text,
                            const QString& details) = 0;
  // Shows an information box and returns once the user has dismissed it.
  virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
  // Asks an OK/Cancel question; returns true for OK.
  virtual bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
  // Asks a Yes/No question; returns true for Yes.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;

  // Shows the open-file dialog with the given name filters (Qt's "Name (*.a *.b)" form,
  // separated by ";;"); returns the chosen path, or an empty text when cancelled.
  virtual QString open_file_dialog(QWidget* parent, const QString& filters) = 0;
  // Shows the save-file dialog with `suggested_name` filled in; `default_suffix` (without
  // the dot) is added to a name typed without one. Returns the chosen path (empty when
  // cancelled) and the filter in use.
  virtual SaveChoice save_file_dialog(QWidget* parent, const QString& suggested_name,
                                      const QString& default_suffix, const QString& filters) = 0;

  // Opens the file with the application associated with its type. Throws
  // std::runtime_error when the desktop cannot open it.
  virtual void open_file(const QString& path) = 0;
  // Hands `url` (a mailto: link, for instance) to the desktop's default handler; returns
  // false when the desktop has no handler for it or could not start one.
  virtual bool open_url(const QUrl& url) = 0;
};

// The desktop services of the running system, through Qt's dialogs and QDesktopServices.
class QtDesktopServices : public DesktopServices {
 public:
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
};

}  // namespace morvanta

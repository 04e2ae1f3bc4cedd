#pragma once

#include <QObject>

class QWidget;

namespace morvanta {

// Presses the button it watches when the user presses Return or Enter on it, as Space
// does: outside dialogs a QPushButton takes neither key by itself.
class ReturnPresses : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Returns the control after `from` in its window's focus chain that the keyboard can
// reach now (shown, enabled, taking the focus by Tab), or null when there is none.
QWidget* next_enabled_control(QWidget* from);

}  // namespace morvanta

#include "app/keyboard.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace morvanta {

bool ReturnPresses::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  auto* button = qobject_cast<QAbstractButton*>(watched);
  // Enter on the keypad comes with the keypad modifier; any other modifier is a shortcut.
  const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (button == nullptr || !plain || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter))
    return QObject::eventFilter(watched, event);
  // A key held down presses once.
  if (!key->isAutoRepeat() && button->isEnabled()) button->click();
  return true;
}

QWidget* next_enabled_control(QWidget* from) {
  if (from == nullptr) return nullptr;
  for (QWidget* w = from->nextInFocusChain(); w != nullptr && w != from;
       w = w->nextInFocusChain()) {
    if (w->window() != from->window()) continue;
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0) return w;
  }
  return nullptr;
}

}  // namespace morvanta

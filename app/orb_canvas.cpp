/*
 * Keeps the latest frame and background colour and paints both whenever Qt asks. The setters only
 * store their value and request a repaint, so several calls before the next paint event can end in
 * a single painting that shows the newest values.
 */
#include "app/orb_canvas.h"

#include <utility>

#include <QPainter>
#include <QPen>

#include "app/theme.h"

namespace morvanta {

OrbCanvas::OrbCanvas(QWidget* parent)
    : QWidget(parent), background_(current_theme().orb_canvas.pick(appearance_mode())) {
  setObjectName(QStringLiteral("orb_canvas"));
  setFixedSize(kOrbCanvasSize, kOrbCanvasSize);
  setFocusPolicy(Qt::NoFocus);
  // Qt does not clear the widget before painting, so paintEvent must fill the whole rectangle or
  // old pixels would remain.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void OrbCanvas::show_frame(OrbFrame frame) {
  frame_ = std::move(frame);
  // Counts the frames handed over, even one replaced before it was painted.
  ++frames_shown_;
  update();
}

void OrbCanvas::set_background(const QColor& colour) {
  background_ = colour;
  update();
}

void OrbCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  for (const OrbShape& shape : frame_) {
    painter.setPen(QPen(shape.colour, shape.width));
    if (shape.kind == OrbShape::Kind::Line) {
      painter.drawLine(shape.line);
    } else if (shape.box.width() < 0.5) {
      // An ellipse with no width is the vertical line through its box.
      painter.drawLine(QLineF(shape.box.center().x(), shape.box.top(), shape.box.center().x(),
                              shape.box.bottom()));
    } else {
      painter.drawEllipse(shape.box);
    }
  }
}

}  // namespace morvanta

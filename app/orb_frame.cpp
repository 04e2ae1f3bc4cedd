/*
 * Computes the orb's pictures as plain lists of shapes, keeping no state between calls. The
 * ellipses all have the globe's full height and differ in width, which makes them look like
 * meridians seen at an angle.
 */
#include "app/orb_frame.h"

#include <cmath>
#include <numbers>

namespace morvanta {

namespace {

const QColor kOutline("#00E5FF");
const QColor kMeridianColours[] = {QColor("#00E5FF"), QColor("#D500F9"), QColor("#00E676")};
constexpr int kMeridianPhases[] = {0, 60, 120};
const QColor kTurningEquator("#FFD600");
constexpr int kOutlineWidth = 2;
constexpr int kLineWidth = 1;

OrbShape ellipse(double half_width, const QColor& colour, int width) {
  return {OrbShape::Kind::Ellipse,
          QRectF(QPointF(kOrbCentre - half_width, kOrbCentre - kOrbRadius),
                 QPointF(kOrbCentre + half_width, kOrbCentre + kOrbRadius)),
          {},
          colour,
          width};
}

OrbShape equator(const QColor& colour) {
  return {OrbShape::Kind::Line,
          {},
          QLineF(kOrbCentre - kOrbRadius, kOrbCentre, kOrbCentre + kOrbRadius, kOrbCentre),
          colour,
          kLineWidth};
}

}  // namespace

OrbFrame still_orb_frame() {
  return {ellipse(kOrbRadius, kOutline, kOutlineWidth),
          ellipse(kOrbRadius / 2, kOutline, kLineWidth), equator(kOutline)};
}

OrbFrame turning_orb_frame(int angle) {
  OrbFrame frame{ellipse(kOrbRadius, kOutline, kOutlineWidth)};
  for (int i = 0; i < 3; ++i) {
    const double radians = (angle + kMeridianPhases[i]) * std::numbers::pi / 180.0;
    // At angle 30 the phases give 30, 90 and 150 degrees, so half-widths of 25, 50 and 25. At 180
    // degrees the computed sine is only nearly zero, so the box may keep a tiny width.
    const double half_width = std::abs(kOrbRadius * std::sin(radians));
    frame.push_back(ellipse(half_width, kMeridianColours[i], kLineWidth));
  }
  frame.push_back(equator(kTurningEquator));
  return frame;
}

int next_orb_angle(int angle) {
  const int next = angle + kOrbStepDegrees;
  // In steps of 5 from 0, 355 is followed by 0, which makes 72 angles per turn.
  return next >= 360 ? 0 : next;
}

}  // namespace morvanta

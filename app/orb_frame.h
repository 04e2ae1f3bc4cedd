#pragma once

#include <vector>

#include <QColor>
#include <QLineF>
#include <QRectF>

namespace morvanta {

// One primitive of an activity orb frame: an ellipse given by its bounding box, or a line.
struct OrbShape {
  enum class Kind { Ellipse, Line };
  Kind kind = Kind::Line;
  QRectF box;   // Ellipse: the bounding box
  QLineF line;  // Line: the two end points
  QColor colour;
  int width = 1;

  friend bool operator==(const OrbShape&, const OrbShape&) = default;
};

// The primitives of one frame, in drawing order.
using OrbFrame = std::vector<OrbShape>;

// Geometry of the orb on its 150 by 150 canvas.
inline constexpr int kOrbCanvasSize = 150;
inline constexpr double kOrbCentre = 75;
inline constexpr double kOrbRadius = 50;
// The turning globe advances this many degrees per frame.
inline constexpr int kOrbStepDegrees = 5;

// Returns the still frame: the outline, the meridian of half the radius and the equator,
// all in the outline colour. Throws only std::bad_alloc.
OrbFrame still_orb_frame();

// Returns a turning frame at phase `angle` degrees: the outline, three meridians whose
// half-width is |radius * sin(angle + phase)| for the phases 0, 60 and 120, and the equator
// in yellow. Throws only std::bad_alloc.
OrbFrame turning_orb_frame(int angle);

// Returns the angle that follows `angle`: 5 degrees on, back to 0 at 360.
int next_orb_angle(int angle);

}  // namespace morvanta

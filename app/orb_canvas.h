#pragma once

#include <cstdint>

#include <QColor>
#include <QWidget>

#include "app/orb_frame.h"

namespace morvanta {

// The drawing surface of the activity orb: 150 by 150 pixels, no focus frame. It paints the
// primitives of the last frame it was given on its background, and keeps them so that tests
// can look at what was drawn.
class OrbCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit OrbCanvas(QWidget* parent = nullptr);

  // Erases the canvas and shows `frame` instead. Throws only std::bad_alloc.
  void show_frame(OrbFrame frame);

  // Returns the primitives of the frame shown now.
  const OrbFrame& last_frame() const { return frame_; }

  // Returns how many frames have been shown since the canvas was made.
  std::uint64_t frames_shown() const { return frames_shown_; }

  // Sets the background colour behind the globe and repaints. Throws only std::bad_alloc.
  void set_background(const QColor& colour);

  // Returns the background colour.
  const QColor& background() const { return background_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  OrbFrame frame_;
  std::uint64_t frames_shown_ = 0;
  QColor background_;
};

}  // namespace morvanta

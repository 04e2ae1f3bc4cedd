// The activity orb: a chain of frames while it turns, the still frame after a stop.
#include <utility>

#include <QTimer>

#include "app/morvanta_app.h"
#include "app/orb_canvas.h"
#include "app/orb_frame.h"

namespace morvanta {

namespace {

// The orb's timing: one turning frame every 50 ms, the still frame 60 ms after a stop.
constexpr int kOrbFrameIntervalMs = 50;
constexpr int kOrbStillDelayMs = 60;

}  // namespace

void MorvantaApp::draw_orb() { draw_orb_frame(orb_generation_); }

void MorvantaApp::draw_orb_frame(std::uint64_t generation) {
  // A frame scheduled before the latest start belongs to a chain that has ended.
  if (generation != orb_generation_ || screen_.orb_canvas == nullptr) return;
  if (!animation_running_) {
    screen_.orb_canvas->show_frame(still_orb_frame());
    return;
  }
  angle_ = next_orb_angle(angle_);
  screen_.orb_canvas->show_frame(turning_orb_frame(angle_));
  schedule_orb_frame(kOrbFrameIntervalMs, generation);
}

void MorvantaApp::schedule_orb_frame(int delay_ms, std::uint64_t generation) {
  auto action = [this, generation] { draw_orb_frame(generation); };
  if (options_.frame_timer) {
    options_.frame_timer(delay_ms, std::move(action));
    return;
  }
  QObject* context =
      screen_.orb_canvas != nullptr ? static_cast<QObject*>(screen_.orb_canvas) : this;
  QTimer::singleShot(delay_ms, context, std::move(action));
}

void MorvantaApp::start_animation() {
  if (animation_running_) return;
  animation_running_ = true;
  ++orb_generation_;
  draw_orb();
}

void MorvantaApp::stop_animation() {
  animation_running_ = false;
  schedule_orb_frame(kOrbStillDelayMs, orb_generation_);
}

}  // namespace morvanta

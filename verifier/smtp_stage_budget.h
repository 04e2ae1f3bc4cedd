#pragma once

#include <chrono>

#include "verifier/settings.h"

namespace morvanta {

// Returns the time that one check's SMTP stage may spend: settings.smtp_stage_budget when
// set, else the longest that the stage needs to end in an answer. That is the exchanger's
// addresses looked up within one time-out; every port attempt of every sweep but the last
// one failing after one time-out (a port where nothing answers); and then one whole
// dialogue whose connection and every reply (greeting, HELO, MAIL, RCPT, the second RCPT of
// the catch-all question, QUIT) take just under the time-out, with the wait for the
// server's close. 191 s with the built-in settings.
std::chrono::milliseconds smtp_stage_budget(const VerifierSettings& settings);

// The part of a check's SMTP stage budget not yet used. It counts only while the stage
// talks to the exchanger: not while the check waits for the network or for a resource this
// computer lacks, and not for a sweep that a loss of the network made void. Not
// thread-safe: one budget belongs to one check.
class SmtpStageBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SmtpStageBudget(Clock::duration total) : left_(total) {}

  // Begins a sweep at `now` and counts from there.
  void begin_sweep(Clock::time_point now = Clock::now());
  // Stops counting at `now`, for a wait that the budget does not cover.
  void pause(Clock::time_point now = Clock::now());
  // Counts again from `now`.
  void resume(Clock::time_point now = Clock::now());
  // Stops counting and gives back what the sweep under way has used.
  void void_sweep();
  // Gives back `time` that was counted while the stage did not talk (a wait inside an
  // attempt, for a place at the exchanger).
  void give_back(Clock::duration time);

  // Returns when the budget ends, counting from the last begin or resume at the latest.
  [[nodiscard]] Clock::time_point deadline() const;
  // Returns whether nothing is left at `now`.
  [[nodiscard]] bool spent(Clock::time_point now = Clock::now()) const;

 private:
  Clock::duration left_;       // as of since_, or now while paused
  Clock::time_point since_{};  // when counting began, while counting
  bool counting_ = false;
  Clock::duration left_at_sweep_start_{};
};

}  // namespace morvanta

#pragma once

#include <cstddef>
#include <string>

#include "verifier/verdict.h"

// The texts and colours of the status line, the results table and the completion box that
// belong to a verification run. The window and the run engine both use them.
namespace run_text {

inline constexpr const char* kReady = "Ready";
inline constexpr const char* kPaused = "Paused";
inline constexpr const char* kResuming = "Resuming...";
inline constexpr const char* kNetworkLost = "Network Lost. Paused...";
inline constexpr const char* kVerifying = "Verifying...";
inline constexpr const char* kStopped = "Stopped";
inline constexpr const char* kComplete = "Verification Complete";

inline constexpr const char* kGray = "gray";
inline constexpr const char* kOrange = "orange";
inline constexpr const char* kBlue = "blue";
inline constexpr const char* kRed = "red";
inline constexpr const char* kGreen = "green";

inline constexpr const char* kValid = "VALID";
inline constexpr const char* kInvalid = "INVALID";

inline constexpr const char* kCompleteTitle = "Complete";

// Returns "Verifying with {n} threads...".
std::string verifying_with(int threads);
// Returns "Finished verifying {total} emails.".
std::string finished_verifying(std::size_t total);
// Returns the table's status text for a verdict: "VALID" or "INVALID".
inline const char* row_status(const Verdict& verdict) { return verdict.status ? kValid : kInvalid; }

}  // namespace run_text

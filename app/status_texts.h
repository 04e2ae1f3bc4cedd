#pragma once

#include <cstddef>

#include <QString>

#include "run/run_status.h"
#include "verifier/verdict.h"

// The words and colours of a run on the screen: the status line, the table's status
// column and the completion box. The run reports values (RunStatus, Verdict); only the
// window turns them into text.

// A status-line text and its colour (a colour name the label's style sheet takes).
struct StatusLine {
  QString text;
  QString colour;

  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// Returns the status line for `status`: "Verifying with {n} threads..." in orange with
// the worker count for n, "Paused" in orange, "Network Lost. Paused..." in red, and so on.
StatusLine status_line(const RunStatus& status);
// Returns the table's status text for a verdict: "VALID" or "INVALID".
QString row_status_text(const Verdict& verdict);
// Returns the title of the completion box, "Complete".
QString complete_title();
// Returns the text of the completion box, "Finished verifying {total} emails.".
QString finished_verifying_text(std::size_t total);

#pragma once

#include <cstddef>

#include <QColor>
#include <QString>

#include "app/theme.h"
#include "run/run_status.h"
#include "verifier/verdict.h"

namespace morvanta {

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
// What a row of the results table says of its address.
enum class RowKind {
  valid,    // a verdict that the address is valid
  invalid,  // a verdict that it is not
  info,     // a note of the window's own, such as the import's
};

// Returns the kind of the row that shows `verdict`.
RowKind row_kind(const Verdict& verdict);
// Returns the table's status text for a row: "VALID", "INVALID" or "INFO".
QString row_status_text(RowKind kind);
// Returns the table's status text for a verdict: "VALID" or "INVALID".
QString row_status_text(const Verdict& verdict);
// Returns the colour of a row's status text in `appearance`: green for a valid address,
// red for the rest (their shades of text_colour).
QColor row_status_colour(RowKind kind, Appearance appearance);
// Returns the title of the completion box, "Complete".
QString complete_title();
// Returns the status line of an import that has read `percent` (0 to 100) of its file.
StatusLine import_progress_line(int percent);
// Returns the text of the completion box, "Finished verifying {total} emails.".
QString finished_verifying_text(std::size_t total);

}  // namespace morvanta

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"

namespace morvanta {

// The verdicts that an earlier run's output holds, for --resume.
struct ResumedVerdicts {
  // Each whole line that is a verdict, as it was written, without its line ending.
  std::vector<std::string> lines;
  // The address of each of those lines, in the same order.
  std::vector<std::string> emails;
  // CSV: the header line found (without its line ending); nothing in JSON lines, or when
  // the text is empty.
  std::optional<std::string> header;
  // Lines that are no verdict of this tool's: the last one when an interruption cut it
  // short, or any other.
  std::size_t dropped = 0;
};

// Returns the verdicts of `text`, this tool's output in `format`: in JSON lines, each
// whole line {"email":"...","status":true|false,...}; in CSV, after the header, each
// whole record whose first field is the address and whose second is true or false (with
// `spreadsheet_cells`, the apostrophe that --for-spreadsheet puts before a formula
// character taken off). A last line without its line ending was cut short and is dropped.
// Pure; bounded by the text.
ResumedVerdicts parse_resumed_verdicts(std::string_view text, OutputFormat format,
                                       bool spreadsheet_cells = false);

// Returns the text of a JSON string that begins `text` (at its opening quote), and moves
// `text` past its closing quote; nothing when it is no well-formed JSON string
// (RFC 8259 section 7). Pure.
std::optional<std::string> take_json_string(std::string_view& text);

}  // namespace morvanta

#pragma once

#include <string>

#include "cli/cli_options.h"
#include "verifier/check_result.h"
#include "verifier/verdict.h"

namespace morvanta {

// The columns beyond email, status and message that the output carries.
struct OutputColumns {
  bool flags = false;      // disposable, free_provider, suggestion (utils/text/domain_flags.h)
  bool catch_all = false;  // catch_all (CheckResult::catch_all)
  // CSV cells that a spreadsheet shows as text (spreadsheet_csv_field); else each field
  // exactly as it is, for scripts.
  bool spreadsheet_cells = false;
};

// Returns the header line of the format (empty for JSON lines), without line ending.
std::string output_header(OutputFormat format);
// The same with the extra columns: ",disposable,free_provider,suggestion" and
// ",catch_all" after "email,status,message" when asked.
std::string output_header(OutputFormat format, OutputColumns columns);

// Returns one verdict as a line of the format, without line ending. The JSON text is
// valid whatever the bytes: ill-formed UTF-8 sequences are left out.
std::string format_verdict(OutputFormat format, const std::string& email, const Verdict& verdict);
// The same, with CSV cells that a spreadsheet shows as text when `spreadsheet_cells`.
std::string format_verdict(OutputFormat format, const std::string& email, const Verdict& verdict,
                           bool spreadsheet_cells);

// Returns the result of one check as a line of the format, without line ending, with the
// columns asked: the flags of the address's domain ("suggestion" null in JSON and empty in
// CSV when there is none) and whether its exchanger accepts any recipient (null or empty
// when no dialogue told).
std::string format_result(OutputFormat format, OutputColumns columns, const std::string& email,
                          const CheckResult& result);

// Returns what ends each line of the format: CR LF for CSV (RFC 4180 section 2), LF for
// JSON lines.
const char* line_ending(OutputFormat format);

}  // namespace morvanta

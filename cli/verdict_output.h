#pragma once

#include <string>

#include "cli/cli_options.h"
#include "verifier/verdict.h"

// Returns the header line of the format (empty for JSON lines), without line ending.
std::string output_header(OutputFormat format);

// Returns one verdict as a line of the format, without line ending. The JSON text is
// valid whatever the bytes: ill-formed UTF-8 sequences are left out.
std::string format_verdict(OutputFormat format, const std::string& email, const Verdict& verdict);

// Returns what ends each line of the format: CR LF for CSV (RFC 4180 section 2), LF for
// JSON lines.
const char* line_ending(OutputFormat format);

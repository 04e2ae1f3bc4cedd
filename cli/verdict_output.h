#pragma once

#include <string>

#include "cli/cli_options.h"
#include "verifier/verdict.h"

// Returns the header line of the format (empty for JSON lines), without line ending.
std::string output_header(OutputFormat format);

// Returns one verdict as a line of the format, without line ending.
std::string format_verdict(OutputFormat format, const std::string& email, const Verdict& verdict);

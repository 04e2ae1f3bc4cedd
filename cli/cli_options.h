#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/workers.h"
#include "verifier/settings.h"

namespace morvanta {

// Bad command-line arguments; what() is the one-line reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class OutputFormat { jsonl, csv };

// The name that stands for standard input as the file to read and for standard output as
// the file to write.
inline constexpr const char* kStandardStream = "-";

// Everything morvanta-verify was asked to do.
struct CliOptions {
  VerifierSettings settings;
  std::string from_email;
  std::vector<std::string> addresses;
  std::filesystem::path file;    // the file to read; kStandardStream: standard input
  std::filesystem::path output;  // the file the verdicts replace; empty or kStandardStream: stdout
  bool extract_only = false;
  bool quiet = false;
  bool flags = false;            // --flags: the domain flags beside each verdict
  bool catch_all = false;        // --catch-all: ask each accepting exchanger about anyone
  bool for_spreadsheet = false;  // --for-spreadsheet: CSV cells a spreadsheet shows as text
  bool resume = false;  // --resume: keep the verdicts --output holds, check the other addresses
  bool check_network = false;  // --check-network: test the network, verify nothing
  std::string check_domain;    // its DOMAIN, whose exchanger's ports are tried; may be empty
  int threads = kDefaultWorkers;
  OutputFormat format = OutputFormat::jsonl;
  bool help = false;
  bool version = false;
};

// Returns the usage text printed by --help, made from the table of options.
const std::string& usage_text();

// Returns the names of every option of the table (long ones and short ones), in the order
// of the usage text; the README and the manual page list the same.
std::vector<std::string> cli_option_names();

// Returns the options of a command line (argv[0] excluded): on POSIX its bytes as the
// system gave them, on Windows its UTF-8 form (see command_line_arguments). Throws
// UsageError with a one-line reason on bad arguments.
CliOptions parse_cli(const std::vector<std::string>& args);

// Returns the arguments of the process (argv[0] excluded) as parse_cli takes them: on POSIX
// argv itself; on Windows the wide command line in UTF-8, since the narrow argv holds the
// ANSI code page, which cannot hold every file name. Never fails but on memory.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Returns the file that a command-line argument names: on POSIX its bytes, on Windows the
// UTF-16 form of its UTF-8. Never fails but on memory.
std::filesystem::path path_argument(const std::string& argument);

}  // namespace morvanta

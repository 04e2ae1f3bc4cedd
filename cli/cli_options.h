#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "run/workers.h"
#include "verifier/settings.h"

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
  std::string file;    // the file to read; kStandardStream: standard input
  std::string output;  // the file the verdicts replace; empty or kStandardStream: stdout
  bool extract_only = false;
  bool quiet = false;
  int threads = kDefaultWorkers;
  OutputFormat format = OutputFormat::jsonl;
  bool help = false;
  bool version = false;
};

// The usage text printed by --help.
extern const char* const kUsage;

// Returns the options of a command line (argv[0] excluded). Throws UsageError with a
// one-line reason on bad arguments.
CliOptions parse_cli(const std::vector<std::string>& args);

#pragma once

#include <string>
#include <vector>

namespace morvanta {

// What the window program was asked to do on its command line.
struct CommandLine {
  enum class Action {
    run,      // open the window, importing `file` when one was given
    help,     // print kUsageText and end
    version,  // print the version and end
    error,    // print `error` and kUsageHint on standard error and end with kExitUsage
  };
  Action action = Action::run;
  std::string file;   // the file to import once the window is open; empty: none
  std::string error;  // why the command line was refused
};

// The exit code of a command line that was refused.
inline constexpr int kExitUsage = 2;

// The text of --help.
inline constexpr const char* kUsageText =
    "Usage: morvanta [FILE]\n"
    "Checks lists of e-mail addresses for deliverability without sending any mail.\n"
    "\n"
    "  FILE         a .txt, .csv or .pdf file of addresses, imported once the window is open\n"
    "  -h, --help   print this help and end\n"
    "  --version    print the version and end\n";

// The line after a refused command line's reason.
inline constexpr const char* kUsageHint = "Try 'morvanta --help' for more information.\n";

// Returns what `arguments` (the program's arguments without its name, in the order given,
// after the toolkit took its own) ask for. "--help" and "--version" win over everything
// else; "--" ends the options. More than one file, or an unknown option, is an error.
// Never throws but std::bad_alloc.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// Returns whether the raw `argv` asks for "--help", "-h" or "--version" before any "--",
// which the program answers before the toolkit starts (so that no display is needed).
bool asks_for_help_or_version(int argc, const char* const* argv);

}  // namespace morvanta

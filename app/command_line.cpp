/*
 * Turns the arguments into one action in a single pass, while a separate scan of the raw argv
 * spots help and version early; both must accept the same spellings.
 */
#include "app/command_line.h"

#include <string_view>

namespace morvanta {

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool options_ended = false;
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && (argument == "--help" || argument == "-h")) {
      return {CommandLine::Action::help, {}, {}};
    } else if (!options_ended && argument == "--version") {
      return {CommandLine::Action::version, {}, {}};
    } else if (!options_ended && argument.size() > 1 && argument.front() == '-') {
      // Only the first unknown option is reported, and the loop goes on so that a later --help
      // still wins, as in "-x --help".
      if (line.error.empty()) line.error = "morvanta: unknown option " + argument;
    } else {
      // A lone "-" counts as a file, and so does "-x" after "--".
      files.push_back(argument);
    }
  }
  // An unknown option's message takes precedence over this one.
  if (line.error.empty() && files.size() > 1) line.error = "morvanta: give at most one file";
  if (!line.error.empty()) {
    line.action = CommandLine::Action::error;
    return line;
  }
  if (!files.empty()) line.file = files.front();
  return line;
}

bool asks_for_help_or_version(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--") return false;
    if (argument == "--help" || argument == "-h" || argument == "--version") return true;
  }
  return false;
}

}  // namespace morvanta

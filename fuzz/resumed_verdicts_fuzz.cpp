// Checks the reader of an earlier run's output on arbitrary octets: each line it keeps is a
// whole line of the text, the output written anew from what it kept reads back the same with
// nothing dropped, and a JSON string read never reaches past the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/resumed_verdicts.h"

using namespace morvanta;

namespace {

[[noreturn]] void report(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const OutputFormat format = (data[0] & 1) != 0 ? OutputFormat::csv : OutputFormat::jsonl;
  const bool spreadsheet_cells = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string ending = format == OutputFormat::csv ? "\r\n" : "\n";

  const ResumedVerdicts found = parse_resumed_verdicts(text, format, spreadsheet_cells);
  if (found.lines.size() != found.emails.size()) report("a line without its address");
  std::string again = found.header ? *found.header + ending : std::string();
  for (std::size_t i = 0; i < found.lines.size(); ++i) {
    if (found.emails[i].empty()) report("an empty address");
    if (text.find(found.lines[i] + ending) == std::string_view::npos)
      report("a kept line that is no whole line of the text");
    again += found.lines[i] + ending;
  }
  const ResumedVerdicts reread = parse_resumed_verdicts(again, format, spreadsheet_cells);
  if (reread.emails != found.emails || reread.lines != found.lines || reread.dropped != 0 ||
      reread.header != found.header)
    report("the kept lines read back otherwise");

  std::string_view rest = text;
  if (take_json_string(rest)) {
    if (rest.size() >= text.size() || text.substr(text.size() - rest.size()) != rest)
      report("a JSON string read past its text");
  } else if (rest != text) {
    report("a refused JSON string moved the text");
  }
  return 0;
}

/*
 * Splits a resumed run into verdicts to keep and addresses still to check. The earlier text is
 * read whole, parsed into parallel lines and emails, and matched against the input by exact
 * address. Nothing is written here; an unreadable source or a differing CSV header throws before
 * any line is kept.
 */
#include "cli/resume.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "cli/resumed_verdicts.h"
#include "utils/files/export_writer.h"
#include "utils/text/errno_text.h"
#include "utils/text/path_text.h"

namespace morvanta {

ResumePlan plan_resume(const std::filesystem::path& output, OutputFormat format,
                       OutputColumns columns, const std::vector<std::string>& addresses) {
  ResumePlan plan;
  // With an error code, a missing or unreadable path yields false instead of throwing, so every
  // address is checked.
  std::error_code error;
  if (const auto stage = leftover_stage(output)) {
    plan.source = *stage;
  } else if (std::filesystem::is_regular_file(output, error)) {
    plan.source = output;
  } else {
    plan.to_check = addresses;
    return plan;
  }
  // Binary mode keeps CR LF intact, which the CSV parser needs to find record ends.
  std::ifstream in(plan.source, std::ios::binary);
  if (!in) throw ResumeError("cannot read " + path_text(plan.source) + ": " + errno_text(errno));
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad())
    throw ResumeError("cannot read " + path_text(plan.source) + ": " + errno_text(errno));

  ResumedVerdicts found = parse_resumed_verdicts(text, format, columns.spreadsheet_cells);
  // Lines of other columns would make a file of mixed records.
  const std::string header = output_header(format, columns);
  // JSON lines never set a header, so only CSV is compared.
  if (found.header && *found.header != header)
    throw ResumeError(path_text(plan.source) + " has the columns \"" + *found.header +
                      "\", this run writes \"" + header +
                      "\": give --resume the --format, --flags and --catch-all of the run "
                      "that wrote it");
  plan.dropped = found.dropped;

  const std::unordered_set<std::string> input(addresses.begin(), addresses.end());
  std::unordered_set<std::string> kept;
  // The first verdict wins: input a, b, c with earlier verdicts a, x, a keeps a and x, drops one,
  // and leaves b and c.
  for (std::size_t i = 0; i < found.lines.size(); ++i) {
    std::string& email = found.emails[i];
    if (!kept.insert(email).second) {
      ++plan.dropped;  // a second verdict for one address
      continue;
    }
    (input.contains(email) ? plan.in_input : plan.not_in_input) += 1;
    plan.lines.push_back(std::move(found.lines[i]));
  }
  for (const std::string& email : addresses)
    if (!kept.contains(email)) plan.to_check.push_back(email);
  return plan;
}

}  // namespace morvanta

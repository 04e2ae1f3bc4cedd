#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/domain_flags.h"

namespace morvanta {

// One verdict of a run as the report keeps it.
struct ReportRow {
  std::string email;
  std::string status;  // the word for the verdict's kind, as the results table shows it
  std::string message;
  DomainFlags flags;
};

// Returns the row of one verdict (its status word and message) with the flags of the
// address's domain (domain_flags_of). Never fails but on memory.
ReportRow make_report_row(std::string email, std::string status, std::string message);

// Returns `text` as one CSV field (RFC 4180) that a spreadsheet shows as text: quoted, its
// quotes doubled, when it holds a comma, a quote or a line break; with a leading
// apostrophe, and quoted, when a spreadsheet would take it for a formula (it begins with
// "=", "+", "-", "@", a tab or a CR). Never fails but on memory.
std::string spreadsheet_csv_field(std::string_view text);

// Returns the report of a run as CSV (RFC 4180): the header record
// "Email,Status,Message,Disposable,Free Provider,Suggestion", then one record per row in
// its order, each ended by CR LF. Status is the row's word ("VALID", "INVALID"), the two
// flags "yes" or "no", the suggestion empty when there is none. A field that holds a
// comma, a quote or a line break is quoted, its quotes doubled; one that a spreadsheet
// would take for a formula (beginning with "=", "+", "-", "@", a tab or a CR) gets a
// leading apostrophe and is quoted. Never fails but on memory.
std::string format_report_csv(const std::vector<ReportRow>& rows);

// Writes format_report_csv(rows) to path, replacing any file of that name as
// write_address_file does (utils/files/export_writer.h), whatever the path's ending. Throws
// std::runtime_error with a readable reason when anything fails.
void write_report_file(const std::filesystem::path& path, const std::vector<ReportRow>& rows);

}  // namespace morvanta

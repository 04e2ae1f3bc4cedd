#include "utils/files/report_writer.h"

#include <string_view>
#include <utility>

#include "utils/files/export_writer.h"

namespace morvanta {

namespace {

constexpr const char* kReportHeader = "Email,Status,Message,Disposable,Free Provider,Suggestion";
constexpr const char* kRecordEnding = "\r\n";

// The first characters by which a spreadsheet takes a cell for a formula; an apostrophe
// before them makes it text (the OWASP advice on CSV injection).
bool looks_like_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

}  // namespace

// RFC 4180 section 2: a field with a comma, quote or line break is quoted, quotes doubled.
std::string spreadsheet_csv_field(std::string_view text) {
  const bool formula = looks_like_formula(text);
  if (!formula && text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  if (formula) out += '\'';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

ReportRow make_report_row(std::string email, std::string status, std::string message) {
  ReportRow row{std::move(email), std::move(status), std::move(message), {}};
  row.flags = domain_flags_of(row.email);
  return row;
}

std::string format_report_csv(const std::vector<ReportRow>& rows) {
  std::string bytes = std::string(kReportHeader) + kRecordEnding;
  for (const ReportRow& row : rows) {
    bytes += spreadsheet_csv_field(row.email);
    bytes += ',' + spreadsheet_csv_field(row.status) + ',';
    bytes += spreadsheet_csv_field(row.message);
    bytes += row.flags.disposable ? ",yes" : ",no";
    bytes += row.flags.free_provider ? ",yes," : ",no,";
    bytes += spreadsheet_csv_field(row.flags.suggestion.value_or(""));
    bytes += kRecordEnding;
  }
  return bytes;
}

void write_report_file(const std::filesystem::path& path, const std::vector<ReportRow>& rows) {
  const std::string bytes = format_report_csv(rows);
  FileReplacement file(path);
  file.append(bytes);
  file.commit();
}

}  // namespace morvanta

#include "cli/verdict_output.h"

#include <cstdio>

#include "utils/files/report_writer.h"
#include "utils/text/domain_flags.h"
#include "utils/text/utf8.h"

namespace morvanta {

namespace {

// RFC 8259 section 7: quote, backslash and control characters are escaped; section 8.1:
// the text is UTF-8, so bytes that are not are left out.
std::string json_string(const std::string& raw) {
  const std::string text = drop_ill_formed_utf8(raw);
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// RFC 4180 section 2: a field with a comma, quote or line break is quoted, quotes doubled.
// The text stays exactly as it is, for scripts: a spreadsheet may run a cell that begins
// with "=" as a formula, which spreadsheet_cells prevents.
std::string csv_field(const std::string& text, bool spreadsheet_cells) {
  if (spreadsheet_cells) return spreadsheet_csv_field(text);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string output_header(OutputFormat format) { return output_header(format, {}); }

std::string output_header(OutputFormat format, OutputColumns columns) {
  if (format != OutputFormat::csv) return "";
  std::string header = "email,status,message";
  if (columns.flags) header += ",disposable,free_provider,suggestion";
  if (columns.catch_all) header += ",catch_all";
  return header;
}

std::string format_verdict(OutputFormat format, const std::string& email, const Verdict& verdict) {
  return format_verdict(format, email, verdict, false);
}

std::string format_verdict(OutputFormat format, const std::string& email, const Verdict& verdict,
                           bool spreadsheet_cells) {
  if (format == OutputFormat::csv)
    return csv_field(email, spreadsheet_cells) + "," + (verdict.valid() ? "true" : "false") + "," +
           csv_field(verdict.message, spreadsheet_cells);
  return "{\"email\":" + json_string(email) +
         ",\"status\":" + (verdict.valid() ? "true" : "false") +
         ",\"message\":" + json_string(verdict.message) + "}";
}

const char* line_ending(OutputFormat format) { return format == OutputFormat::csv ? "\r\n" : "\n"; }

std::string format_result(OutputFormat format, OutputColumns columns, const std::string& email,
                          const CheckResult& result) {
  std::string line = format_verdict(format, email, result.verdict, columns.spreadsheet_cells);
  const bool csv = format == OutputFormat::csv;
  // Each extra field: ",value" in CSV, ",\"name\":value" in JSON, before the closing brace.
  std::string extra;
  const auto add = [&extra, csv](const char* name, const std::string& csv_value,
                                 const std::string& json_value) {
    extra += csv ? "," + csv_value : std::string(",\"") + name + "\":" + json_value;
  };
  const auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
  if (columns.flags) {
    const DomainFlags flags = domain_flags_of(email);
    add("disposable", boolean(flags.disposable), boolean(flags.disposable));
    add("free_provider", boolean(flags.free_provider), boolean(flags.free_provider));
    add("suggestion",
        flags.suggestion ? csv_field(*flags.suggestion, columns.spreadsheet_cells) : "",
        flags.suggestion ? json_string(*flags.suggestion) : "null");
  }
  if (columns.catch_all) {
    add("catch_all", result.catch_all ? boolean(*result.catch_all) : "",
        result.catch_all ? boolean(*result.catch_all) : "null");
  }
  if (csv) return line + extra;
  line.pop_back();  // the closing brace
  return line + extra + "}";
}

}  // namespace morvanta

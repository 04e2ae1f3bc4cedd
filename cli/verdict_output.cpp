#include "cli/verdict_output.h"

#include <cstdio>

#include "utils/utf8.h"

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
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string output_header(OutputFormat format) {
  return format == OutputFormat::csv ? "email,status,message" : "";
}

std::string format_verdict(OutputFormat format, const std::string& email, const Verdict& verdict) {
  if (format == OutputFormat::csv)
    return csv_field(email) + "," + (verdict.status ? "true" : "false") + "," +
           csv_field(verdict.message);
  return "{\"email\":" + json_string(email) + ",\"status\":" + (verdict.status ? "true" : "false") +
         ",\"message\":" + json_string(verdict.message) + "}";
}

const char* line_ending(OutputFormat format) { return format == OutputFormat::csv ? "\r\n" : "\n"; }

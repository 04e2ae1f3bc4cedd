#include "cli/resumed_verdicts.h"

#include <cstdint>

namespace morvanta {

namespace {

// Appends the UTF-8 form of code point `cp` to `out`.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads four hex digits at the start of `text`.
std::optional<std::uint32_t> take_hex4(std::string_view& text) {
  if (text.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[static_cast<std::size_t>(i)];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  text.remove_prefix(4);
  return value;
}

// Returns the address of a JSON line of this tool's, or nothing when it is none.
std::optional<std::string> json_line_email(std::string_view line) {
  constexpr std::string_view kStart = "{\"email\":";
  if (!line.starts_with(kStart) || !line.ends_with('}')) return std::nullopt;
  line.remove_prefix(kStart.size());
  std::optional<std::string> email = take_json_string(line);
  if (!email || email->empty()) return std::nullopt;
  if (!line.starts_with(",\"status\":true") && !line.starts_with(",\"status\":false"))
    return std::nullopt;
  return email;
}

// The fields at the start of one CSV record (RFC 4180 section 2), and where it ends.
struct CsvRecord {
  std::vector<std::string> first_fields;  // the first two at most
  bool first_quoted = false;              // the first field was written in quotes
  std::size_t end = 0;                    // just past its CR LF
  bool whole = false;                     // ended by CR LF, every quote closed
};

// Reads the record that begins at `from`.
CsvRecord read_csv_record(std::string_view text, std::size_t from) {
  CsvRecord record;
  std::string field;
  bool quoted = false;
  bool in_quotes = false;
  std::size_t i = from;
  const auto end_field = [&] {
    if (record.first_fields.size() < 2) record.first_fields.push_back(field);
    field.clear();
    quoted = false;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        i += 2;
        continue;
      }
      if (c == '"') {
        in_quotes = false;
      } else {
        field += c;
      }
      ++i;
      continue;
    }
    if (c == '"' && field.empty() && !quoted) {
      quoted = in_quotes = true;
      if (record.first_fields.empty()) record.first_quoted = true;
      ++i;
      continue;
    }
    if (c == ',') {
      end_field();
      ++i;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      end_field();
      record.end = i + 2;
      record.whole = true;
      return record;
    }
    field += c;
    ++i;
  }
  record.end = text.size();
  return record;
}

// The first characters by which a spreadsheet takes a cell for a formula, which
// --for-spreadsheet writes after an apostrophe, always in quotes: an address that itself
// begins with an apostrophe is written bare, since no address holds a character that
// would quote it.
bool after_formula_apostrophe(std::string_view field) {
  return field.size() > 1 && field.front() == '\'' &&
         std::string_view("=+-@\t\r").find(field[1]) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> take_json_string(std::string_view& text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string_view rest = text.substr(1);
  std::string out;
  while (!rest.empty()) {
    const char c = rest.front();
    rest.remove_prefix(1);
    if (c == '"') {
      text = rest;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (rest.empty()) return std::nullopt;
    const char escape = rest.front();
    rest.remove_prefix(1);
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::optional<std::uint32_t> cp = take_hex4(rest);
        if (!cp) return std::nullopt;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          // A high surrogate takes the low one that must follow (section 7).
          if (!rest.starts_with("\\u")) return std::nullopt;
          rest.remove_prefix(2);
          const std::optional<std::uint32_t> low = take_hex4(rest);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
          return std::nullopt;
        }
        append_utf8(out, *cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

ResumedVerdicts parse_resumed_verdicts(std::string_view text, OutputFormat format,
                                       bool spreadsheet_cells) {
  ResumedVerdicts verdicts;
  if (format == OutputFormat::jsonl) {
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t newline = text.find('\n', from);
      if (newline == std::string_view::npos) {
        ++verdicts.dropped;  // cut short
        break;
      }
      const std::string_view line = text.substr(from, newline - from);
      from = newline + 1;
      if (std::optional<std::string> email = json_line_email(line)) {
        verdicts.lines.emplace_back(line);
        verdicts.emails.push_back(std::move(*email));
      } else {
        ++verdicts.dropped;
      }
    }
    return verdicts;
  }
  const std::size_t header_end = text.find("\r\n");
  if (header_end == std::string_view::npos) {
    if (!text.empty()) ++verdicts.dropped;
    return verdicts;
  }
  verdicts.header = std::string(text.substr(0, header_end));
  std::size_t from = header_end + 2;
  while (from < text.size()) {
    const CsvRecord record = read_csv_record(text, from);
    const std::string_view line = text.substr(from, record.end - from);
    from = record.end;
    if (!record.whole || record.first_fields.size() < 2 ||
        (record.first_fields[1] != "true" && record.first_fields[1] != "false")) {
      ++verdicts.dropped;
      continue;
    }
    std::string email = record.first_fields[0];
    if (spreadsheet_cells && record.first_quoted && after_formula_apostrophe(email))
      email.erase(0, 1);
    if (email.empty()) {
      ++verdicts.dropped;
      continue;
    }
    verdicts.lines.emplace_back(line.substr(0, line.size() - 2));
    verdicts.emails.push_back(std::move(email));
  }
  return verdicts;
}

}  // namespace morvanta

/*
 * Runs tables of cases through two parsers: one that recovers whole verdict lines from JSON Lines
 * or CSV output, and one that takes a single quoted JSON string off the front of a text. Each
 * table row reaches its test body through GetParam(), and the body compares the parser's result
 * with the values the row expects. The rows lean on input cut short or malformed, where a partial
 * record must be counted or refused rather than half read. The cases share only constant data, so
 * they can run in any order.
 */
#include "cli/resumed_verdicts.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

// One input for parse_resumed_verdicts and what it must yield. Rows are filled by position, so a
// change in the order of these fields means changing the rows too.
struct ParseCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  OutputFormat format;
  std::string text;
  // Addresses after decoding, in input order: JSON escapes resolved and CSV quotes removed, unlike
  // the raw text kept in found.lines.
  std::vector<std::string> emails;
  // Counts a cut-off tail, a blank line and a cut CSV header as well as malformed records.
  std::size_t dropped;
  // Unset for JSON Lines, for empty CSV and for a CSV header without its line ending.
  std::optional<std::string> header;
  bool spreadsheet_cells = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase; without it a parameter is printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ResumedVerdictsParse : public ::testing::TestWithParam<ParseCase> {};

// The addresses found, each line's text as written, the lines dropped and the header.
TEST_P(ResumedVerdictsParse, KeepsWholeVerdictLinesOnly) {
  const ParseCase& c = GetParam();
  const ResumedVerdicts found = parse_resumed_verdicts(c.text, c.format, c.spreadsheet_cells);
  EXPECT_EQ(found.emails, c.emails);
  EXPECT_EQ(found.dropped, c.dropped);
  EXPECT_EQ(found.header, c.header);
  // Lines and addresses run in parallel, one raw line for each address; a mismatch ends the test
  // here.
  ASSERT_EQ(found.lines.size(), found.emails.size());
  // Each kept line is a whole line of the text, as it stands there.
  const std::string ending = c.format == OutputFormat::csv ? "\r\n" : "\n";
  // Lines are kept without their ending, so it is added back for the search. In CsvQuoted the
  // first line has a \r\n of its own inside quotes: a kept line is one record, not one physical
  // line.
  for (const std::string& line : found.lines)
    EXPECT_NE(c.text.find(line + ending), std::string::npos) << line;
}

// Holds no line ending, so the same constant serves as the start of an input and as the expected
// header.
const std::string kCsvHeader = "email,status,message";

INSTANTIATE_TEST_SUITE_P(
    Lines, ResumedVerdictsParse,
    ::testing::Values(
        ParseCase{"JsonEmpty", OutputFormat::jsonl, "", {}, 0, std::nullopt},
        ParseCase{"JsonWhole",
                  OutputFormat::jsonl,
                  "{\"email\":\"a@x.com\",\"status\":true,\"message\":\"Valid\"}\n"
                  "{\"email\":\"b@x.com\",\"status\":false,\"message\":\"User Not Found\"}\n",
                  {"a@x.com", "b@x.com"},
                  0,
                  std::nullopt},
        ParseCase{"JsonCutLast",
                  OutputFormat::jsonl,
                  "{\"email\":\"a@x.com\",\"status\":true,\"message\":\"Valid\"}\n"
                  "{\"email\":\"b@x.com\",\"status\":fa",
                  {"a@x.com"},
                  1,
                  std::nullopt},
        // A line that ends where its closing brace would be, the newline still to come.
        ParseCase{"JsonCutBeforeNewline",
                  OutputFormat::jsonl,
                  "{\"email\":\"a@x.com\",\"status\":true,\"message\":\"Valid\"}",
                  {},
                  1,
                  std::nullopt},
        ParseCase{"JsonEscapes",
                  OutputFormat::jsonl,
                  "{\"email\":\"\\u00e9t\\u00e9@x.com\",\"status\":true,\"message\":\"Valid\"}\n"
                  "{\"email\":\"q\\\"t\\\\@x.com\",\"status\":false,\"message\":\"x\"}\n",
                  {"\xc3\xa9t\xc3\xa9@x.com", "q\"t\\@x.com"},
                  0,
                  std::nullopt},
        ParseCase{"JsonSurrogatePair",
                  OutputFormat::jsonl,
                  "{\"email\":\"\\ud83d\\ude00@x.com\",\"status\":true,\"message\":\"\"}\n",
                  {"\xf0\x9f\x98\x80@x.com"},
                  0,
                  std::nullopt},
        ParseCase{"JsonBadLinesDropped",
                  OutputFormat::jsonl,
                  "not json\n"
                  "{\"email\":\"\\ud83d@x.com\",\"status\":true,\"message\":\"\"}\n"
                  "{\"email\":\"\",\"status\":true,\"message\":\"\"}\n"
                  "{\"email\":\"c@x.com\",\"status\":maybe}\n"
                  "{\"email\":\"d@x.com\",\"status\":true,\"message\":\"ok\"}\n"
                  "\n",
                  {"d@x.com"},
                  5,
                  std::nullopt},
        ParseCase{"CsvEmpty", OutputFormat::csv, "", {}, 0, std::nullopt},
        ParseCase{"CsvHeaderOnly", OutputFormat::csv, kCsvHeader + "\r\n", {}, 0, kCsvHeader},
        ParseCase{"CsvHeaderCut", OutputFormat::csv, "email,sta", {}, 1, std::nullopt},
        ParseCase{"CsvWhole",
                  OutputFormat::csv,
                  kCsvHeader + "\r\na@x.com,true,Valid\r\nb@x.com,false,User Not Found\r\n",
                  {"a@x.com", "b@x.com"},
                  0,
                  kCsvHeader},
        ParseCase{"CsvCutLast",
                  OutputFormat::csv,
                  kCsvHeader + "\r\na@x.com,true,Valid\r\nb@x.com,false,User\r",
                  {"a@x.com"},
                  1,
                  kCsvHeader},
        // A quoted field holds commas, quotes and a line break; the record ends after it.
        ParseCase{
            "CsvQuoted",
            OutputFormat::csv,
            kCsvHeader + "\r\n\"a,\"\"b\"\"@x.com\",true,\"one\r\ntwo\"\r\nc@x.com,true,x\r\n",
            {"a,\"b\"@x.com", "c@x.com"},
            0,
            kCsvHeader},
        ParseCase{"CsvQuoteNeverClosed",
                  OutputFormat::csv,
                  kCsvHeader + "\r\na@x.com,true,\"Valid\r\n",
                  {},
                  1,
                  kCsvHeader},
        // The apostrophe that --for-spreadsheet writes, in quotes, before a leading formula
        // character comes off; an address's own apostrophe stays.
        ParseCase{"CsvSpreadsheetApostrophe",
                  OutputFormat::csv,
                  kCsvHeader + "\r\n\"'=a@x.com\",true,x\r\n'=b@x.com,true,x\r\n"
                               "'plain@x.com,true,x\r\n",
                  {"=a@x.com", "'=b@x.com", "'plain@x.com"},
                  0,
                  kCsvHeader,
                  true},
        ParseCase{"CsvApostropheWithoutSpreadsheetCells",
                  OutputFormat::csv,
                  kCsvHeader + "\r\n\"'=a@x.com\",true,x\r\n",
                  {"'=a@x.com"},
                  0,
                  kCsvHeader,
                  false},
        ParseCase{"CsvNoVerdict",
                  OutputFormat::csv,
                  kCsvHeader + "\r\na@x.com,yes,x\r\nlonely\r\n,true,x\r\nb@x.com,false\r\n",
                  {"b@x.com"},
                  3,
                  kCsvHeader}),
    [](const ::testing::TestParamInfo<ParseCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct JsonStringCase {
  const char* name;
  std::string text;
  // Unset means the string is refused, which differs from the empty string that the Empty row
  // expects.
  std::optional<std::string> value;
  // Compared only when value is set; the refused rows leave it empty.
  std::string rest;
};

void PrintTo(const JsonStringCase& c, std::ostream* os) { *os << c.name; }

class TakeJsonString : public ::testing::TestWithParam<JsonStringCase> {};

// A well-formed string gives its text and leaves what follows; anything else leaves the
// text as it was.
TEST_P(TakeJsonString, ReadsOneStringOnly) {
  const JsonStringCase& c = GetParam();
  // The call moves this view forward past the string it read, while c.text stays whole for the
  // comparison below.
  std::string_view text = c.text;
  EXPECT_EQ(take_json_string(text), c.value);
  EXPECT_EQ(text, c.value ? std::string_view(c.rest) : std::string_view(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Strings, TakeJsonString,
    ::testing::Values(JsonStringCase{"Plain", "\"abc\",x", "abc", ",x"},
                      JsonStringCase{"Empty", "\"\"", "", ""},
                      JsonStringCase{"Escapes", "\"\\b\\f\\n\\r\\t\\/\"", "\b\f\n\r\t/", ""},
                      JsonStringCase{"ControlOctet", "\"a\tb\"", std::nullopt, ""},
                      JsonStringCase{"Unclosed", "\"abc", std::nullopt, ""},
                      JsonStringCase{"BadEscape", "\"\\x\"", std::nullopt, ""},
                      JsonStringCase{"ShortHex", "\"\\u00e\"", std::nullopt, ""},
                      JsonStringCase{"LoneLowSurrogate", "\"\\udc00\"", std::nullopt, ""},
                      JsonStringCase{"NoQuote", "abc", std::nullopt, ""}),
    [](const ::testing::TestParamInfo<JsonStringCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace

}  // namespace morvanta

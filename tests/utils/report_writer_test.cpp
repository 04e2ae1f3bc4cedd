/*
 * Checks the CSV report at three levels: the exact text made from given rows, the row built from
 * one verdict, and the file written to disk. The format cases compare whole strings, so column
 * order, quoting and CRLF line ends all count. The file test takes the formatter's output as its
 * expected content and so relies on those cases for the format itself.
 */
#include "utils/files/report_writer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace morvanta {

namespace {

// Cases are brace-initialised by position, so the order of these fields matters.
struct ReportCase {
  const char* name;
  std::vector<ReportRow> rows;
  std::string records;  // after the header
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failures instead
// of a byte dump.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportFormat : public ::testing::TestWithParam<ReportCase> {};

const std::string kHeader = "Email,Status,Message,Disposable,Free Provider,Suggestion\r\n";

TEST_P(ReportFormat, WritesEveryVerdictWithItsFlags) {
  EXPECT_EQ(format_report_csv(GetParam().rows), kHeader + GetParam().records);
}

// Flags are given as disposable, free provider, suggestion; an empty {} yields "no,no," with
// nothing after the last comma. In "quoted", the comma and quotes force the field into quotes and
// each inner quote is doubled. In "formula_like", a leading =, +, -, @ or tab gets an apostrophe
// in front and the field is quoted even without a comma: -1 becomes "'-1". Case names become part
// of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFormat,
    ::testing::Values(
        ReportCase{"empty", {}, ""},
        ReportCase{"valid_and_failed",
                   {{"a@gmail.com", "VALID", "Valid", {false, true, std::nullopt}},
                    {"b@gmial.com", "INVALID", "User Not Found", {true, false, "gmail.com"}}},
                   "a@gmail.com,VALID,Valid,no,yes,\r\n"
                   "b@gmial.com,INVALID,User Not Found,yes,no,gmail.com\r\n"},
        ReportCase{"quoted",
                   {{"a@b.cc", "VALID", "Valid Domain (SMTP Error: a, \"b\")", {}}},
                   "a@b.cc,VALID,\"Valid Domain (SMTP Error: a, \"\"b\"\")\",no,no,\r\n"},
        ReportCase{"formula_like",
                   {{"=1+2@b.cc", "INVALID", "Invalid Syntax", {}},
                    {"+x@b.cc", "INVALID", "-1", {}},
                    {"@SUM(A1)", "INVALID", "\tx", {}}},
                   "\"'=1+2@b.cc\",INVALID,Invalid Syntax,no,no,\r\n"
                   "\"'+x@b.cc\",INVALID,\"'-1\",no,no,\r\n"
                   "\"'@SUM(A1)\",INVALID,\"'\tx\",no,no,\r\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The mixed-case domain must be kept as typed in the row yet get the same flags as its lower-case
// form.
TEST(ReportWriter, RowsCarryTheFlagsOfTheDomain) {
  const ReportRow row = make_report_row("b@GMIAL.com", "INVALID", "User Not Found");
  EXPECT_EQ(row.email, "b@GMIAL.com");
  EXPECT_EQ(row.status, "INVALID");
  EXPECT_EQ(row.message, "User Not Found");
  EXPECT_EQ(row.flags, domain_flags_of("b@gmial.com"));
  EXPECT_EQ(row.flags.suggestion, std::optional<std::string>("gmail.com"));
}

TEST(ReportWriter, ReplacesTheFileWithTheReport) {
  const ScratchDir dir;
  const std::filesystem::path path = dir.path() / "report.csv";
  { std::ofstream(path) << "old"; }
  const std::vector<ReportRow> rows = {{"a@b.cc", "INVALID", "User Not Found", {}}};
  write_report_file(path, rows);
  // Binary mode keeps the CRLF pairs intact on Windows, where text mode would turn them into bare
  // newlines and break the comparison.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            format_report_csv(rows));
}

}  // namespace

}  // namespace morvanta

// The README and the manual page list morvanta-verify's options by hand; these tests hold
// both lists to the table the parser and the usage text are made from.

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_options.h"

namespace morvanta {

namespace {

std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names at the start of an option line: "--quiet, -q", "--file PATH", "--help, -h /
// --version" and "--check-network [DOMAIN] verify..." each name the options before the
// help text, a value's placeholder standing after a name.
std::set<std::string> leading_names(const std::string& entry) {
  static const std::regex kName(R"(^(-{1,2}[a-z][a-z-]*)( [^ ,/-][^ ]*)?(, | / )?)");
  std::set<std::string> names;
  std::smatch match;
  for (std::string rest = entry; std::regex_search(rest, match, kName);) {
    names.insert(match[1]);
    if (!match[3].matched) break;
    rest = match.suffix();
  }
  return names;
}

// The option lines of the README's morvanta-verify block: its lines that begin with two
// spaces and a dash.
std::set<std::string> readme_options(const std::string& readme) {
  std::set<std::string> names;
  bool in_section = false;
  bool in_block = false;
  for (const std::string& line : lines_of(readme)) {
    if (line.starts_with("## ")) in_section = line == "## morvanta-verify";
    if (!in_section) continue;
    if (line.starts_with("```")) {
      if (in_block) break;
      in_block = true;
      continue;
    }
    if (in_block && line.starts_with("  -")) names.merge(leading_names(line.substr(2)));
  }
  return names;
}

// The tags of the manual page's OPTIONS section: the line after each .TP, its roff
// escapes of the dash undone.
std::set<std::string> manual_options(const std::string& manual) {
  static const std::regex kName(R"((?:^|[\s"])(-{1,2}[a-z][a-z-]*))");
  std::set<std::string> names;
  bool in_section = false;
  bool tag_next = false;
  for (std::string line : lines_of(manual)) {
    if (line.starts_with(".SH")) in_section = line == ".SH OPTIONS";
    if (!in_section) continue;
    if (line == ".TP") {
      tag_next = true;
      continue;
    }
    if (!tag_next) continue;
    tag_next = false;
    for (std::size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at))
      line.erase(at, 1);
    // The macro itself (.B, .BI, .BR) is no option.
    line = line.substr(line.find(' ') + 1);
    for (std::sregex_iterator it(line.begin(), line.end(), kName), end; it != end; ++it)
      names.insert((*it)[1]);
  }
  return names;
}

std::set<std::string> table_options() {
  const std::vector<std::string> names = cli_option_names();
  return {names.begin(), names.end()};
}

TEST(OptionDocs, TheReadmeListsTheOptionsOfTheTable) {
  const std::string readme = file_text(MORVANTA_README_PATH);
  ASSERT_FALSE(readme.empty()) << MORVANTA_README_PATH;
  EXPECT_EQ(readme_options(readme), table_options());
}

TEST(OptionDocs, TheManualPageListsTheOptionsOfTheTable) {
  const std::string manual = file_text(MORVANTA_VERIFY_MANUAL_PATH);
  ASSERT_FALSE(manual.empty()) << MORVANTA_VERIFY_MANUAL_PATH;
  EXPECT_EQ(manual_options(manual), table_options());
}

// The readers above find what they should in lines of the forms the documents use, so a
// missing option is the document's fault and not theirs.
TEST(OptionDocs, TheReadersTakeEachFormOfEntry) {
  EXPECT_EQ(leading_names("--quiet, -q             no progress line"),
            (std::set<std::string>{"--quiet", "-q"}));
  EXPECT_EQ(leading_names("--help, -h / --version"),
            (std::set<std::string>{"--help", "-h", "--version"}));
  EXPECT_EQ(leading_names("--check-network [DOMAIN] verify nothing: --format"),
            (std::set<std::string>{"--check-network"}));
  EXPECT_EQ(leading_names("--extract-only          with --file or -: print"),
            (std::set<std::string>{"--extract-only"}));
  EXPECT_EQ(manual_options(".SH OPTIONS\n.TP\n.BR \\-\\-quiet \", \" \\-q\nWith\n.B \\-\\-file\n"
                           ".TP\n.BI \\-\\-file \" path\"\n.SH EXIT STATUS\n.TP\n.B \\-\\-x\n"),
            (std::set<std::string>{"--quiet", "-q", "--file"}));
}

}  // namespace

}  // namespace morvanta

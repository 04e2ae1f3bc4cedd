#include "utils/path_text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "folder_names.h"
#include "utils/utf8.h"

namespace {

struct Case {
  const char* name;
  std::string path;
  std::string shown;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PathText : public ::testing::TestWithParam<Case> {};

TEST_P(PathText, ShowsWellFormedCharactersAndEscapesTheRest) {
  const Case& c = GetParam();
  EXPECT_EQ(path_text(c.path), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathText,
    ::testing::Values(Case{"Ascii", "/home/ann/list.txt", "/home/ann/list.txt"},
                      Case{"MultiByteUtf8", "/tmp/" + kUtf8FolderName + "/\xF0\x9F\x98\x80.csv",
                           "/tmp/" + kUtf8FolderName + "/\xF0\x9F\x98\x80.csv"},
                      Case{"BytesThatAreNoUtf8", "/tmp/" + kNonUtf8FolderName + "/a.txt",
                           "/tmp/" + kNonUtf8FolderShown + "/a.txt"},
                      Case{"Latin1Name", "caf\xE9.txt", "caf\\xE9.txt"},
                      Case{"SequenceCutShort", "a\xE2\x82/b", "a\\xE2\\x82/b"},
                      Case{"OverlongAndSurrogate", "\xC0\xAF\xED\xA0\x80",
                           "\\xC0\\xAF\\xED\\xA0\\x80"},
                      Case{"ControlCharacters",
                           "a\nb\tc\x7F"
                           "d",
                           "a\\x0Ab\\x09c\\x7F"
                           "d"},
                      Case{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      return std::string(param_info.param.name);
    });

// Whatever the bytes, the text is UTF-8 without control characters: a console line or a
// JSON text that holds it stays whole.
TEST(PathText, AnyBytesGiveWellFormedTextWithoutControls) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> byte(1, 255);
  for (int round = 0; round < 200; ++round) {
    std::string path(64, '\0');
    for (char& c : path) c = static_cast<char>(byte(rng));
    const std::string shown = path_text(path);
    EXPECT_EQ(drop_ill_formed_utf8(shown), shown);
    for (const char c : shown) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
  }
}

}  // namespace

#include "utils/text/path_text.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_names.h"
#include "utils/text/utf8.h"

namespace morvanta {

namespace {

struct Case {
  const char* name;
  std::filesystem::path path;
  std::string shown;
  // Why the case means nothing on Windows, where it is skipped; null where it holds.
  const char* not_on_windows = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The path that the UTF-8 text names, on every system (a narrow string is taken in the
// ANSI code page on Windows).
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

constexpr const char* kNamesAreUtf16 =
    "Windows names files in UTF-16: no name there holds bytes that are no UTF-8";

class PathText : public ::testing::TestWithParam<Case> {};

TEST_P(PathText, ShowsWellFormedCharactersAndEscapesTheRest) {
  const Case& c = GetParam();
#ifdef _WIN32
  if (c.not_on_windows != nullptr) GTEST_SKIP() << c.not_on_windows;
#endif
  EXPECT_EQ(path_text(c.path), c.shown);
}

std::vector<Case> cases() {
  std::vector<Case> all = {
      Case{"Ascii", "/home/ann/list.txt", "/home/ann/list.txt"},
      Case{"MultiByteUtf8", utf8_path("/tmp/" + kUtf8FolderName + "/\xF0\x9F\x98\x80.csv"),
           "/tmp/" + kUtf8FolderName + "/\xF0\x9F\x98\x80.csv"},
      Case{"BytesThatAreNoUtf8", "/tmp/" + kNonUtf8FolderName + "/a.txt",
           "/tmp/" + kNonUtf8FolderShown + "/a.txt", kNamesAreUtf16},
      Case{"Latin1Name", "caf\xE9.txt", "caf\\xE9.txt", kNamesAreUtf16},
      Case{"SequenceCutShort", "a\xE2\x82/b", "a\\xE2\\x82/b", kNamesAreUtf16},
      Case{"OverlongAndSurrogate", "\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80",
           kNamesAreUtf16},
      Case{"ControlCharacters",
           "a\nb\tc\x7F"
           "d",
           "a\\x0Ab\\x09c\\x7F"
           "d"},
      Case{"Empty", "", ""},
  };
#ifdef _WIN32
  // A UTF-16 name may hold a surrogate without its pair, which no UTF-8 text can carry.
  all.push_back(Case{"UnpairedSurrogate", std::wstring(L"a\xD800.txt"), "a\xEF\xBF\xBD.txt"});
#endif
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, PathText, ::testing::ValuesIn(cases()),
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

}  // namespace morvanta

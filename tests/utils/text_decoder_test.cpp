/*
 * Checks that the encoding is named rightly from a text's first bytes, and that text in UTF-8,
 * UTF-16 or UTF-32 becomes the same UTF-8 however its bytes are cut. Each decoding case feeds
 * fresh decoders in four ways: whole, in two pieces, restarted a little before the cut, and byte
 * by byte. A decoder gets its encoding when it is made, then the bytes in order, then finish().
 * The byte order mark has a table of its own, and the decoding inputs carry no mark.
 */
#include "utils/text/text_decoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unicode_text.h"

namespace morvanta {

namespace {

using namespace std::string_literals;

// FF FE opens both little-endian marks, so the two bytes after it decide: FF FE 00 00 is UTF-32 of
// size 4, while FF FE 00 is still UTF-16 of size 2.
TEST(ByteOrderMark, NamesTheEncodingAndItsSize) {
  struct Case {
    std::string start;
    TextEncoding encoding;
    std::size_t size;
  };
  // The s suffix keeps the NUL bytes, at which a plain literal would end. The first literal is
  // split because \xFE would otherwise take the letter a as one more hex digit.
  const std::vector<Case> cases = {
      {"\xFF\xFE"
       "a\0"s,
       TextEncoding::kUtf16Le, 2},
      {"\xFE\xFF\0a"s, TextEncoding::kUtf16Be, 2},
      {"\xFF\xFE\0\0"s, TextEncoding::kUtf32Le, 4},
      {"\0\0\xFE\xFF"s, TextEncoding::kUtf32Be, 4},
      {"\xFF\xFE"s, TextEncoding::kUtf16Le, 2},    // a file that is only the mark
      {"\xFF\xFE\0"s, TextEncoding::kUtf16Le, 2},  // the mark and a cut unit
      {"\xEF\xBB\xBF"
       "a@b.cc"s,
       TextEncoding::kUtf8, 0},  // U+FEFF stays in the text
      {"a@b.cc"s, TextEncoding::kUtf8, 0},
      {"\xFF"s, TextEncoding::kUtf8, 0},
      {"\0\0\xFE"s, TextEncoding::kUtf8, 0},
      {""s, TextEncoding::kUtf8, 0}};
  for (const Case& c : cases) {
    const ByteOrderMark mark = detect_byte_order_mark(c.start);
    EXPECT_EQ(mark.encoding, c.encoding) << testing::PrintToString(c.start);
    EXPECT_EQ(mark.size, c.size) << testing::PrintToString(c.start);
  }
}

struct DecodeCase {
  const char* name;
  TextEncoding encoding;
  std::string input;
  std::string expected;  // UTF-8
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

// Every way of cutting the text in two gives what the whole text gives, and so does a new
// decoder started where held() says, which is how the loader reads a text again from a
// place in the middle of the file.
TEST_P(Decoding, WholeEverySplitAndEveryRestartGiveTheSameText) {
  const DecodeCase& c = GetParam();
  const std::string_view input = c.input;
  {
    TextDecoder decoder(c.encoding);
    std::string whole = decoder.decode(input);
    decoder.finish();
    EXPECT_EQ(whole, c.expected);
  }
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    TextDecoder decoder(c.encoding);
    const std::string first = decoder.decode(input.substr(0, cut));
    // Read before the next piece arrives: it counts the bytes at the end of the first piece that
    // `first` does not stand for yet.
    const std::size_t held = decoder.held();
    ASSERT_LE(held, cut);
    std::string split = first + decoder.decode(input.substr(cut));
    decoder.finish();
    EXPECT_EQ(split, c.expected) << "cut at " << cut;

    TextDecoder restarted(c.encoding);
    // With UTF-16 cut at 1, `first` is empty and one byte is held, so the restart is at byte 0. A
    // restart at byte 1 would pair the wrong bytes.
    std::string again = first + restarted.decode(input.substr(cut - held));
    restarted.finish();
    EXPECT_EQ(again, c.expected) << "restart at " << cut - held;
  }
  TextDecoder bytewise(c.encoding);
  std::string out;
  // A UTF-32 character or a surrogate pair now takes four calls, so what is held must last over
  // several calls, which a single cut cannot show.
  for (char byte : input) out += bytewise.decode(std::string_view(&byte, 1));
  bytewise.finish();
  EXPECT_EQ(out, c.expected);
}

// "é" (U+00E9), "€" (U+20AC) and "😀" (U+1F600, a surrogate pair in UTF-16).
const std::string kMixed =
    "jos\xC3\xA9@x.org \xE2\x82\xAC \xF0\x9F\x98\x80"
    "a@b.cc";

// The ill-formed cases expect the bad unit to vanish and its neighbours to stay. Of D83D D83D DE00
// the first unit is dropped and the other two join: 0x10000 + (0x3D << 10) + 0x200 is U+1F600. The
// UTF-32 values D800, 110000 and FFFFFFFF are a surrogate and two values above U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Table, Decoding,
    ::testing::Values(DecodeCase{"Utf16Le", TextEncoding::kUtf16Le, utf16(kMixed, false), kMixed},
                      DecodeCase{"Utf16Be", TextEncoding::kUtf16Be, utf16(kMixed, true), kMixed},
                      DecodeCase{"Utf32Le", TextEncoding::kUtf32Le, utf32(kMixed, false), kMixed},
                      DecodeCase{"Utf32Be", TextEncoding::kUtf32Be, utf32(kMixed, true), kMixed},
                      DecodeCase{"Utf16LastUnitCut", TextEncoding::kUtf16Le,
                                 utf16("a@b.cc", false) + "x", "a@b.cc"},
                      DecodeCase{"Utf32LastUnitCut", TextEncoding::kUtf32Be,
                                 utf32("a@b.cc", true) + "\0\0"s, "a@b.cc"},
                      DecodeCase{"Utf16HighSurrogateAtEnd", TextEncoding::kUtf16Be,
                                 utf16("a@b.cc", true) + "\xD8\x3D"s, "a@b.cc"},
                      DecodeCase{"Utf16HighSurrogateThenLetter", TextEncoding::kUtf16Le,
                                 utf16("ann", false) + "\x3D\xD8"s + utf16("@x.org", false),
                                 "ann@x.org"},
                      DecodeCase{"Utf16TwoHighSurrogatesThenLow", TextEncoding::kUtf16Be,
                                 "\xD8\x3D\xD8\x3D\xDE\x00"s + utf16("!", true),
                                 "\xF0\x9F\x98\x80!"},
                      DecodeCase{"Utf16LoneLowSurrogate", TextEncoding::kUtf16Le,
                                 utf16("a", false) + "\x00\xDE"s + utf16("b", false), "ab"},
                      DecodeCase{"Utf16Nul", TextEncoding::kUtf16Le,
                                 utf16("a@b.cc", false) + "\0\0"s, "a@b.cc\0"s},
                      DecodeCase{"Utf32SurrogateAndTooLarge", TextEncoding::kUtf32Be,
                                 utf32("a", true) + "\0\0\xD8\x00"s + "\0\x11\0\0"s +
                                     "\xFF\xFF\xFF\xFF"s + utf32("b", true),
                                 "ab"},
                      DecodeCase{"Utf32HighestScalar", TextEncoding::kUtf32Le, "\xFF\xFF\x10\x00"s,
                                 "\xF4\x8F\xBF\xBF"},
                      DecodeCase{"Utf8DropsIllFormed", TextEncoding::kUtf8,
                                 "a\xFF"
                                 "b\xE2\x82",
                                 "ab"}),
    [](const ::testing::TestParamInfo<DecodeCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace

}  // namespace morvanta

// The iconv stand-in of the Windows build, run under Wine or on Windows: the two conversions
// poppler's C++ wrapper asks for, with the error reports and the resumption after E2BIG that
// it relies on.
#include "iconv.h"

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// One row of the table below. input and output are std::string rather than C strings because
// UTF-16LE text, and the row with a NUL, hold zero bytes.
struct Conversion {
  const char* label;
  const char* from;
  std::string input;
  std::string output;  // what was written before the conversion stopped
  size_t consumed;     // input bytes taken
  int error;           // 0: the call succeeded; else its errno
};

// GoogleTest finds this by argument-dependent lookup and shows the label in its messages instead
// of the bytes of the struct.
void PrintTo(const Conversion& c, std::ostream* os) { *os << c.label; }

// Splits each unit by hand, low byte first, so the expected bytes do not come from the code under
// test: U+20AC gives AC 20.
std::string utf16le(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// With two encodings known, the source name alone settles the target.
const char* other_encoding(const char* from) {
  return std::string(from) == "UTF-8" ? "UTF-16LE" : "UTF-8";
}

class IconvConversion : public testing::TestWithParam<Conversion> {};

TEST_P(IconvConversion, WritesWholeCharactersAndStopsAtTheFault) {
  const Conversion& c = GetParam();
  iconv_t cd = iconv_open(other_encoding(c.from), c.from);
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string input = c.input;
  // More room than a row needs (the longest output is 10 bytes), so E2BIG cannot arise here; the
  // tests after the table provoke it.
  std::string output(64, '\0');
  char* in = input.data();
  char* out = output.data();
  size_t in_left = input.size();
  size_t out_left = output.size();
  // Cleared so that a value left by an earlier call cannot pass for the expected error.
  errno = 0;
  const size_t result = iconv(cd, &in, &in_left, &out, &out_left);
  if (c.error == 0) {
    EXPECT_EQ(result, 0u);
  } else {
    EXPECT_EQ(result, static_cast<size_t>(-1));
    EXPECT_EQ(errno, c.error);
  }
  // These three checks tie the pointers to the counts: the output holds just what came before the
  // fault, and the input stands at the first byte not converted.
  EXPECT_EQ(output.substr(0, output.size() - out_left), c.output);
  EXPECT_EQ(static_cast<size_t>(in - input.data()), c.consumed);
  EXPECT_EQ(in_left, input.size() - c.consumed);
  EXPECT_EQ(iconv_close(cd), 0);
}

const std::string smile_utf8 = "\xF0\x9F\x98\x80";  // U+1F600
const std::u16string smile_utf16 = u"\U0001F600";

// consumed counts bytes, not characters, so a UTF-16LE "a" before a fault counts 2. The rows come
// in pairs that part the two errors: E2 82 followed by "a" is EILSEQ, while E2 82 at the end of
// the input is EINVAL. Some literals are split because a hex escape takes in every hex digit after
// it, so "\xFF" and "c" written together would be one escape. Strings with a NUL give their
// length, or they would end at it.
INSTANTIATE_TEST_SUITE_P(
    Table, IconvConversion,
    testing::Values(
        Conversion{"Utf8Ascii", "UTF-8", "a@b.c", utf16le(u"a@b.c"), 5, 0},
        Conversion{"Utf8TwoThreeFourBytes", "UTF-8", "\xC3\xA9\xE2\x82\xAC" + smile_utf8,
                   utf16le(u"\u00E9\u20AC" + smile_utf16), 9, 0},
        Conversion{"Utf8Nul", "UTF-8", std::string("a\0b", 3), utf16le(std::u16string(u"a\0b", 3)),
                   3, 0},
        Conversion{"Utf8BadLead", "UTF-8",
                   "ab\xFF"
                   "c",
                   utf16le(u"ab"), 2, EILSEQ},
        Conversion{"Utf8LoneContinuation", "UTF-8", "a\x80", utf16le(u"a"), 1, EILSEQ},
        Conversion{"Utf8Overlong", "UTF-8", "a\xC0\x80", utf16le(u"a"), 1, EILSEQ},
        Conversion{"Utf8OverlongThreeBytes", "UTF-8", "\xE0\x80\xAF", "", 0, EILSEQ},
        Conversion{"Utf8Surrogate", "UTF-8", "a\xED\xA0\x80", utf16le(u"a"), 1, EILSEQ},
        Conversion{"Utf8AboveUnicode", "UTF-8", "\xF4\x90\x80\x80", "", 0, EILSEQ},
        Conversion{"Utf8BrokenContinuation", "UTF-8",
                   "\xE2\x82"
                   "a",
                   "", 0, EILSEQ},
        Conversion{"Utf8EndsInsideCharacter", "UTF-8", "a\xE2\x82", utf16le(u"a"), 1, EINVAL},
        Conversion{"Utf16Ascii", "UTF-16LE", utf16le(u"a@b.c"), "a@b.c", 10, 0},
        Conversion{"Utf16SurrogatePair", "UTF-16LE", utf16le(u"\u00E9\u20AC" + smile_utf16),
                   "\xC3\xA9\xE2\x82\xAC" + smile_utf8, 8, 0},
        Conversion{"Utf16LoneLowSurrogate", "UTF-16LE", utf16le(u"a\xDC00"), "a", 2, EILSEQ},
        Conversion{"Utf16HighWithoutLow", "UTF-16LE",
                   utf16le(u"a\xD800"
                           u"b"),
                   "a", 2, EILSEQ},
        Conversion{"Utf16EndsAfterHigh", "UTF-16LE", utf16le(u"a") + "\x3D\xD8", "a", 2, EINVAL},
        Conversion{"Utf16OddByteCount", "UTF-16LE", utf16le(u"ab") + "c", "ab", 4, EINVAL}),
    [](const testing::TestParamInfo<Conversion>& p) { return std::string(p.param.label); });

// poppler sizes its buffer by a guess and, on E2BIG, doubles it and calls again.
TEST(Iconv, FullOutputStopsBeforeACharacterAndTheNextCallGoesOn) {
  // The input is 10 bytes: 2 for "a", 2 for the euro sign, 4 for the surrogate pair and 2 for "z".
  // After "a" the output has 2 bytes left and the euro sign needs 3, so the call stops with 8
  // input bytes unread.
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string input = utf16le(u"a\u20AC" + smile_utf16 + u"z");
  std::string output(3, '\0');  // room for "a" and two of the euro sign's three bytes
  char* in = input.data();
  char* out = output.data();
  size_t in_left = input.size();
  size_t out_left = output.size();
  errno = 0;
  EXPECT_EQ(iconv(cd, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(in_left, input.size() - 2);
  EXPECT_EQ(out_left, 2u);

  // resize may move the string's storage, so out is computed anew from the count already written.
  // in and in_left are kept as the first call left them, which is what makes the second call
  // resume at the euro sign.
  const size_t written = output.size() - out_left;
  output.resize(32);
  out = output.data() + written;
  out_left = output.size() - written;
  EXPECT_EQ(iconv(cd, &in, &in_left, &out, &out_left), 0u);
  EXPECT_EQ(in_left, 0u);
  // Cuts off the unused tail before the comparison; 9 of the 32 bytes are filled.
  output.resize(output.size() - out_left);
  EXPECT_EQ(output, "a\xE2\x82\xAC" + smile_utf8 + "z");
  EXPECT_EQ(iconv_close(cd), 0);
}

TEST(Iconv, FullOutputInTheMiddleOfASurrogatePairWritesNoHalf) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string input = "a" + smile_utf8;
  // "a" takes 2 bytes and the pair needs 4, so the call must leave the last 2 bytes unused and the
  // four UTF-8 bytes of the character unread.
  std::string output(4, '\0');  // room for "a" and one of the two units
  char* in = input.data();
  char* out = output.data();
  size_t in_left = input.size();
  size_t out_left = output.size();
  errno = 0;
  EXPECT_EQ(iconv(cd, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(in_left, smile_utf8.size());
  EXPECT_EQ(out_left, 2u);
  EXPECT_EQ(iconv_close(cd), 0);
}

TEST(Iconv, NamesAreMatchedWithoutCaseAndOthersRefused) {
  // Also covers the spelling without a hyphen, which is accepted for both encodings.
  iconv_t cd = iconv_open("utf-16le", "utf8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  EXPECT_EQ(iconv_close(cd), 0);
  // "UTF-16" is a prefix of an accepted name and has to fail all the same.
  for (const char* other : {"UTF-16", "UTF-16BE", "LATIN1", "WCHAR_T", ""}) {
    errno = 0;
    EXPECT_EQ(iconv_open(other, "UTF-8"), reinterpret_cast<iconv_t>(-1)) << other;
    EXPECT_EQ(errno, EINVAL) << other;
  }
  errno = 0;
  // Both names are known here, but only the two pairs that change the encoding have a descriptor.
  EXPECT_EQ(iconv_open("UTF-8", "UTF-8"), reinterpret_cast<iconv_t>(-1));
  EXPECT_EQ(errno, EINVAL);
}

TEST(Iconv, NullInputIsAResetAndForeignDescriptorsAreRefused) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // The counts and the output are null as well, so this holds only while iconv returns before it
  // reads them.
  EXPECT_EQ(iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(iconv_close(cd), 0);

  int not_a_descriptor = 0;
  errno = 0;
  // inbuf is null here too: getting EBADF and not 0 shows that the descriptor is judged first.
  EXPECT_EQ(iconv(&not_a_descriptor, nullptr, nullptr, nullptr, nullptr), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(iconv_close(&not_a_descriptor), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

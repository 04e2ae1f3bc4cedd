/*
 * Checks that ill-formed UTF-8 is dropped and the rest kept unchanged, whether the text comes
 * whole or in pieces. A table gives one example for each rule, run through drop_ill_formed_utf8
 * and through a Utf8Filter at every cut. Random bytes then go the same two ways and are compared
 * with reference_filter, a second implementation that looks at the whole text at once. A filter
 * carries state from piece to piece, so each text needs a new one.
 */
#include "utils/text/utf8.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// GoogleTest uses this to print a failing case; without it the parameter would be shown as raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Utf8Cases : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8Cases, WholeAndEverySplitGiveTheSameText) {
  const Case& c = GetParam();
  EXPECT_EQ(drop_ill_formed_utf8(c.input), c.expected);
  // A sequence may straddle the boundary between two pieces.
  for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
    Utf8Filter filter;
    std::string out = filter.filter(std::string_view(c.input).substr(0, cut));
    // The same filter must take both pieces: with F0 9F 98 80 cut after two bytes, neither piece
    // is well-formed alone.
    out += filter.filter(std::string_view(c.input).substr(cut));
    filter.finish();
    EXPECT_EQ(out, c.expected) << "cut at " << cut;
  }
}

// The overlong cases C0 AF, E0 80 AF and F0 80 80 AF all spell 2F, which needs one byte. ED 9F BF
// is U+D7FF and stays, ED A0 80 is U+D800 and goes; F4 90 80 80 would be 110000. In E2 C3 A9 only
// E2 is dropped, since C3 may start a sequence of its own. Literals are split before b because it
// would extend the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Cases,
    ::testing::Values(Case{"Ascii", "plain a@b.cc text", "plain a@b.cc text"},
                      Case{"TwoByte", "caf\xC3\xA9", "caf\xC3\xA9"},
                      Case{"ThreeByte", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
                      Case{"FourByte", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
                      Case{"HighestScalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      Case{"LoneContinuation",
                           "a\x80"
                           "b",
                           "ab"},
                      Case{"OverlongTwoByte",
                           "a\xC0\xAF"
                           "b\xC1\xBF",
                           "ab"},
                      Case{"OverlongThreeByte",
                           "a\xE0\x80\xAF"
                           "b",
                           "ab"},
                      Case{"OverlongFourByte",
                           "a\xF0\x80\x80\xAF"
                           "b",
                           "ab"},
                      Case{"Surrogate",
                           "a\xED\xA0\x80"
                           "b\xED\xBF\xBF",
                           "ab"},
                      Case{"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                      Case{"AboveMaximum",
                           "a\xF4\x90\x80\x80"
                           "b",
                           "ab"},
                      Case{"LeadsF5ToFF",
                           "a\xF5\x80\x80\x80\xFF\xFE"
                           "b",
                           "ab"},
                      Case{"TruncatedThenAscii",
                           "a\xE2\x82"
                           "b",
                           "ab"},
                      Case{"TruncatedThenValid", "\xE2\xC3\xA9", "\xC3\xA9"},
                      Case{"TruncatedAtEnd", "ab\xF0\x9F\x98", "ab"},
                      Case{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)},
                      Case{"DroppedByteJoinsText", "jo\xFFhn@x.com", "john@x.com"}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      return std::string(param_info.param.name);
    });

// An independent reading of the same rules: decode each sequence to its code point and
// keep it when its length is the shortest for that value, it is no surrogate and it does
// not pass U+10FFFF.
std::string reference_filter(const std::string& in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    // The count of leading one bits gives the length. Zero marks a byte that cannot lead: a
    // continuation byte, or F8 and above. C0, C1 and F5 to F7 pass here and fail the value checks
    // below.
    std::size_t length = lead < 0x80       ? 1
                         : lead >> 5 == 6  ? 2
                         : lead >> 4 == 14 ? 3
                         : lead >> 3 == 30 ? 4
                                           : 0;
    if (length == 0 || i + length > in.size()) {
      ++i;
      continue;
    }
    // The mask keeps the payload of the lead: for E2 it is 0F, which leaves 2, and 82 AC bring the
    // value to 20AC. A single byte is taken as it is, since 0x7F >> 1 would cut a bit off letters.
    std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    bool continuation_ok = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      continuation_ok = continuation_ok && (b & 0xC0) == 0x80;
      value = value << 6 | (b & 0x3F);
    }
    // Indexed by length: the smallest value that needs that many bytes. Index 0 only fills the
    // place, as length 0 has been handled above.
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!continuation_ok || value < minimum[length] || (value >= 0xD800 && value <= 0xDFFF) ||
        value > 0x10FFFF) {
      // Steps over one byte, not the whole length, so that a valid sequence starting inside the
      // rejected one is still found.
      ++i;
      continue;
    }
    out.append(in, i, length);
    i += length;
  }
  return out;
}

// The alphabet holds bytes from both sides of the limits, such as 9F and A0, C1 and C2, F4 and F5.
// The fixed seed repeats the same inputs on each run with the same standard library.
TEST(Utf8Differential, RandomBytesInRandomPiecesMatchTheReference) {
  std::mt19937 rng(4242);
  // Bytes that are likely to form sequences, valid or nearly so.
  const std::vector<unsigned char> alphabet = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                               0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                               0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // A piece may be empty, so the filter also meets empty input in the middle of a sequence; the
  // loop just draws again.
  std::uniform_int_distribution<std::size_t> piece(0, 7);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 39, each 500 times.
    std::string input(static_cast<std::size_t>(round % 40), '\0');
    for (char& c : input) c = static_cast<char>(alphabet[pick(rng)]);
    const std::string expected = reference_filter(input);
    ASSERT_EQ(drop_ill_formed_utf8(input), expected);
    Utf8Filter filter;
    std::string out;
    for (std::size_t pos = 0; pos < input.size();) {
      const std::size_t n = std::min(piece(rng), input.size() - pos);
      out += filter.filter(std::string_view(input).substr(pos, n));
      pos += n;
    }
    filter.finish();
    ASSERT_EQ(out, expected);
  }
}

}  // namespace

}  // namespace morvanta

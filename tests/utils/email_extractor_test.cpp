/*
 * Holds the email extractor to PCRE2 as its reference. Hand-made cases fix the expected matches,
 * and random and very long texts then compare the two implementations directly. Further tests go
 * below whole-text extraction: scan_addresses must give the same spans when a text arrives in two
 * pieces, and leading_run must count each character class correctly. The last test ties these
 * together by deriving the class of each octet from what PCRE2 matches.
 */
#include "utils/text/email_extractor.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pcre2_reference.h"
#include "random_text.h"

namespace morvanta {

namespace {

using Emails = std::vector<std::string>;

struct Case {
  const char* name;
  std::string text;
  Emails expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExtractorCases : public ::testing::TestWithParam<Case> {};

// The expected list is checked against both implementations, so a failure tells whether the
// extractor or the table entry is wrong.
TEST_P(ExtractorCases, MatchesExpectedAndPcre2) {
  const Case& c = GetParam();
  EXPECT_EQ(extract_emails_from_text(c.text), c.expected);
  Pcre2Reference pcre2;
  EXPECT_EQ(pcre2.matches(c.text), c.expected) << "the expectation itself disagrees with PCRE2";
}

// Neither of its two bytes is an address character, so it cuts a local part or a domain wherever
// it stands.
const std::string kEacute = "\xC3\xA9";  // é in UTF-8

INSTANTIATE_TEST_SUITE_P(
    HandMade, ExtractorCases,
    ::testing::Values(
        Case{"Empty", "", {}},
        Case{"FullStopAfter", "Write to john@example.com.", {"john@example.com"}},
        Case{"AngleBrackets", "Jane <jane.doe@mail.example.org>", {"jane.doe@mail.example.org"}},
        Case{"WholeText", "a@b.cc", {"a@b.cc"}},
        Case{"CaseKept", "A@EXAMPLE.COM a@example.com", {"A@EXAMPLE.COM", "a@example.com"}},
        Case{"Duplicates", "x@y.zz x@y.zz", {"x@y.zz", "x@y.zz"}},
        Case{"OneLetterLabelOnly", "x@host.c", {}},
        Case{"OneLetterLastLabel", "x@mail.example.c", {"x@mail.example"}},
        Case{"DigitsAfterLetters", "x@example.com2", {"x@example.com"}},
        Case{"DigitInsideLabel", "x@example.co1m", {"x@example.co"}},
        Case{"DigitEndingLabelFallsBack", "x@sub.example.c0m", {"x@sub.example"}},
        Case{"NoDotInDomain", "x@localhost", {}}, Case{"DotRightAfterAt", "a@.cc", {}},
        Case{"TwoDotsAfterAt", "a@..cc", {"a@..cc"}},
        Case{"ManyShortLabels", "a@b.c.d.ee", {"a@b.c.d.ee"}},
        Case{"HyphenDomain", "user+tag%x_y@ex-ample.com", {"user+tag%x_y@ex-ample.com"}},
        Case{"DashedList", "- .-john@example.com", {".-john@example.com"}},
        Case{"DoubleAt", "a@@b.com", {}}, Case{"AtInsideDomain", "a@b@c.com", {"b@c.com"}},
        Case{"AtRightAfterMatch", "a@b.cc@d.ee", {"a@b.cc"}},
        Case{"AtsBetweenMatches", "a@b.cc@@@x@y.zz", {"a@b.cc", "x@y.zz"}},
        Case{"AtsAfterALocalPart", "ab@@@@cd@ef.gh @@", {"cd@ef.gh"}},
        Case{"LettersRunIntoAt", "a@b.ccx@d.ee", {"a@b.ccx"}},
        Case{"UnderscoreEndsDomain", "a@b.cc_d@e.ff", {"a@b.cc", "_d@e.ff"}},
        Case{"RestOfDomainStartsNext", "a@b.cc.d@x.com", {"a@b.cc", ".d@x.com"}},
        Case{"CommaSeparated", "first@a.bc,second@d.ef", {"first@a.bc", "second@d.ef"}},
        Case{"CsvColumns", "\"Name\",\"Email\"\r\n\"Ann\",\"ann@x.org\"\r\n", {"ann@x.org"}},
        Case{"NonAsciiBeforeAt", "jos" + kEacute + "@example.com", {}},
        Case{"NonAsciiInLocal", "j" + kEacute + "ohn@example.com", {"ohn@example.com"}},
        Case{"NonAsciiInDomain", "john@exam" + kEacute + "ple.com", {}},
        Case{"NonAsciiCutsDomain", "john@mail.ex" + kEacute + "ple.com", {"john@mail.ex"}},
        Case{"NonAsciiAfterTld", "john@mail.com" + kEacute, {"john@mail.com"}},
        Case{"NulEndsAddress", std::string("a@b.cc\0d@e.ff", 13), {"a@b.cc", "d@e.ff"}},
        Case{"LocalRunWithoutAt", "aaaa.bbbb-cccc_dddd", {}}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      // GoogleTest requires these names to be unique and made of letters, digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(ExtractorDifferential, RandomTextsAgreeWithPcre2) {
  Pcre2Reference pcre2;
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> length(0, 120);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_address_text(rng, length(rng));
    // ASSERT stops at the first disagreement, so one fault does not print thousands of texts.
    ASSERT_EQ(extract_emails_from_text(text), pcre2.matches(text)) << "text: " << text;
  }
}

// Longer texts, so that addresses lie well inside them as well as at their edges.
TEST(ExtractorDifferential, LongRandomTextsAgreeWithPcre2) {
  Pcre2Reference pcre2;
  std::mt19937 rng(8080);
  for (int i = 0; i < 1000; ++i) {
    const std::string text = random_address_text(rng, 2000);
    ASSERT_EQ(extract_emails_from_text(text), pcre2.matches(text)) << "text: " << text;
  }
}

// Any byte value may occur here, including NUL and broken UTF-8. Every fifth byte is then
// overwritten; as 5 and 6 share no factor, the index k % 6 runs 0, 5, 4, 3, 2, 1, and all six
// address characters turn up in each 30 bytes.
TEST(ExtractorDifferential, RandomBytesAgreeWithPcre2) {
  Pcre2Reference pcre2;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    std::string text(300, '\0');
    for (char& c : text) c = static_cast<char>(byte(rng));
    // Sprinkle the characters that build addresses so that matches do occur.
    for (std::size_t k = 0; k < text.size(); k += 5) text[k] = "a.@b-c"[k % 6];
    ASSERT_EQ(extract_emails_from_text(text), pcre2.matches(text));
  }
}

// The second and third texts differ by one final letter: with a single a at the end no label has
// two letters and nothing matches, with aa the match reaches the end of the text. The others put
// long runs before, between and after the @ signs.
TEST(ExtractorDifferential, LongRunsAgreeWithPcre2) {
  Pcre2Reference pcre2;
  std::string dotted;
  for (int i = 0; i < 5000; ++i) dotted += "a.";
  const std::vector<std::string> texts = {
      dotted + "@" + dotted + "a",
      "x@" + dotted + "a",
      "x@" + dotted + "aa",
      std::string(20000, 'a') + "@" + std::string(20000, 'b') + ".cc",
      std::string(20000, '.') + "@" + std::string(20000, '-') + ".cc",
      std::string(20000, '@'),
      "x@y.zz" + std::string(20000, '@') + "q@r.st",
      std::string(20000, '@') + "a" + std::string(20000, '@') + "b@c.de",
      "x@" + std::string(20000, '1') + ".c",
  };
  // Only the first 40 characters are printed, since the texts run to tens of thousands.
  for (const std::string& text : texts)
    ASSERT_EQ(extract_emails_from_text(text), pcre2.matches(text)) << text.substr(0, 40);
}

// Scanning a text in two pieces, carrying the undecided tail, gives the same matches as
// scanning it whole, wherever the cut falls.
TEST(ScanAddresses, CarriedTailGivesTheWholeTextsMatches) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<std::size_t> length(0, 80);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = random_address_text(rng, length(rng));
    // The second argument says whether the text ends here. With false, more may follow, so a match
    // touching the end must stay undecided.
    const std::vector<AddressSpan> whole = scan_addresses(text, true).matches;
    // Both ends are included, so the first piece or the newly added part may be empty.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const AddressScan first = scan_addresses(std::string_view(text).substr(0, cut), false);
      // A resume point past the cut would skip bytes that neither scan has seen.
      ASSERT_LE(first.resume, cut);
      std::vector<AddressSpan> joined = first.matches;
      const std::string_view rest = std::string_view(text).substr(first.resume);
      // Spans of the second scan count from the resume point and must be shifted back: with resume
      // 7, a begin of 0 becomes 7.
      for (AddressSpan span : scan_addresses(rest, true).matches)
        joined.push_back({span.begin + first.resume, span.end + first.resume});
      // Positions are compared, not just texts, so a repeated address found in the wrong place
      // also fails.
      ASSERT_EQ(joined, whole) << "text: " << text << " cut at " << cut;
    }
  }
}

// The stretches of each kind of character, shorter and longer than the 16 bytes taken at
// once, ended by every kind of byte that ends them.
TEST(LeadingRun, CountsTheCharactersOfEachKind) {
  struct RunCase {
    std::string text;
    AddressChars kind;
    std::size_t expected;
  };
  // 37 is two blocks of 16 and 5 more, so a run covers both whole blocks and a remainder.
  const std::string letters(37, 'q');
  // The kinds differ in what ends them: a dot ends kLabel but not kLocal, and kUnsplit also runs
  // over @ and bytes from 0x80 up. Thus the mixed kUnsplit case counts 5 + 3 + 4 + 37 = 49 and
  // stops at the space.
  const std::vector<RunCase> cases = {
      {"", AddressChars::kLocal, 0},
      {"a.b_c%d+e-f9@x", AddressChars::kLocal, 12},
      {letters + "+" + letters + "\xC3\xA9", AddressChars::kLocal, 75},
      {letters + letters, AddressChars::kLocal, 74},
      {"ab-9.x", AddressChars::kLabel, 4},
      {letters + "-0" + letters + "_", AddressChars::kLabel, 76},
      {letters + "." + letters, AddressChars::kLabel, 37},
      {"abC1", AddressChars::kLetters, 3},
      {letters + "Z" + letters + "-", AddressChars::kLetters, 75},
      {std::string("ab\0cd", 5), AddressChars::kLetters, 2},
      {"@abc", AddressChars::kLocal, 0},
      {"a@b.c\xC3\xA9\xFF%+_-" + letters + " x", AddressChars::kUnsplit, 49},
      {letters + "@" + letters + ",", AddressChars::kUnsplit, 75},
      {std::string("ab\0", 3), AddressChars::kUnsplit, 2},
      {"<a@b.cc>", AddressChars::kUnsplit, 0},
  };
  for (const RunCase& c : cases) EXPECT_EQ(leading_run(c.text, c.kind), c.expected) << c.text;
}

// The extractor's classes and the PCRE2 pattern are made from the same definition; this
// checks that they class every octet alike. Each octet c fills, 40 times over, the local
// part, the domain or the last label of an address that PCRE2 matches whole exactly when c
// belongs there; runs that long take the 16- and 32-byte paths as well as the byte loops.
TEST(PatternAgreement, EveryOctetIsClassedAlikeByTheExtractorAndPcre2) {
  Pcre2Reference pcre2;
  // Spaces belong to none of the classes, so the padding cannot join the address.
  const std::string pad(40, ' ');
  const std::string lead(40, 'x');
  for (int octet = 0; octet < 256; ++octet) {
    const std::string run(40, static_cast<char>(octet));
    // Compares both implementations on the padded address, then returns whether PCRE2 took it
    // whole, which is what shows that the octet belongs in that place.
    const auto in_place = [&](const std::string& address) {
      const std::string text = pad + address + pad;
      EXPECT_EQ(extract_emails_from_text(text), pcre2.matches(text)) << "octet " << octet;
      return pcre2.matches(text) == Emails{address};
    };
    const bool local = in_place(run + "@bb.cc");
    const bool domain = in_place(lead + "@" + run + "b.cc");
    const bool letters = in_place(lead + "@bb." + run);
    // The domain part as a whole may hold dots, but a single label may not, so the dot is taken
    // out here.
    const bool label = domain && octet != '.';
    // The run repeats one octet, so its leading run is either all 40 bytes or none. For % the
    // local count is 40 and the label and letter counts are 0.
    const auto run_of = [&](bool in) { return in ? run.size() : std::size_t{0}; };
    EXPECT_EQ(leading_run(run, AddressChars::kLocal), run_of(local)) << "octet " << octet;
    EXPECT_EQ(leading_run(run, AddressChars::kLabel), run_of(label)) << "octet " << octet;
    EXPECT_EQ(leading_run(run, AddressChars::kLetters), run_of(letters)) << "octet " << octet;
    EXPECT_EQ(leading_run(run, AddressChars::kUnsplit),
              run_of(local || octet == '@' || octet >= 0x80))
        << "octet " << octet;
  }
}

}  // namespace

}  // namespace morvanta

#include "utils/text/incremental_extractor.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_matches.h"
#include "random_text.h"
#include "utils/text/email_extractor.h"

namespace morvanta {

namespace {

using Emails = std::vector<std::string>;

// Feeds text in pieces of random size to an extractor that may hold max_held bytes and
// keeps matches up to max_address bytes long; returns what it found and skipped, and
// checks on the way that it holds no more than those bounds allow.
BoundedMatches extract_in_pieces(const std::string& text, std::size_t max_held,
                                 std::size_t max_address, std::mt19937& rng,
                                 std::size_t max_piece) {
  IncrementalExtractor extractor(max_held, max_address);
  std::uniform_int_distribution<std::size_t> piece(0, max_piece);
  BoundedMatches found;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t n = std::min(piece(rng), text.size() - pos);
    for (std::string& email : extractor.feed(std::string_view(text).substr(pos, n)))
      found.kept.push_back(std::move(email));
    EXPECT_LE(extractor.held(), max_held + 2 * max_address);
    pos += n;
  }
  for (std::string& email : extractor.finish()) found.kept.push_back(std::move(email));
  found.skipped = extractor.skipped();
  return found;
}

// Against the whole text's matches, the long ones left out: holding all of a tail, holding
// none, and in between; with bounds that leave out many matches, few, or none.
TEST(IncrementalExtractor, RandomTextsInRandomPiecesMatchTheWholeText) {
  std::mt19937 rng(31337);
  std::uniform_int_distribution<std::size_t> length(0, 200);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_address_text(rng, length(rng));
    for (std::size_t max_address : {std::size_t{6}, std::size_t{13}, kMaxAddressLength}) {
      const BoundedMatches whole = bounded(extract_emails_from_text(text), max_address);
      for (std::size_t max_held : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{40},
                                   IncrementalExtractor::kDefaultMaxHeld})
        ASSERT_EQ(extract_in_pieces(text, max_held, max_address, rng, 9), whole)
            << "text: " << text << " max_held " << max_held << " max_address " << max_address;
    }
  }
}

// Runs of address characters far longer than what is held, followed in memory that the
// bounds set: the matches they hold that are short enough come out, however long the run
// goes on around them; the long ones are counted.
TEST(IncrementalExtractor, LongRunsAreFollowedWithoutBeingHeld) {
  std::string dotted;
  for (int i = 0; i < 30000; ++i) dotted += "a.";
  std::string glued;  // real addresses with nothing between them but dots
  for (int i = 0; i < 20000; ++i) glued += "a" + std::to_string(i) + "@b.cc.";
  const std::string run(100000, 'a');
  const std::string digits(100000, '7');
  const std::vector<std::string> texts = {
      run + "@" + run + ".cc end",            // a match longer than an address
      run + "@ok.test good@ok.test",          // the same, with an address after it
      "x " + run + " y@z.org",                // a long run that comes to nothing
      "x@" + dotted + "a " + "y@" + dotted,   // a long domain with a one-letter end
      "x@b.cc" + dotted + "@" + run + ".de",  // the rest of a domain starts the next match
      "x@b.cc" + digits + "@q.de " + run,     // ... which is a short one again
      "x@a.bc" + digits + " y@z.org",         // a short match settled only at the run's end
      "q" + digits + "@a.bc" + digits + "x@y.zz",
      glued,            // one run of many short matches
      run + "@" + run,  // no dot at all
      std::string(100000, '@'),
  };
  std::mt19937 rng(5);
  for (const std::string& text : texts)
    for (std::size_t max_address : {std::size_t{10}, kMaxAddressLength})
      ASSERT_EQ(extract_in_pieces(text, 1000, max_address, rng, 4096),
                bounded(extract_emails_from_text(text), max_address))
          << text.substr(0, 30) << " max_address " << max_address;
}

TEST(IncrementalExtractor, CountsTheSkippedAndKeepsTheRest) {
  const std::string run(5000, 'a');
  IncrementalExtractor extractor(100);
  EXPECT_EQ(extractor.feed("one@ok.test " + run), Emails{"one@ok.test"});
  EXPECT_EQ(extractor.feed(run + "@ok.test two@ok.test "), Emails{"two@ok.test"});
  EXPECT_EQ(extractor.skipped(), 1u);
  // Exactly as long as an address can be is kept; one more is not.
  const std::string domain = "@" + std::string(251, 'b') + ".org";
  const std::string longest = std::string(64, 'a') + domain;
  ASSERT_EQ(longest.size(), kMaxAddressLength);
  EXPECT_EQ(extractor.feed(longest + " a" + longest), Emails{longest});
  EXPECT_EQ(extractor.finish(), Emails{});
  EXPECT_EQ(extractor.skipped(), 2u);
}

TEST(IncrementalExtractor, FinishStartsANewText) {
  IncrementalExtractor extractor;
  EXPECT_EQ(extractor.feed("a@b.cc x@y."), Emails{"a@b.cc"});
  EXPECT_EQ(extractor.finish(), Emails{});
  EXPECT_EQ(extractor.feed("zz"), Emails{});
  EXPECT_EQ(extractor.finish(), Emails{});
  EXPECT_EQ(extractor.feed("p@q.rs"), Emails{});
  EXPECT_EQ(extractor.finish(), Emails{"p@q.rs"});
  // ... also after a text that was followed.
  IncrementalExtractor follower(4);
  EXPECT_EQ(follower.feed("x@a.bc" + std::string(100, '1')), Emails{});
  EXPECT_EQ(follower.finish(), Emails{"x@a.bc"});
  EXPECT_EQ(follower.feed("zz"), Emails{});
  EXPECT_EQ(follower.finish(), Emails{});
  EXPECT_EQ(follower.feed("p@q.rs"), Emails{});
  EXPECT_EQ(follower.finish(), Emails{"p@q.rs"});
}

}  // namespace

}  // namespace morvanta

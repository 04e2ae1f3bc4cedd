#include "utils/incremental_extractor.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random_text.h"
#include "utils/email_extractor.h"

namespace {

using Emails = std::vector<std::string>;

// Feeds text in pieces of random size to an extractor that may hold max_held bytes and
// returns what it found; checks on the way that it holds no more than that and asks back
// nothing before the offset it announced.
Emails extract_in_pieces(const std::string& text, std::size_t max_held, std::mt19937& rng,
                         std::size_t max_piece) {
  std::uint64_t announced = 0;
  IncrementalExtractor extractor(
      [&](std::uint64_t begin, std::uint64_t end) {
        EXPECT_GE(begin, announced);
        EXPECT_LE(end, text.size());
        return text.substr(begin, end - begin);
      },
      max_held);
  std::uniform_int_distribution<std::size_t> piece(0, max_piece);
  Emails found;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t n = std::min(piece(rng), text.size() - pos);
    announced = extractor.earliest_reread();
    for (std::string& email : extractor.feed(std::string_view(text).substr(pos, n)))
      found.push_back(std::move(email));
    EXPECT_LE(extractor.held(), max_held);
    pos += n;
  }
  announced = extractor.earliest_reread();
  for (std::string& email : extractor.finish()) found.push_back(std::move(email));
  return found;
}

TEST(IncrementalExtractor, RandomTextsInRandomPiecesMatchTheWholeText) {
  std::mt19937 rng(31337);
  std::uniform_int_distribution<std::size_t> length(0, 200);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_address_text(rng, length(rng));
    const Emails whole = extract_emails_from_text(text);
    for (std::size_t max_held : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{40},
                                 IncrementalExtractor::kDefaultMaxHeld})
      ASSERT_EQ(extract_in_pieces(text, max_held, rng, 9), whole)
          << "text: " << text << " max_held " << max_held;
  }
}

TEST(IncrementalExtractor, LongCandidatesAreFollowedWithoutBeingHeld) {
  std::string dotted;
  for (int i = 0; i < 30000; ++i) dotted += "a.";
  const std::string run(100000, 'a');
  const std::vector<std::string> texts = {
      run + "@" + run + ".cc end",            // an address longer than the limit
      "x " + run + " y@z.org",                // a long run that comes to nothing
      "x@" + dotted + "a " + "y@" + dotted,   // a long domain with a one-letter end
      "x@b.cc" + dotted + "@" + run + ".de",  // the rest of a domain starts the next address
      run + "@" + run,                        // no dot at all
      std::string(100000, '@'),
  };
  std::mt19937 rng(5);
  for (const std::string& text : texts)
    ASSERT_EQ(extract_in_pieces(text, 1000, rng, 4096), extract_emails_from_text(text))
        << text.substr(0, 30);
}

TEST(IncrementalExtractor, FinishStartsANewText) {
  IncrementalExtractor extractor([](std::uint64_t, std::uint64_t) { return std::string(); });
  EXPECT_EQ(extractor.feed("a@b.cc x@y."), Emails{"a@b.cc"});
  EXPECT_EQ(extractor.finish(), Emails{});
  EXPECT_EQ(extractor.feed("zz"), Emails{});
  EXPECT_EQ(extractor.finish(), Emails{});
  EXPECT_EQ(extractor.feed("p@q.rs"), Emails{});
  EXPECT_EQ(extractor.finish(), Emails{"p@q.rs"});
}

}  // namespace

/*
 * Checks how the domain of an address is classed: disposable, free mail, or a likely typo of a
 * better-known domain. Two tables drive the parameterised suites, one for the flags and one for
 * the edit distance. The last test checks the order of the built-in lists, then passes the common
 * domains back through domain_flags_of, so that lists and classification cannot drift apart.
 */
#include "utils/text/domain_flags.h"

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "utils/text/domain_lists.h"

namespace morvanta {

namespace {

struct FlagCase {
  const char* email;
  DomainFlags flags;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FlagCase.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.email; }

class DomainFlagsOf : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DomainFlagsOf, GivesTheFlagsOfTheDomain) {
  EXPECT_EQ(domain_flags_of(GetParam().email), GetParam().flags) << GetParam().email;
}

// The braces hold disposable, free provider and the suggested domain. The suggestion is
// independent of the lists: gmial.com is disposable and still suggests gmail.com. Input without a
// domain gives no flags instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DomainFlagsOf,
    ::testing::Values(FlagCase{"a@gmail.com", {false, true, std::nullopt}},
                      FlagCase{"a@GMail.COM", {false, true, std::nullopt}},
                      FlagCase{"a@mailinator.com", {true, false, std::nullopt}},
                      FlagCase{"a@gmial.com", {true, false, "gmail.com"}},
                      FlagCase{"a@hotmial.com", {true, false, "hotmail.com"}},
                      FlagCase{"a@gamil.con", {false, false, "gmail.com"}},
                      FlagCase{"a@yahooo.com", {false, false, "yahoo.com"}},
                      FlagCase{"a@example.org", {false, false, std::nullopt}},
                      // A free-mail domain one edit from a more used one is no typo.
                      FlagCase{"a@mail.com", {false, true, std::nullopt}},
                      FlagCase{"a@gmx.net", {false, true, std::nullopt}},
                      // Two edits are too many for a short first label.
                      FlagCase{"a@aolxy.com", {false, false, std::nullopt}},
                      FlagCase{"a@aol.con", {false, false, "aol.com"}},
                      FlagCase{"no-at-sign", {false, false, std::nullopt}},
                      FlagCase{"a@", {false, false, std::nullopt}}));

struct DistanceCase {
  const char* a;
  const char* b;
  std::size_t limit;
  std::size_t distance;
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.a << " " << c.b; }

class EditDistance : public ::testing::TestWithParam<DistanceCase> {};

// Both argument orders are tried, because the distance must be symmetric even when the lengths
// differ.
TEST_P(EditDistance, CountsEditsUpToTheLimit) {
  const DistanceCase& c = GetParam();
  EXPECT_EQ(edit_distance(c.a, c.b, c.limit), c.distance) << c.a << " " << c.b;
  EXPECT_EQ(edit_distance(c.b, c.a, c.limit), c.distance) << c.b << " " << c.a;
}

// A swap of neighbours counts as one edit, so gmial to gmail is 1, and gamil.con to gmail.com is a
// swap plus a replacement, 2. Past the limit the result is limit + 1, not the true distance:
// abcdef to ab needs 4 deletions, but with limit 2 it gives 3.
INSTANTIATE_TEST_SUITE_P(Cases, EditDistance,
                         ::testing::Values(DistanceCase{"gmail.com", "gmail.com", 2, 0},
                                           DistanceCase{"gmial.com", "gmail.com", 2, 1},
                                           DistanceCase{"gmal.com", "gmail.com", 2, 1},
                                           DistanceCase{"gmaill.com", "gmail.com", 2, 1},
                                           DistanceCase{"gnail.com", "gmail.com", 2, 1},
                                           DistanceCase{"gamil.con", "gmail.com", 2, 2},
                                           // Each character moves at most once.
                                           DistanceCase{"ca", "abc", 5, 3},
                                           DistanceCase{"abcdef", "ab", 2, 3},
                                           DistanceCase{"", "abc", 5, 3},
                                           DistanceCase{"xyzw", "abcd", 2, 3}));

TEST(DomainLists, AreSortedDistinctAndCommonDomainsAreFreeMail) {
  // An empty list would pass the order check below without testing anything, hence the assertion
  // first.
  for (const auto list : {disposable_domains(), free_email_domains()}) {
    ASSERT_FALSE(list.empty());
    // The predicate is true for a pair that is not strictly ascending, so one search catches both
    // misplaced and repeated entries.
    EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(),
                                   [](auto a, auto b) { return !(a < b); }) == list.end());
  }
  ASSERT_FALSE(common_free_domains().empty());
  for (const auto domain : common_free_domains()) {
    EXPECT_TRUE(domain_flags_of(std::string("a@") + std::string(domain)).free_provider) << domain;
    EXPECT_FALSE(domain_flags_of(std::string("a@") + std::string(domain)).disposable) << domain;
  }
}

}  // namespace

}  // namespace morvanta

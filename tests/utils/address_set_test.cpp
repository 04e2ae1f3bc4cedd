#include "utils/address_set.h"

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Emails = std::vector<std::string>;

TEST(AddressSet, KeepsFirstSeenOrderAndTellsCaseApart) {
  AddressSet set;
  EXPECT_TRUE(set.insert("b@x.org"));
  EXPECT_TRUE(set.insert("a@x.org"));
  EXPECT_FALSE(set.insert("b@x.org"));
  EXPECT_TRUE(set.insert("B@x.org"));
  EXPECT_TRUE(set.insert(std::string("a@x.org\0z", 9)));  // every byte counts
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.take(), (Emails{"b@x.org", "a@x.org", "B@x.org", std::string("a@x.org\0z", 9)}));
  EXPECT_EQ(set.size(), 0u);
  EXPECT_TRUE(set.insert("b@x.org")) << "take() empties the set";
}

// Many insertions, most of them repeats, through several rehashes: the same answers as a
// standard set and the same first-seen order.
TEST(AddressSet, AgreesWithAStandardSetThroughGrowth) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> id(0, 60000);
  AddressSet set;
  std::unordered_set<std::string> reference;
  Emails order;
  for (int i = 0; i < 300000; ++i) {
    const int n = id(rng);
    // Lengths around multiples of 8 and shared prefixes stress the hash's word handling.
    const std::string address =
        std::string(static_cast<std::size_t>(n % 17), 'p') + std::to_string(n) + "@d.example";
    const bool added = reference.insert(address).second;
    if (added) order.push_back(address);
    ASSERT_EQ(set.insert(address), added) << address;
  }
  EXPECT_EQ(set.take(), order);
}

}  // namespace

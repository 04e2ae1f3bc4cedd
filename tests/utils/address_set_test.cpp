#include "utils/text/address_set.h"

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "utils/text/text_blocks.h"

namespace morvanta {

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

// Many insertions, most of them repeats, through several rehashes, one by one and in
// batches (with repeats inside a batch): the same answers as a standard set and the same
// first-seen order.
TEST(AddressSet, AgreesWithAStandardSetThroughGrowth) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> id(0, 60000);
  AddressSet one_by_one;
  AddressSet batched;
  std::unordered_set<std::string> reference;
  Emails order;
  std::vector<std::string> batch;
  for (int i = 0; i < 300000; ++i) {
    const int n = id(rng);
    // Lengths around multiples of 8 and shared prefixes stress the hash's word handling.
    const std::string address =
        std::string(static_cast<std::size_t>(n % 17), 'p') + std::to_string(n) + "@d.example";
    const bool added = reference.insert(address).second;
    if (added) order.push_back(address);
    ASSERT_EQ(one_by_one.insert(address), added) << address;
    batch.push_back(address);
    if (batch.size() == static_cast<std::size_t>(1 + i % 97)) {  // batches of many sizes
      batched.insert_all(std::vector<std::string_view>(batch.begin(), batch.end()));
      batch.clear();
    }
  }
  batched.insert_all(std::vector<std::string_view>(batch.begin(), batch.end()));
  EXPECT_EQ(one_by_one.take(), order);
  EXPECT_EQ(batched.take(), order);
}

// Addresses added with their hashes answer as the same texts added without.
TEST(AddressSet, PrehashedInsertsAgreeWithPlainOnes) {
  AddressSet set;
  EXPECT_TRUE(set.insert("a@x.org"));
  EXPECT_FALSE(set.insert("a@x.org", AddressSet::hash("a@x.org")));
  EXPECT_TRUE(set.insert("b@x.org", AddressSet::hash("b@x.org")));
  EXPECT_FALSE(set.insert("b@x.org"));
  EXPECT_TRUE(set.insert("", AddressSet::hash("")));
  EXPECT_FALSE(set.insert(""));
  EXPECT_EQ(set.take(), (Emails{"a@x.org", "b@x.org", ""}));
}

// Texts in blocks of 16 bytes: many blocks, texts that just fit, texts that do not fit in
// what is left of a block, and texts longer than a block; all found again, in order.
TEST(AddressSet, TextsAcrossManySmallBlocks) {
  AddressSet set(16);
  Emails order;
  for (int i = 0; i < 2000; ++i) {
    const std::string address(static_cast<std::size_t>(i * 7 % 41),
                              static_cast<char>('a' + i % 26));
    const std::string text = address + std::to_string(i);
    ASSERT_TRUE(set.insert(text)) << text;
    order.push_back(text);
    ASSERT_FALSE(set.insert(order[static_cast<std::size_t>(i) / 2])) << i;
  }
  EXPECT_EQ(set.take(), order);
}

TEST(TextBlocks, DrainGivesTheTextsInOrderAndEmptiesTheStore) {
  TextBlocks blocks(8);
  const std::vector<std::string> texts = {"",  "abc", "defgh",    "ijklmnopqrstu",
                                          "v", "",    "wxyz12345"};
  std::vector<std::uint32_t> lengths;
  for (const std::string& text : texts) {
    const std::uint32_t offset = blocks.append(text);
    EXPECT_EQ(std::string(blocks.at(offset), text.size()), text);
    lengths.push_back(static_cast<std::uint32_t>(text.size()));
  }
  std::vector<std::string> drained;
  blocks.drain(lengths, [&](std::string_view text) { drained.emplace_back(text); });
  EXPECT_EQ(drained, texts);
  const std::uint32_t offset = blocks.append("again");
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(std::string(blocks.at(offset), 5), "again");
}

}  // namespace

}  // namespace morvanta

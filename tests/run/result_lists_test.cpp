#include "run/result_lists.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

// A verdict that puts its address on the verified list, and one that puts it on the failed.
const Verdict kAccepted{VerdictKind::valid, {}};
const Verdict kRefused{VerdictKind::user_not_found, {}};

TEST(ResultLists, EachClearBeginsANewerGeneration) {
  ResultLists lists;
  const RunId first = lists.generation();
  const RunId second = lists.clear();
  const RunId third = lists.clear();
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(lists.generation(), third);
}

TEST(ResultLists, AppendsToTheListOfTheVerdictInArrivalOrder) {
  ResultLists lists;
  const RunId run = lists.clear();
  EXPECT_TRUE(lists.append(run, "a@example.test", kAccepted));
  EXPECT_TRUE(lists.append(run, "b@example.test", kRefused));
  EXPECT_TRUE(lists.append(run, "c@example.test", kAccepted));
  // The same address twice stays twice: the lists record verdicts, not a set.
  EXPECT_TRUE(lists.append(run, "a@example.test", kAccepted));
  EXPECT_EQ(lists.counts(), (ResultCounts{3, 1}));
  EXPECT_EQ(lists.copy_verified(),
            (std::vector<std::string>{"a@example.test", "c@example.test", "a@example.test"}));
  EXPECT_EQ(lists.copy_failed(), std::vector<std::string>{"b@example.test"});
}

// A verdict of an earlier generation is dropped once the lists have been emptied.
TEST(ResultLists, DropsVerdictsOfAnEarlierGeneration) {
  ResultLists lists;
  const RunId old_run = lists.clear();
  ASSERT_TRUE(lists.append(old_run, "a@example.test", kAccepted));
  const RunId new_run = lists.clear();
  EXPECT_EQ(lists.counts(), (ResultCounts{0, 0}));
  EXPECT_FALSE(lists.append(old_run, "late@example.test", kAccepted));
  EXPECT_FALSE(lists.append(new_run + 1, "future@example.test", kRefused));
  EXPECT_TRUE(lists.append(new_run, "b@example.test", kRefused));
  EXPECT_TRUE(lists.copy_verified().empty());
  EXPECT_EQ(lists.copy_failed(), std::vector<std::string>{"b@example.test"});
}

// Every verdict is kept with its message, both lists in one order of arrival; an earlier
// generation's go with it.
TEST(ResultLists, KeepsEveryVerdictWithItsMessageInArrivalOrder) {
  ResultLists lists;
  const RunId old_run = lists.clear();
  ASSERT_TRUE(lists.append(old_run, "old@example.test", {VerdictKind::valid, "Valid"}));
  const RunId run = lists.clear();
  ASSERT_TRUE(lists.append(run, "a@example.test", {VerdictKind::valid, "Valid"}));
  ASSERT_TRUE(lists.append(run, "b@example.test", {VerdictKind::invalid_syntax, "Invalid Syntax"}));
  ASSERT_TRUE(lists.append(run, "c@example.test",
                           {VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}));
  ASSERT_TRUE(lists.append(run, "d@example.test", {VerdictKind::invalid_syntax, "Invalid Syntax"}));
  ASSERT_TRUE(lists.append(run, "e@example.test", {VerdictKind::valid, "Valid"}));
  EXPECT_FALSE(lists.append(old_run, "late@example.test",
                            {VerdictKind::domain_missing, "Domain Not Found"}));
  EXPECT_EQ(lists.copy_verdicts(),
            (std::vector<VerdictEntry>{
                {"a@example.test", {VerdictKind::valid, "Valid"}},
                {"b@example.test", {VerdictKind::invalid_syntax, "Invalid Syntax"}},
                {"c@example.test", {VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}},
                {"d@example.test", {VerdictKind::invalid_syntax, "Invalid Syntax"}},
                {"e@example.test", {VerdictKind::valid, "Valid"}},
            }));
  lists.clear();
  EXPECT_TRUE(lists.copy_verdicts().empty());
}

// Appends from many threads, interleaved with reads, lose nothing.
TEST(ResultLists, ConcurrentAppendsAllArrive) {
  ResultLists lists;
  const RunId run = lists.clear();
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          lists.append(run, std::to_string(t) + "-" + std::to_string(i),
                       i % 2 == 0 ? kAccepted : kRefused);
          if (i % 50 == 0) (void)lists.copy_verified();
        }
      });
    }
  }
  EXPECT_EQ(lists.counts(), (ResultCounts{kThreads * kEach / 2, kThreads * kEach / 2}));
}

}  // namespace

}  // namespace morvanta

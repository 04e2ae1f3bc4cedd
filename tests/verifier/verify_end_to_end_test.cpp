/*
 * Runs the verifier against a loopback world that supplies both the addresses and the verdicts
 * expected for them, first from many threads sharing one instance, then for a single address.
 */
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_world.h"
#include "verifier/email_verifier.h"

namespace morvanta {

namespace {

// Every verdict kind, through the whole pipeline, on 100 threads sharing one verifier.
TEST(VerifyEndToEnd, EveryVerdictKindFromOneSharedVerifierOnManyThreads) {
  LoopbackWorld world(240, LoopbackWorld::Load::many_at_once);
  const auto& cases = world.cases();
  std::set<std::string> kinds;
  for (const auto& [email, verdict] : cases) kinds.insert(verdict.message);
  EXPECT_EQ(kinds.size(), 16u);  // every message of the verifier but "Invalid Syntax"

  const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, world.settings());
  // Sized before the threads start: next hands each index to one thread, so each element has one
  // writer and needs no lock.
  std::vector<Verdict> got(cases.size());
  std::atomic<std::size_t> next = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 100; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < cases.size(); i = next++)
        got[i] = verifier.verify(cases[i].first);
    });
  }
  // Destroying a jthread joins it, so every result is written before the comparison below reads
  // it.
  threads.clear();
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
}

TEST(VerifyEndToEnd, WireDialogueUsesTheSenderAndTheLowestPreference) {
  LoopbackWorld world(1);
  const EmailVerifier verifier("sender@example.org", world.settings());
  EXPECT_EQ(verifier.verify("anna0@ok.test"), (Verdict{VerdictKind::valid, "Valid"}));
}

}  // namespace

}  // namespace morvanta

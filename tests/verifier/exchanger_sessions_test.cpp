#include "verifier/exchanger_sessions.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "verifier/random.h"
#include "verifier/settings.h"
#include "verifier/verification_cancelled.h"

namespace morvanta {

namespace {

using std::chrono::milliseconds;

constexpr const char* kAddress = "192.0.2.1";
constexpr std::uint16_t kPort = 25;
constexpr std::uint16_t kOtherPort = 587;
// Long enough for a thread that is about to wait to be waiting on any machine.
constexpr milliseconds kSettle{100};

VerifierSettings limits(std::size_t initial, std::size_t max) {
  VerifierSettings settings;
  settings.sessions_initial = initial;
  settings.sessions_max = max;
  return settings;
}

// Places held by a test, each connected and greeted on `port` as a served session is.
std::vector<ExchangerSessions::Place> open_sessions(ExchangerSessions& sessions, std::size_t n,
                                                    std::uint16_t port = kPort) {
  std::vector<ExchangerSessions::Place> places;
  for (std::size_t i = 0; i < n; ++i) {
    places.push_back(sessions.acquire(kAddress, port, {}));
    places.back().connected();
    places.back().greeted();
  }
  return places;
}

// A place taken on a thread of its own, which may have to wait for it.
class Waiter {
 public:
  Waiter(ExchangerSessions& sessions, std::uint16_t port = kPort)
      : thread_([this, &sessions, port](std::stop_token stop) {
          try {
            ExchangerSessions::Place place = sessions.acquire(kAddress, port, stop);
            placed_ = true;
            // Held until the test lets it go.
            while (!stop.stop_requested() && !let_go_) std::this_thread::sleep_for(milliseconds(1));
          } catch (const VerificationCancelled&) {
            cancelled_ = true;
          }
        }) {}

  [[nodiscard]] bool placed() const { return placed_; }
  [[nodiscard]] bool cancelled() const { return cancelled_; }
  void let_go() { let_go_ = true; }
  void cancel() { thread_.request_stop(); }
  void join() { thread_.join(); }

  // Waits up to a few seconds for the place; returns whether it came.
  [[nodiscard]] bool wait_placed() const {
    for (int i = 0; i < 500 && !placed_; ++i) std::this_thread::sleep_for(milliseconds(10));
    return placed_;
  }

 private:
  std::atomic<bool> placed_ = false;
  std::atomic<bool> cancelled_ = false;
  std::atomic<bool> let_go_ = false;
  std::jthread thread_;
};

TEST(ExchangerSessions, BeginsAtTheInitialLimitAndWaitsBeyondIt) {
  ExchangerSessions sessions(limits(5, 20));
  auto places = open_sessions(sessions, 5);
  EXPECT_EQ(sessions.figures(kAddress).limit, 5u);
  EXPECT_EQ(sessions.figures(kAddress).open, 5u);
  // Another address has its own limit.
  const auto elsewhere = sessions.acquire("192.0.2.2", kPort, {});
  Waiter sixth(sessions);
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(sixth.placed());
  places.pop_back();  // one session ends for no reason of the exchanger's
  EXPECT_TRUE(sixth.wait_placed());
  sixth.let_go();
  sixth.join();
  EXPECT_EQ(sessions.figures(kAddress).most_open, 5u);
}

TEST(ExchangerSessions, GrowsByOnePerCompletedDialogueUpToTheMost) {
  ExchangerSessions sessions(limits(5, 20));
  for (std::size_t i = 0; i < 30; ++i) {
    auto place = sessions.acquire(kAddress, kPort, {});
    place.connected();
    place.greeted();
    EXPECT_FALSE(place.report(SessionEnd::completed));
    EXPECT_EQ(sessions.figures(kAddress).limit, std::min<std::size_t>(6 + i, 20)) << i;
  }
}

// How each end of a session moves the limit, when other sessions of the run are open at
// the exchanger on a port that serves, and when not (the end then says nothing of limits).
struct EndCase {
  const char* name;
  SessionEnd end;
  std::size_t others;  // other sessions open, connected and greeted on the same port
  bool connected;      // the session itself had connected
  std::size_t limit;   // afterwards
  bool come_back;      // report's answer
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SessionEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEndTest, MovesTheLimit) {
  const EndCase& c = GetParam();
  ExchangerSessions sessions(limits(10, 20));
  auto others = open_sessions(sessions, c.others);
  auto place = sessions.acquire(kAddress, kPort, {});
  if (c.connected) place.connected();
  EXPECT_EQ(place.report(c.end), c.come_back);
  EXPECT_FALSE(place.report(c.end));  // told once only
  place.release();
  EXPECT_EQ(sessions.figures(kAddress).limit, c.limit);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SessionEndTest,
    ::testing::Values(
        EndCase{"BusyAmongOthers", SessionEnd::busy, 3, true, 3, true},
        EndCase{"BusyAlone", SessionEnd::busy, 0, true, 10, false},
        EndCase{"ClosedAtGreetingAmongOthers", SessionEnd::closed_before_greeting, 3, true, 5,
                true},
        EndCase{"ClosedAtGreetingAlone", SessionEnd::closed_before_greeting, 0, true, 10, false},
        EndCase{"ClosedInDialogueAmongOthers", SessionEnd::closed_before_rcpt, 3, true, 5, false},
        EndCase{"RefusedAmongOthers", SessionEnd::refused, 3, false, 5, false},
        EndCase{"RefusedAlone", SessionEnd::refused, 0, false, 10, false},
        EndCase{"TimeoutAmongOthers", SessionEnd::other, 3, true, 10, false},
        EndCase{"CompletedAmongOthers", SessionEnd::completed, 3, true, 11, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A port that has never greeted and holds no other session is no sign of a limit when it
// refuses or hangs up: exchangers listen on 25 and refuse 2525, whatever the load.
TEST(ExchangerSessions, PortThatNeverServedSaysNothingOfTheLimit) {
  ExchangerSessions sessions(limits(10, 20));
  auto others = open_sessions(sessions, 4, kPort);
  for (const SessionEnd end :
       {SessionEnd::refused, SessionEnd::closed_before_greeting, SessionEnd::busy}) {
    auto place = sessions.acquire(kAddress, kOtherPort, {});
    if (end != SessionEnd::refused) place.connected();
    EXPECT_FALSE(place.report(end));
  }
  EXPECT_EQ(sessions.figures(kAddress).limit, 10u);

  // A port that hangs up on every session holds them for a moment, side by side: that is
  // no sign either, as long as it never greeted.
  auto hanging = sessions.acquire(kAddress, kOtherPort, {});
  hanging.connected();
  auto hung_up = sessions.acquire(kAddress, kOtherPort, {});
  hung_up.connected();
  EXPECT_FALSE(hung_up.report(SessionEnd::closed_before_greeting));
  EXPECT_EQ(sessions.figures(kAddress).limit, 10u);
  // A 421 there is: the port speaks, and says it is busy with the four sessions it held
  // when this one came.
  EXPECT_TRUE(hanging.report(SessionEnd::busy));
  EXPECT_EQ(sessions.figures(kAddress).limit, 4u);
}

// After a 421 the limit never grows past the sessions the exchanger held when it refused
// that one. A burst of sessions refused together halves the limit once: those that began
// before the halving tell nothing new.
TEST(ExchangerSessions, BusyGreetingsSetTheCeilingAndHalveOnce) {
  ExchangerSessions sessions(limits(10, 20));
  auto accepted = open_sessions(sessions, 6);
  accepted[5].quitting();  // past its QUIT: the exchanger may have let it go already
  std::vector<ExchangerSessions::Place> refused;
  for (int i = 0; i < 3; ++i) {
    refused.push_back(sessions.acquire(kAddress, kPort, {}));
    refused.back().connected();  // beside 5, 6 and 7 sessions surely held
  }
  EXPECT_TRUE(refused[2].report(SessionEnd::busy));
  EXPECT_EQ(sessions.figures(kAddress).limit, 5u);  // halved, within the 7 seen
  EXPECT_TRUE(refused[0].report(SessionEnd::busy));
  EXPECT_TRUE(refused[1].report(SessionEnd::busy));
  EXPECT_EQ(sessions.figures(kAddress).limit, 5u);  // not halved again
  refused.clear();
  accepted.clear();
  for (int i = 0; i < 10; ++i) {
    auto place = sessions.acquire(kAddress, kPort, {});
    place.connected();
    place.report(SessionEnd::completed);
  }
  EXPECT_EQ(sessions.figures(kAddress).limit, 5u);

  // A later push-back halves again, and the ceiling holds.
  auto other = open_sessions(sessions, 1);
  auto later = sessions.acquire(kAddress, kPort, {});
  later.report(SessionEnd::refused);
  EXPECT_EQ(sessions.figures(kAddress).limit, 2u);
}

TEST(ExchangerSessions, HalvingStopsAtOne) {
  ExchangerSessions sessions(limits(8, 20));
  auto other = open_sessions(sessions, 1);
  for (const std::size_t expected : {4u, 2u, 1u}) {
    auto place = sessions.acquire(kAddress, kPort, {});
    place.report(SessionEnd::refused);
    place.release();
    EXPECT_EQ(sessions.figures(kAddress).limit, expected);
  }
  other.clear();
  auto alone = sessions.acquire(kAddress, kPort, {});
  alone.report(SessionEnd::refused);
  alone.release();
  EXPECT_EQ(sessions.figures(kAddress).limit, 1u);
}

// The checks that wait are served in the order they came.
TEST(ExchangerSessions, ServesTheWaitingInOrder) {
  ExchangerSessions sessions(limits(1, 1));
  auto first = open_sessions(sessions, 1);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto place = sessions.acquire(kAddress, kPort, {});
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    std::this_thread::sleep_for(kSettle);  // each begins to wait before the next
  }
  first.clear();
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Whatever frees a place gives it to the check that waits first before it returns: the
// place counts as that check's at once, so none stays idle while the check is woken, and
// each free place wakes that one check only (a run of 50 workers at one exchanger woke all
// the waiting ones at every change, and lost most of its pace to their wake-ups).
enum class Freeing { session_ends, pause_ends };

struct FreeingCase {
  const char* name;
  Freeing how;
  std::size_t open;  // places counted once the place has been given
};

void PrintTo(const FreeingCase& c, std::ostream* os) { *os << c.name; }

class FreedPlaceTest : public ::testing::TestWithParam<FreeingCase> {};

TEST_P(FreedPlaceTest, GoesToTheFirstWaitingAtOnce) {
  const FreeingCase& c = GetParam();
  ExchangerSessions sessions(limits(1, 1));
  auto first = open_sessions(sessions, 1);
  Waiter waiter(sessions);
  std::this_thread::sleep_for(kSettle);
  ASSERT_FALSE(waiter.placed());
  switch (c.how) {
    case Freeing::session_ends:
      first.clear();
      break;
    case Freeing::pause_ends:
      sessions.hold(true);
      first.clear();
      EXPECT_EQ(sessions.figures(kAddress).open, 0u);
      sessions.hold(false);
      break;
  }
  EXPECT_EQ(sessions.figures(kAddress).open, c.open);
  EXPECT_TRUE(waiter.wait_placed());
  waiter.let_go();
  waiter.join();
}

INSTANTIATE_TEST_SUITE_P(Events, FreedPlaceTest,
                         ::testing::Values(FreeingCase{"SessionEnds", Freeing::session_ends, 1},
                                           FreeingCase{"PauseEnds", Freeing::pause_ends, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// A pause keeps the waiting checks waiting even when a place frees; a check that finds a
// place free takes it, paused or not, so that the checks under way run to their end.
TEST(ExchangerSessions, HoldKeepsTheWaitingWaitingAndStopEndsTheWait) {
  ExchangerSessions sessions(limits(1, 1));
  auto first = open_sessions(sessions, 1);
  Waiter waiter(sessions);
  std::this_thread::sleep_for(kSettle);
  sessions.hold(true);
  first.clear();
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(waiter.placed());
  sessions.hold(false);
  EXPECT_TRUE(waiter.wait_placed());
  waiter.let_go();
  waiter.join();

  sessions.hold(true);
  auto free_place = sessions.acquire(kAddress, kPort, {});  // nobody waits: taken at once
  Waiter cancelled(sessions);
  std::this_thread::sleep_for(kSettle);
  cancelled.cancel();
  cancelled.join();
  EXPECT_TRUE(cancelled.cancelled());
  EXPECT_FALSE(cancelled.placed());
  EXPECT_EQ(sessions.figures(kAddress).open, 1u);
}

// Where a network drops the mail ports, each connection times out unseen by the exchanger:
// once one has, the port's connections hold no place until one is made, so that they do
// not wait for each other's time-outs; a connection that is made takes its place then.
TEST(ExchangerSessions, PortThatDidNotAnswerTakesNoPlaceUntilItConnects) {
  ExchangerSessions sessions(limits(2, 20));
  auto first = sessions.acquire(kAddress, kOtherPort, {});
  auto second = sessions.acquire(kAddress, kOtherPort, {});
  Waiter waiting(sessions, kOtherPort);  // the limit is reached: it waits
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(waiting.placed());
  first.unanswered();  // its connection timed out
  EXPECT_TRUE(waiting.wait_placed());
  first.release();
  second.release();
  std::vector<ExchangerSessions::Place> unplaced;
  for (int i = 0; i < 5; ++i) unplaced.push_back(sessions.acquire(kAddress, kOtherPort, {}));
  EXPECT_EQ(sessions.figures(kAddress).open, 0u);
  // One of them connects after all: it counts from now on, and the port's next
  // connections wait for places again.
  unplaced[0].connected();
  EXPECT_EQ(sessions.figures(kAddress).open, 1u);
  auto placed = sessions.acquire(kAddress, kOtherPort, {});
  EXPECT_EQ(sessions.figures(kAddress).open, 2u);
  Waiter again(sessions, kOtherPort);
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(again.placed());
  placed.release();
  EXPECT_TRUE(again.wait_placed());
  again.let_go();
  again.join();
  waiting.let_go();
  waiting.join();
}

TEST(ExchangerSessions, EmptyPlaceDoesNothing) {
  ExchangerSessions::Place place;
  place.connected();
  place.greeted();
  place.unanswered();
  place.quitting();
  EXPECT_FALSE(place.report(SessionEnd::busy));
  place.release();
  EXPECT_FALSE(static_cast<bool>(place));
}

// Many threads at a few exchangers, ending their sessions every way: the sessions open at
// an address never pass its limit as it stood, and every place comes back (run under
// ThreadSanitizer with the other core tests).
TEST(ExchangerSessions, ManyThreadsKeepEveryLimit) {
  constexpr int kThreads = 32;
  constexpr int kSessionsEach = 200;
  const std::vector<std::string> addresses = {"192.0.2.1", "192.0.2.2", "2001:db8::1"};
  const std::vector<SessionEnd> ends = {SessionEnd::completed,
                                        SessionEnd::completed,
                                        SessionEnd::completed,
                                        SessionEnd::busy,
                                        SessionEnd::closed_before_greeting,
                                        SessionEnd::closed_before_rcpt,
                                        SessionEnd::refused,
                                        SessionEnd::other};
  ExchangerSessions sessions(limits(5, 20));
  std::atomic<bool> over = false;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kSessionsEach; ++i) {
          const auto& address = addresses[static_cast<std::size_t>(random_uniform(0, 2.999))];
          auto place = sessions.acquire(address, kPort, {});
          const auto figures = sessions.figures(address);
          if (figures.open > 20) over = true;
          place.connected();
          if (i % 2 == 0) place.greeted();
          place.report(ends[static_cast<std::size_t>(i) % ends.size()]);
        }
      });
    }
  }
  EXPECT_FALSE(over);
  for (const auto& address : addresses) {
    const auto figures = sessions.figures(address);
    EXPECT_EQ(figures.open, 0u) << address;
    EXPECT_GE(figures.limit, 1u) << address;
    EXPECT_LE(figures.most_open, 20u) << address;
  }
}

}  // namespace

}  // namespace morvanta

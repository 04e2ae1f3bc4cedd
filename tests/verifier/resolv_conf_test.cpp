#include "verifier/resolv_conf.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {

void PrintTo(const ServerTry& entry, std::ostream* out) {
  *out << entry.server.host << ":" << entry.server.port << " " << entry.timeout.count() << " ms";
}

namespace {

using std::chrono::seconds;

// Loopback addresses only: nothing here is ever asked, but no test names another host.
const Endpoint kFirst{"127.0.0.1", 53};
const Endpoint kSecond{"127.0.0.2", 53};
const Endpoint kThird{"127.0.0.3", 53};

struct ScheduleCase {
  const char* label;
  std::string text;
  std::vector<ServerTry> schedule;
};

void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.label; }

class GlibcScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(GlibcScheduleTest, FromResolvConf) {
  EXPECT_EQ(glibc_schedule(parse_resolv_conf(GetParam().text)), GetParam().schedule);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlibcScheduleTest,
    ::testing::Values(
        // glibc's defaults: 5 s, 2 attempts; 127.0.0.1 when no nameserver is usable.
        ScheduleCase{"Empty", "", {{kFirst, seconds(5)}, {kFirst, seconds(5)}}},
        ScheduleCase{
            "OneServer", "nameserver 127.0.0.2\n", {{kSecond, seconds(5)}, {kSecond, seconds(5)}}},
        // Server i waits (timeout << i) / count, at least 1 s: 5, 10/3, 20/3.
        ScheduleCase{"ThreeServers",
                     "nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\n",
                     {{kFirst, seconds(5)},
                      {kSecond, seconds(3)},
                      {kThird, seconds(6)},
                      {kFirst, seconds(5)},
                      {kSecond, seconds(3)},
                      {kThird, seconds(6)}}},
        ScheduleCase{"TwoServersOneSecond",
                     "nameserver 127.0.0.1\nnameserver 127.0.0.2\noptions timeout:1 attempts:2\n",
                     {{kFirst, seconds(1)},
                      {kSecond, seconds(1)},
                      {kFirst, seconds(1)},
                      {kSecond, seconds(1)}}},
        ScheduleCase{"OnlyTheFirstThreeServers",
                     "nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\n"
                     "nameserver 127.0.0.4\noptions attempts:1\n",
                     {{kFirst, seconds(5)}, {kSecond, seconds(3)}, {kThird, seconds(6)}}},
        ScheduleCase{"CappedAtThirtySecondsAndFiveAttempts",
                     "nameserver 127.0.0.1\noptions timeout:31 attempts:6\n",
                     std::vector<ServerTry>(5, {kFirst, seconds(30)})},
        ScheduleCase{"ZeroTimeoutIsOneSecond",
                     "nameserver 127.0.0.1\nnameserver 127.0.0.2\noptions timeout:0 attempts:1\n",
                     {{kFirst, seconds(1)}, {kSecond, seconds(1)}}},
        ScheduleCase{"NegativeTimeoutIsOneSecond",
                     "nameserver 127.0.0.1\noptions timeout:-7 attempts:1\n",
                     {{kFirst, seconds(1)}}},
        ScheduleCase{"ZeroAttemptsAskNobody", "nameserver 127.0.0.1\noptions attempts:0\n", {}},
        ScheduleCase{"NegativeAttemptsAskNobody", "options attempts:-1\n", {}},
        // The last word wins; words glibc knows but that change no timing are ignored.
        ScheduleCase{"LaterOptionsWin",
                     "options timeout:3 attempts:4\noptions\trotate  timeout:2\tedns0\n"
                     "nameserver 127.0.0.1\noptions attempts:1\n",
                     {{kFirst, seconds(2)}}},
        // atoi: digits up to the first other character, nothing is 0.
        ScheduleCase{"NumbersReadLikeAtoi",
                     "nameserver 127.0.0.1\noptions timeout:2s attempts:1x\n",
                     {{kFirst, seconds(2)}}},
        ScheduleCase{"NoDigitsIsZero", "nameserver 127.0.0.1\noptions attempts:x\r\n", {}},
        ScheduleCase{"NumbersReadLikeAtoiWithCarriageReturn",
                     "nameserver 127.0.0.1\r\noptions timeout:3\r\n",
                     {{kFirst, seconds(3)}, {kFirst, seconds(3)}}},
        ScheduleCase{"HugeNumbersSaturate",
                     "nameserver 127.0.0.1\noptions timeout:99999999999999999999 attempts:1\n",
                     {{kFirst, seconds(30)}}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct NameserverCase {
  const char* label;
  std::string text;
  std::vector<Endpoint> nameservers;
};

void PrintTo(const NameserverCase& c, std::ostream* out) { *out << c.label; }

class NameserverLinesTest : public ::testing::TestWithParam<NameserverCase> {};

TEST_P(NameserverLinesTest, Read) {
  EXPECT_EQ(parse_resolv_conf(GetParam().text).nameservers, GetParam().nameservers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameserverLinesTest,
    ::testing::Values(
        NameserverCase{"WithPorts",
                       "nameserver 127.0.0.1:5353\nnameserver [::1]:5354\nnameserver ::1\n",
                       {{"127.0.0.1", 5353}, {"::1", 5354}, {"::1", 53}}},
        NameserverCase{"TabsAndTrailingWords",
                       "nameserver\t127.0.0.2  # the second\nnameserver 127.0.0.3\r\n",
                       {kSecond, kThird}},
        NameserverCase{"ZoneDropped", "nameserver ::1%lo\n", {{"::1", 53}}},
        // One address per line, as glibc reads it.
        NameserverCase{"OneAddressPerLine", "nameserver 127.0.0.2 127.0.0.3\n", {kSecond}},
        NameserverCase{"CommentsAndOtherKeywords",
                       "# nameserver 127.0.0.9\n; nameserver 127.0.0.8\n nameserver 127.0.0.7\n"
                       "nameservers 127.0.0.6\nsearch example.test\nnameserver 127.0.0.2\n",
                       {kSecond}},
        NameserverCase{"UnusableEntriesSkipped",
                       "nameserver localhost\nnameserver 127.0.0.1:0\nnameserver\n"
                       "nameserver 999.0.0.1\nnameserver 127.0.0.3\n",
                       {kThird}},
        NameserverCase{"NoneUsableMeansLoopback", "nameserver localhost\n", {kFirst}},
        // An unusable entry takes none of the three places.
        NameserverCase{"ThreeUsable",
                       "nameserver bad\nnameserver 127.0.0.1\nnameserver 127.0.0.2\n"
                       "nameserver 127.0.0.3\nnameserver 127.0.0.4\n",
                       {kFirst, kSecond, kThird}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(ResolverOptions, EnvironmentStyleWordsOverrideTheFile) {
  ResolverConfig config = parse_resolv_conf("options timeout:4 attempts:3\n");
  apply_resolver_options("attempts:1  ndots:2 timeout:2", config);
  EXPECT_EQ(config.timeout_s, 2);
  EXPECT_EQ(config.attempts, 1);
  apply_resolver_options("", config);
  EXPECT_EQ(config.timeout_s, 2);
}

}  // namespace

}  // namespace morvanta

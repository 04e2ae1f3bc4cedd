#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cli/cli_options.h"
#include "cli/verdict_output.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs morvanta-verify with the given arguments (shell-quoted by the caller); stdout only.
Outcome run_tool(const std::string& args) {
  const std::string command = std::string(MORVANTA_VERIFY_PATH) + " " + args + " 2>/dev/null";
  Outcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) outcome.out.append(buf.data(), n);
  const int raw = ::pclose(pipe);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return outcome;
}

TEST(ParseCli, MapsOptionsOntoTheSettings) {
  const CliOptions o = parse_cli({"--resolver",
                                  "127.0.0.1:5353",
                                  "--resolver",
                                  "[::1]:54",
                                  "--smtp-port",
                                  "2525",
                                  "--smtp-port",
                                  "25",
                                  "--dns-timeout-ms",
                                  "250",
                                  "--smtp-timeout-ms",
                                  "300",
                                  "--probe",
                                  "127.0.0.1:9053",
                                  "--from",
                                  "me@example.org",
                                  "--resolv-conf",
                                  "/tmp/r.conf",
                                  "--host",
                                  "mx.example.test=127.0.0.2",
                                  "--threads",
                                  "100",
                                  "--format",
                                  "csv",
                                  "--delay-ms",
                                  "0:5",
                                  "a@example.test"});
  ASSERT_EQ(o.settings.resolvers.size(), 2u);
  EXPECT_EQ(o.settings.resolvers[0], (Endpoint{"127.0.0.1", 5353}));
  EXPECT_EQ(o.settings.resolvers[1], (Endpoint{"::1", 54}));
  EXPECT_EQ(o.settings.smtp_ports, (std::vector<std::uint16_t>{2525, 25}));
  EXPECT_EQ(o.settings.dns_server_timeout.count(), 250);
  EXPECT_EQ(o.settings.dns_lifetime.count(), 250);
  EXPECT_EQ(o.settings.smtp_timeout.count(), 300);
  EXPECT_EQ(o.settings.probe, (Endpoint{"127.0.0.1", 9053}));
  EXPECT_EQ(o.settings.system_resolv_conf, "/tmp/r.conf");
  EXPECT_EQ(o.settings.exchanger_hosts.at("mx.example.test."),
            std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(o.settings.delay_max.count(), 5);
  EXPECT_EQ(o.from_email, "me@example.org");
  EXPECT_EQ(o.threads, 100);
  EXPECT_EQ(o.format, OutputFormat::csv);
  EXPECT_EQ(o.addresses, std::vector<std::string>{"a@example.test"});
}

TEST(ParseCli, DefaultsAreTheProgramsConstants) {
  const CliOptions o = parse_cli({"a@example.test"});
  EXPECT_EQ(o.settings.resolvers.size(), 7u);
  EXPECT_EQ(o.settings.smtp_ports, (std::vector<std::uint16_t>{25, 587, 465, 2525}));
  EXPECT_EQ(o.threads, 10);
  EXPECT_EQ(o.format, OutputFormat::jsonl);
}

TEST(ParseCli, RejectsBadArgumentsWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--threads", "0", "a@b.cc"},
      {"--threads", "101", "a@b.cc"},
      {"--threads", "ten", "a@b.cc"},
      {"--resolver", "127.0.0.1:99999", "a@b.cc"},
      {"--probe", "127.0.0.1", "a@b.cc"},
      {"--format", "xml", "a@b.cc"},
      {"--extract-only", "a@b.cc"},
      {"--file", "x.txt", "a@b.cc"},
      {"--bogus", "a@b.cc"},
      {"a@b.cc", "--smtp-port"},
  };
  for (const auto& args : bad) {
    try {
      parse_cli(args);
      ADD_FAILURE() << "accepted: " << ::testing::PrintToString(args);
    } catch (const UsageError& error) {
      EXPECT_FALSE(std::string(error.what()).empty());
    }
  }
}

TEST(VerdictOutput, EscapesJsonAndQuotesCsv) {
  const Verdict v{true, "Valid Domain (SMTP Error: a \"b\", c\\d)"};
  EXPECT_EQ(
      format_verdict(OutputFormat::jsonl, "x@y.zz", v),
      R"x({"email":"x@y.zz","status":true,"message":"Valid Domain (SMTP Error: a \"b\", c\\d)"})x");
  EXPECT_EQ(format_verdict(OutputFormat::csv, "x@y.zz", v),
            R"x(x@y.zz,true,"Valid Domain (SMTP Error: a ""b"", c\d)")x");
  EXPECT_EQ(format_verdict(OutputFormat::jsonl, "a\x01", Verdict{false, "x"}),
            R"({"email":"a\u0001","status":false,"message":"x"})");
  EXPECT_EQ(output_header(OutputFormat::csv), "email,status,message");
}

TEST(Tool, HelpAndBadArgumentsExitStatuses) {
  const Outcome help = run_tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: morvanta-verify"), std::string::npos);
  EXPECT_EQ(run_tool("--threads 0 a@b.cc").status, 2);
  EXPECT_EQ(run_tool("").status, 2);
}

TEST(Tool, ScreeningVerdictsInTheOrderGiven) {
  // Screening decides these without the network; the probe is never reached.
  const Outcome o = run_tool("--delay-ms 0:0 --probe 127.0.0.1:9 support@example.com nonsense");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "{\"email\":\"support@example.com\",\"status\":false,\"message\":\"Invalid "
            "(Role-based Address)\"}\n"
            "{\"email\":\"nonsense\",\"status\":false,\"message\":\"Invalid Syntax\"}\n");
}

}  // namespace

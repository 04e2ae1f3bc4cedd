#ifdef _WIN32
#include <process.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_options.h"
#include "cli/network_check.h"
#include "cli/verdict_output.h"
#include "morvanta/version.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/loopback_world.h"
#include "support/scratch_folder.h"
#include "support/smtp_server.h"
#include "support/socks5_proxy.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "utils/folder_cases.h"
#include "utils/folder_names.h"
#include "utils/pdf_maker.h"
#include "utils/unicode_text.h"

namespace morvanta {

namespace {

#ifdef _WIN32
// Why the tests that need a POSIX shell's tools or the kernel's limits skip on Windows.
constexpr const char* kNoPosixPipeTools = "the test runs GNU parallel, a POSIX shell tool";
constexpr const char* kNoPosixShell =
    "the arguments are made by a POSIX shell's printf, and the FIFO by mkfifo";
constexpr const char* kNoFolderStreams = "Windows opens no folder as a stream";
constexpr const char* kNoByteNames =
    "Windows names files in UTF-16: no file name there is bytes that are no UTF-8";
constexpr const char* kNoBrokenSinks =
    "the scenes (/dev/full, a closed descriptor 1, SIGPIPE) are set up with fork and exec";
constexpr const char* kNoSignals =
    "the test sends POSIX signals; a console control event is the Windows counterpart";
constexpr const char* kNoLimits =
    "Windows has no per-process file-size or descriptor limit (prlimit) to run the tool under";
#endif

// The path that the UTF-8 text names, on every system (a narrow string is taken in the
// ANSI code page on Windows).
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Returns the UTF-8 text of path.
std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The tool's messages on stderr end their lines as the system's text does; its output on
// stdout is bytes, the same on every system.
#ifdef _WIN32
const std::string kMessageEnd = "\r\n";
#else
const std::string kMessageEnd = "\n";
#endif

int this_process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The morvanta-verify under test: the one this build made, or the one that
// MORVANTA_VERIFY_UNDER_TEST names (the package tests point it at an installed copy).
std::string tool_path() {
  const char* other = std::getenv("MORVANTA_VERIFY_UNDER_TEST");
  std::string path = other != nullptr && *other != '\0' ? other : MORVANTA_VERIFY_PATH;
#ifdef _WIN32
  // cmd.exe takes a command's path with backslashes only.
  return std::filesystem::path(path).make_preferred().string();
#else
  return path;
#endif
}

std::string read_all(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#ifndef _WIN32
// Marks every descriptor of this process above the standard three close-on-exec, so that
// the commands a test runs start with those three only, as from a user's shell: the
// scripted servers' sockets (Asio opens them inheritable) and what the test runner leaves
// open would otherwise take places that a descriptor limit under test counts on.
void keep_descriptors_from_children() {
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > STDERR_FILENO && fd != ::dirfd(dir)) open.push_back(fd);
    }
    ::closedir(dir);
  }
  for (const int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}
#endif

// Runs a shell command line and collects its stdout, stderr and exit status.
Outcome run_shell(const std::string& command_line) {
  static int calls = 0;
  const std::string err_path = ::testing::TempDir() + "tool-" + std::to_string(this_process_id()) +
                               "-" + std::to_string(++calls) + ".err";
  Outcome outcome;
#ifdef _WIN32
  // cmd.exe runs the line, given in UTF-16 so that every name in it arrives whole; its
  // output is read as bytes, as a file would hold it.
  const std::filesystem::path command = utf8_path(command_line + " 2>" + err_path);
  FILE* pipe = ::_wpopen(command.c_str(), L"rb");
#else
  const std::string command = "{ " + command_line + "; } 2>" + err_path;
  keep_descriptors_from_children();
  FILE* pipe = ::popen(command.c_str(), "r");
#endif
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) outcome.out.append(buf.data(), n);
#ifdef _WIN32
  outcome.status = ::_pclose(pipe);
#else
  const int raw = ::pclose(pipe);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  outcome.err = read_all(err_path);
  std::remove(err_path.c_str());
  return outcome;
}

// Runs morvanta-verify with the given arguments (shell-quoted by the caller), after
// `prefix` (a command that runs it, such as prlimit).
Outcome run_tool(const std::string& args, const std::string& prefix = "") {
  return run_shell(prefix + tool_path() + " " + args);
}

// A fresh folder under the test's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() : path_(make_scratch_folder("morvanta-cli-", ::testing::TempDir())) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Returns the UTF-8 path of the entry `name` (UTF-8 too).
  [[nodiscard]] std::string file(const std::string& name) const {
    return utf8_text(path_ / utf8_path(name));
  }
  // Returns the names of the folder's entries, sorted.
  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
      names.push_back(utf8_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// The time of one resolver follows the lifetime unless it is given itself, in either order.
TEST(ParseCli, DnsTimesOfAResolverAndOfTheQuery) {
  struct Case {
    std::vector<std::string> args;
    std::chrono::milliseconds::rep server_ms;
    std::chrono::milliseconds::rep lifetime_ms;
  };
  const VerifierSettings built_in;
  const std::vector<Case> cases = {
      {{}, built_in.dns_server_timeout.count(), built_in.dns_lifetime.count()},
      {{"--dns-timeout-ms", "1000"}, 200, 1000},
      {{"--dns-timeout-ms", "3"}, 1, 3},
      {{"--dns-server-timeout-ms", "700", "--dns-timeout-ms", "1000"}, 700, 1000},
      {{"--dns-timeout-ms", "1000", "--dns-server-timeout-ms", "700"}, 700, 1000},
      {{"--dns-server-timeout-ms", "500"}, 500, built_in.dns_lifetime.count()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("a@example.test");
    const CliOptions o = parse_cli(args);
    EXPECT_EQ(o.settings.dns_server_timeout.count(), c.server_ms) << testing::PrintToString(args);
    EXPECT_EQ(o.settings.dns_lifetime.count(), c.lifetime_ms) << testing::PrintToString(args);
  }
  EXPECT_THROW(parse_cli({"--dns-server-timeout-ms", "0", "a@example.test"}), UsageError);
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
                                  "--smtp-budget-ms",
                                  "4000",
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
  EXPECT_EQ(o.settings.dns_server_timeout.count(), 50);  // a fifth, as built in
  EXPECT_EQ(o.settings.dns_lifetime.count(), 250);
  EXPECT_EQ(o.settings.smtp_timeout.count(), 300);
  EXPECT_EQ(o.settings.smtp_stage_budget, std::chrono::milliseconds(4000));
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

TEST(ParseCli, StandardStreamsOutputQuietAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string output;
    std::vector<std::string> addresses;
    bool extract_only = false;
    bool quiet = false;
    bool version = false;
  };
  const Case cases[] = {
      {{"-"}, "-", "", {}},
      {{"--file", "-", "--extract-only"}, "-", "", {}, true},
      {{"--output", "v.jsonl", "-q", "a@b.cc"}, "", "v.jsonl", {"a@b.cc"}, false, true},
      {{"--quiet", "--output", "-", "-"}, "-", "-", {}, false, true},
      {{"--version"}, "", "", {}, false, false, true},
      // A local part may begin with a hyphen: such an argument is an address.
      {{"-ann@b.cc", "\xC3\xA9@b.cc"}, "", "", {"-ann@b.cc", "\xC3\xA9@b.cc"}},
  };
  for (const Case& c : cases) {
    const CliOptions o = parse_cli(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.file, c.file) << label;
    EXPECT_EQ(o.output, c.output) << label;
    EXPECT_EQ(o.addresses, c.addresses) << label;
    EXPECT_EQ(o.extract_only, c.extract_only) << label;
    EXPECT_EQ(o.quiet, c.quiet) << label;
    EXPECT_EQ(o.version, c.version) << label;
  }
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
      {"-", "a@b.cc"},
      {"--output"},
      {"--output", "", "a@b.cc"},
      {"a@b.cc", "\xFF@b.cc"},   // not UTF-8: JSON could not carry it
      {"a@b.cc", "x@b.cc\xC3"},  // a character cut short
      {"\xED\xA0\x80@b.cc"},     // a surrogate
      // A control character would end the SMTP command early.
      {"--from", "a@b.test\r\nRSET", "a@b.cc"},
      {"--from", "a@b.test\n", "a@b.cc"},
      {"--helo", "x\r\nmail FROM:<a@b.test>", "a@b.cc"},
      {"--helo", std::string("x\0y", 3), "a@b.cc"},
      // Read as a file, not a folder.
      {"--resolv-conf", ::testing::TempDir(), "a@b.cc"},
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

// Limits under which no check can work end the tool at start with the reason, status 1,
// and no wait for a network that is not missing.
TEST(Tool, TinyLimitsEndTheToolAtStartWithTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLimits;
#else
  LoopbackWorld world(1);
  struct Case {
    std::string prefix;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"prlimit --nofile=6:6 -- ", "too few file descriptors"},
  };
#ifndef MORVANTA_SANITIZED
  // Too small for the threads of a run.
  cases.push_back({"prlimit --as=26214400 -- ", "cannot start the run"});
#endif
  for (const Case& c : cases) {
    const Outcome o = run_tool(world.cli_arguments() + " anna0@ok.test", c.prefix);
    EXPECT_EQ(o.status, 1) << c.prefix << o.err;
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("waiting"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
#endif
}

// Arguments that would put other text on the wire, or hold the tool up, are refused
// before any check: exit status 2, the reason on stderr, and no connection made.
TEST(Tool, RefusesUnsafeArgumentsBeforeAnyCheck) {
#ifdef _WIN32
  GTEST_SKIP() << kNoPosixShell;
#else
  LoopbackWorld world(1);
  ScratchFolder folder;
  const std::string fifo = folder.file("resolv.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string args;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"--from \"$(printf 'a@b.test\\r\\nRSET')\"", "--from holds a control character"},
      {"--helo \"$(printf 'x\\r\\nQUIT')\"", "--helo holds a control character"},
  };
  // A pipe there would hold up every fallback query, and once held the tool for ever.
  cases.push_back({"--resolv-conf " + fifo, "is not a regular file"});
  for (const Case& c : cases) {
    const Outcome o = run_tool(world.cli_arguments() + " " + c.args + " anna0@ok.test");
    EXPECT_EQ(o.status, 2) << c.args << ": " << o.err;
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_TRUE(world.accepting().connections().empty());
#endif
}

TEST(VerdictOutput, EscapesJsonAndQuotesCsv) {
  const Verdict v{VerdictKind::smtp_error, "Valid Domain (SMTP Error: a \"b\", c\\d)"};
  EXPECT_EQ(
      format_verdict(OutputFormat::jsonl, "x@y.zz", v),
      R"x({"email":"x@y.zz","status":true,"message":"Valid Domain (SMTP Error: a \"b\", c\\d)"})x");
  EXPECT_EQ(format_verdict(OutputFormat::csv, "x@y.zz", v),
            R"x(x@y.zz,true,"Valid Domain (SMTP Error: a ""b"", c\d)")x");
  EXPECT_EQ(format_verdict(OutputFormat::jsonl, "a\x01", Verdict{VerdictKind::check_error, "x"}),
            R"({"email":"a\u0001","status":false,"message":"x"})");
  EXPECT_EQ(output_header(OutputFormat::csv), "email,status,message");
}

// CSV fields stay exactly as they are for scripts; with spreadsheet cells, a field that a
// spreadsheet would run as a formula gets a leading apostrophe and quotes.
TEST(VerdictOutput, CsvForScriptsIsExactAndForSpreadsheetsIsText) {
  struct Case {
    const char* email;
    const char* exact;
    const char* spreadsheet;
  };
  const Case cases[] = {
      {"=cmd|' /C calc'!A0@ok.test", "=cmd|' /C calc'!A0@ok.test,false,x",
       "\"'=cmd|' /C calc'!A0@ok.test\",false,x"},
      {"@SUM(1+1)@ok.test", "@SUM(1+1)@ok.test,false,x", "\"'@SUM(1+1)@ok.test\",false,x"},
      {"+2+3@ok.test", "+2+3@ok.test,false,x", "\"'+2+3@ok.test\",false,x"},
      {"-1@ok.test", "-1@ok.test,false,x", "\"'-1@ok.test\",false,x"},
      {"anna@ok.test", "anna@ok.test,false,x", "anna@ok.test,false,x"},
  };
  for (const Case& c : cases) {
    const Verdict v{VerdictKind::check_error, "x"};
    EXPECT_EQ(format_verdict(OutputFormat::csv, c.email, v), c.exact);
    EXPECT_EQ(format_verdict(OutputFormat::csv, c.email, v, true), c.spreadsheet);
    CheckResult result;
    result.verdict = v;
    EXPECT_EQ(format_result(OutputFormat::csv, OutputColumns{false, false, true}, c.email, result),
              c.spreadsheet);
  }
  EXPECT_THROW(parse_cli({"--for-spreadsheet", "a@b.cc"}), UsageError);
  EXPECT_TRUE(parse_cli({"--format", "csv", "--for-spreadsheet", "a@b.cc"}).for_spreadsheet);
}

// Whatever bytes a message carries (a system's text in another encoding), the line is
// UTF-8 JSON; CSV records end in CR LF as RFC 4180 section 2 has it.
TEST(VerdictOutput, JsonStaysUtf8AndCsvRecordsEndInCrLf) {
  EXPECT_EQ(format_verdict(
                OutputFormat::jsonl, "a@b.cc",
                Verdict{VerdictKind::check_error, "bad \xFF\xC3 reply \xE2\x82\xAC \xED\xA0\x80."}),
            "{\"email\":\"a@b.cc\",\"status\":false,\"message\":\"bad  reply \xE2\x82\xAC .\"}");
  EXPECT_STREQ(line_ending(OutputFormat::csv), "\r\n");
  EXPECT_STREQ(line_ending(OutputFormat::jsonl), "\n");
  EXPECT_EQ(format_verdict(OutputFormat::csv, "a@b.cc",
                           Verdict{VerdictKind::check_error, "line\r\nbreak"}),
            "a@b.cc,false,\"line\r\nbreak\"");
}

TEST(Tool, HelpAndBadArgumentsExitStatuses) {
  const Outcome help = run_tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: morvanta-verify"), std::string::npos);
  EXPECT_EQ(run_tool("--threads 0 a@b.cc").status, 2);
  EXPECT_EQ(run_tool("").status, 2);
}

TEST(Tool, VersionIsTheProjects) {
  const Outcome o = run_tool("--version");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string("morvanta-verify ") + kMorvantaVersion + "\n");
  EXPECT_EQ(o.err, "");
}

// Screening decides these without the network; the probe is never reached. Without
// --quiet a summary follows on stderr, with it stderr stays empty.
TEST(Tool, QuietLeavesStandardErrorEmpty) {
  const std::string args =
      "--threads 1 --delay-ms 0:0 --probe 127.0.0.1:9 support@example.com nonsense";
  const Outcome loud = run_tool(args);
  const Outcome quiet = run_tool("--quiet " + args);
  EXPECT_EQ(loud.status, 0);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, loud.out);
  EXPECT_EQ(loud.err, "morvanta-verify: 2 checked, 0 valid, 2 invalid" + kMessageEnd);
  EXPECT_EQ(quiet.err, "");
}

TEST(Tool, ScreeningVerdictsInTheOrderGiven) {
  // Screening decides these without the network; the probe is never reached.
  const Outcome o =
      run_tool("--threads 1 --delay-ms 0:0 --probe 127.0.0.1:9 support@example.com nonsense");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "{\"email\":\"support@example.com\",\"status\":false,\"message\":\"Invalid "
            "(Role-based Address)\"}\n"
            "{\"email\":\"nonsense\",\"status\":false,\"message\":\"Invalid Syntax\"}\n");
}

// A verdict as the tool writes it: whether it accepts the address, and its message.
struct ToolVerdict {
  bool status = false;
  std::string message;

  friend bool operator==(const ToolVerdict&, const ToolVerdict&) = default;
  friend bool operator==(const ToolVerdict& shown, const Verdict& verdict) {
    return shown.status == verdict.valid() && shown.message == verdict.message;
  }
  friend void PrintTo(const ToolVerdict& shown, std::ostream* out) {
    *out << (shown.status ? "true " : "false ") << shown.message;
  }
};

// Reads JSON lines of the tool back into verdicts by address.
std::map<std::string, ToolVerdict> parse_jsonl(const std::string& out) {
  static const std::regex line(R"x(\{"email":"([^"]*)","status":(true|false),"message":"(.*)"\})x");
  std::map<std::string, ToolVerdict> verdicts;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << text;
    if (!m.empty()) verdicts[m[1]] = ToolVerdict{m[2] == "true", m[3]};
  }
  return verdicts;
}

std::string write_file(const std::string& name, const std::string& text) {
  // A folder of this process's own: the package tests run some of these tests at the same
  // time in other processes, with the same file names.
  static const ScratchFolder folder;
  std::string path = folder.file(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(Tool, VerifiesAnAddressAgainstLoopbackServers) {
  LoopbackWorld world(1);
  const Outcome o = run_tool(world.cli_arguments() + " anna0@ok.test");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\"email\":\"anna0@ok.test\",\"status\":true,\"message\":\"Valid\"}\n");
}

class ToolFileRun : public ::testing::TestWithParam<int> {};

// A file of a few hundred addresses in the middle of prose; every verdict kind, at 1, 10
// and 100 threads, each address exactly once with the verdict the verifier must give.
TEST_P(ToolFileRun, EveryAddressOnceWithItsVerdict) {
  // One dialogue at a time keeps the quick time-outs; ten or a hundred at once need the
  // generous ones (under Wine, on a loaded machine, replies came late at a hundred).
  LoopbackWorld world(
      300, GetParam() == 1 ? LoopbackWorld::Load::light : LoopbackWorld::Load::many_at_once);
  std::string text = "Contacts, exported:\n";
  for (const auto& [email, verdict] : world.cases()) text += "Name <" + email + ">, note.\n";
  text += world.cases().front().first + " again\n";
  const std::string path = write_file("tool-run-" + std::to_string(GetParam()) + ".txt", text);

  const Outcome o = run_tool(world.cli_arguments() + " --threads " + std::to_string(GetParam()) +
                             " --file " + path);
  EXPECT_EQ(o.status, 0);
  const auto verdicts = parse_jsonl(o.out);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), static_cast<long>(world.cases().size()));
  ASSERT_EQ(verdicts.size(), world.cases().size());
  for (const auto& [email, verdict] : world.cases())
    EXPECT_EQ(verdicts.at(email), verdict) << email;
}

INSTANTIATE_TEST_SUITE_P(Threads, ToolFileRun, ::testing::Values(1, 10, 100));

TEST(Tool, ExtractOnlyPrintsTheDistinctAddresses) {
  const std::string path = write_file("extract.csv",
                                      "email,name\nanna@example.test,Anna\nbob@example.test,Bob\n"
                                      "anna@example.test,Anna again\nANNA@example.test,caps\n");
  const Outcome o = run_tool("--extract-only --file " + path);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "anna@example.test\nbob@example.test\nANNA@example.test\n");
}

// A CSV saved as UTF-16 with its byte-order mark, as spreadsheet programs on Windows write
// it, gives its addresses like its UTF-8 twin.
TEST(Tool, ExtractOnlyReadsAUtf16FileByItsMark) {
  const std::string path =
      write_file("utf16.csv", "\xFF\xFE" + utf16("email,name\r\nanna@example.test,Anna\r\n"
                                                 "bob@example.test,B\xC3\xB6"
                                                 "b\r\n",
                                                 false));
  const Outcome o = run_tool("--extract-only --file " + path);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "anna@example.test\nbob@example.test\n");
}

// The program finds its PDF helper (here where the build put it) and reads every page.
TEST(Tool, ExtractOnlyReadsAPdfThroughItsHelper) {
  const std::string path =
      write_file("list.pdf", make_pdf({"Contact anna@example.test", "and bob@example.test."}));
  const Outcome o = run_tool("--extract-only --file " + path);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "anna@example.test\nbob@example.test\n");
}

class ToolStandardInput : public ::testing::TestWithParam<const char*> {};

// Standard input is read as a text file is: the same distinct addresses, in the same order.
TEST_P(ToolStandardInput, ExtractsWhatTheSameFileGives) {
  std::string text = "email,name\nanna@example.test,Anna\n\xFF bob@example.test,Bob\n";
  for (int i = 0; i < 2000; ++i) text += "p" + std::to_string(i % 1500) + "@example.test; ";
  const std::string path = write_file("stdin-extract.txt", text);
  const Outcome from_file = run_tool("--extract-only --file " + path);
  const Outcome from_stdin = run_tool(std::string("--extract-only ") + GetParam() + " < " + path);
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, from_file.out);
  EXPECT_EQ(std::count(from_stdin.out.begin(), from_stdin.out.end(), '\n'), 1502);
}

// As a filter at the end of a pipe: every address once, with the verifier's verdict. (The
// world's first 39 cases are the quick kinds, which is all that this test needs.)
TEST_P(ToolStandardInput, VerifiesEveryAddressOfAPipe) {
  LoopbackWorld world(39);
  std::string text;
  for (const auto& [email, verdict] : world.cases()) text += "To: " + email + "\n";
  const std::string path = write_file("stdin-run.txt", text + text);
#ifdef _WIN32
  const std::string cat = "type ";
#else
  const std::string cat = "cat ";
#endif
  const Outcome o =
      run_shell(cat + path + " | " + tool_path() + " " + world.cli_arguments() + " " + GetParam());
  EXPECT_EQ(o.status, 0) << o.err;
  const auto verdicts = parse_jsonl(o.out);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), static_cast<long>(world.cases().size()));
  ASSERT_EQ(verdicts.size(), world.cases().size());
  for (const auto& [email, verdict] : world.cases())
    EXPECT_EQ(verdicts.at(email), verdict) << email;
}

INSTANTIATE_TEST_SUITE_P(Spellings, ToolStandardInput, ::testing::Values("-", "--file -"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param) == "-" ? "Dash" : "FileDash";
                         });

// The sanitizers reserve far more address space than the tests' limits allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
constexpr const char* kSanitizerAddressSpace =
    "a sanitizer reserves more address space than the limit";

// A run of address characters far longer than an address can be, with addresses before
// and after it, in a file and on standard input (which cannot be read twice): the run is
// skipped and said so on stderr, the addresses around it are kept, exit 0.
class ToolOverlongRun : public ::testing::TestWithParam<const char*> {};

// The bytes of a text with such a run of `length` letters ending in "@ok.test".
std::string overlong_text(std::size_t length) {
  return "before@ok.test\n" + std::string(length, 'a') + "@ok.test\nafter@ok.test\n";
}

const std::string kSkippedOne =
    "morvanta-verify: skipped 1 overlong address: more than the 320 characters an address can "
    "have" +
    kMessageEnd;

// The run is longer than the undecided text the reader holds (and than the 16 MiB that
// standard input once allowed).
TEST_P(ToolOverlongRun, IsSkippedAndTheAddressesAroundItKept) {
  const std::string path = write_file("overlong.txt", overlong_text(std::size_t{20} << 20));
  const Outcome o = run_tool(std::string("--extract-only ") + GetParam() + path);
  EXPECT_EQ(o.status, 0) << o.err.substr(0, 200);
  // Not EXPECT_EQ: a failure would print the whole run.
  EXPECT_TRUE(o.out == "before@ok.test\nafter@ok.test\n") << o.out.substr(0, 100);
  EXPECT_EQ(o.err, kSkippedOne);
}

// Memory does not grow with the run: a run of 128 MiB goes through in an address space of
// 64 MiB, the tool and its libraries included.
TEST_P(ToolOverlongRun, NeedsNoMoreMemoryThanAShortOne) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLimits;
#endif
  if (kSanitized) GTEST_SKIP() << kSanitizerAddressSpace;
  const std::string path = write_file("overlong-big.txt", overlong_text(std::size_t{128} << 20));
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  const Outcome o = run_tool(std::string("--extract-only ") + GetParam() + path,
                             "prlimit --as=" + std::to_string(kLimit) + " -- ");
  EXPECT_EQ(o.status, 0) << o.err.substr(0, 200);
  // Not EXPECT_EQ: a failure would print the whole run.
  EXPECT_TRUE(o.out == "before@ok.test\nafter@ok.test\n") << o.out.substr(0, 100);
  EXPECT_EQ(o.err, kSkippedOne);
}

// The name of a test's input: "--file " or "- < ".
std::string input_name(const std::string& input) {
  return input == "--file " ? "File" : "StandardInput";
}

INSTANTIATE_TEST_SUITE_P(Inputs, ToolOverlongRun, ::testing::Values("--file ", "- < "),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return input_name(param_info.param);
                         });

// A hostile text: a line of tens of megabytes, `unit` repeated, between head and tail.
struct HostileText {
  const char* name;
  const char* head;
  const char* unit;
  const char* tail;
  const char* out;        // the addresses printed
  std::uint64_t skipped;  // the overlong ones said on stderr
};

// The repeated part is 48 MiB: with the tool, more than the address space it gets.
constexpr std::size_t kHostileSize = std::size_t{48} << 20;

std::string hostile_bytes(const HostileText& c) {
  const std::string unit = c.unit;
  std::string out = c.head;
  out.reserve(kHostileSize + 64);
  for (std::size_t n = 0; n + unit.size() <= kHostileSize; n += unit.size()) out += unit;
  return out + c.tail;
}

constexpr const char* kAround = "before@ok.test\nafter@ok.test\n";
const HostileText kHostileTexts[] = {
    // Nothing in the whole file splits it: the addresses are glued to the letters.
    {"NonAsciiLettersAndNoSeparatorAtAll", "before@ok.test", "\xC3\xA9", "after@ok.test", kAround,
     0},
    {"RunOfAts", "before@ok.test", "@", "after@ok.test", kAround, 0},
    {"LettersAndAtsInTurn", "before@ok.test\n", "a@", "\nafter@ok.test\n", kAround, 0},
    // A domain that never ends in a label of two letters: no match at all.
    {"DomainOfOneLetterLabels", "before@ok.test\nx@", "a.", "a\nafter@ok.test\n", kAround, 0},
    // A short address that only the end of the run of digits after it settles.
    {"DigitsAfterAnAddress", "before@ok.test\nx@a.bc", "7", "\nafter@ok.test\n",
     "before@ok.test\nx@a.bc\nafter@ok.test\n", 0},
    // Ill-formed bytes are dropped: what is left is one run of letters before the "@".
    {"LettersBetweenIllFormedBytes", "before@ok.test\n", "a\xFF", "@ok.test\nafter@ok.test\n",
     kAround, 1},
};

class ToolHostileText : public ::testing::TestWithParam<std::tuple<std::size_t, const char*>> {};

// Each shape goes through in an address space smaller than itself, from a file and from
// standard input, and gives the addresses around it.
TEST_P(ToolHostileText, GivesTheAddressesAroundItInBoundedMemory) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLimits;
#endif
  if (kSanitized) GTEST_SKIP() << kSanitizerAddressSpace;
  const HostileText& c = kHostileTexts[std::get<0>(GetParam())];
  const std::string path = write_file(std::string("hostile-") + c.name + ".txt", hostile_bytes(c));
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  const Outcome o = run_tool(std::string("--extract-only ") + std::get<1>(GetParam()) + path,
                             "prlimit --as=" + std::to_string(kLimit) + " -- ");
  std::filesystem::remove(utf8_path(path));
  EXPECT_EQ(o.status, 0) << o.err.substr(0, 200);
  EXPECT_TRUE(o.out == c.out) << o.out.substr(0, 200);  // not EXPECT_EQ: it could be huge
  if (c.skipped == 0)
    EXPECT_EQ(o.err, "");
  else
    EXPECT_EQ(o.err, kSkippedOne);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ToolHostileText,
    ::testing::Combine(::testing::Range(std::size_t{0}, std::size(kHostileTexts)),
                       ::testing::Values("--file ", "- < ")),
    [](const ::testing::TestParamInfo<std::tuple<std::size_t, const char*>>& param_info) {
      return std::string(kHostileTexts[std::get<0>(param_info.param)].name) +
             input_name(std::get<1>(param_info.param));
    });

TEST(Tool, UnreadableStandardInputExitsOneWithTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << kNoFolderStreams;
#endif
  const Outcome o = run_tool("- < " + ::testing::TempDir());  // a folder opens, but gives no text
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error reading standard input: Is a directory\n");
}

// A list split over two jobs of GNU parallel, each running the tool as a filter on its
// share of the lines: the merged output holds every address exactly once.
TEST(Tool, GnuParallelSplitsAListOverTwoJobs) {
#ifdef _WIN32
  GTEST_SKIP() << kNoPosixPipeTools;
#endif
  LoopbackWorld world(39);  // the quick kinds: the test is about the split
  std::string text;
  for (const auto& [email, verdict] : world.cases())
    text += "Name <" + email + ">, again " + email + "\n";
  const std::string path = write_file("parallel-list.txt", text);
  const Outcome o = run_shell(tool_path() + " --extract-only --file " + path +
                              " | parallel --will-cite -j2 --pipe --block 200 " + tool_path() +
                              " " + world.cli_arguments() + " -");
  EXPECT_EQ(o.status, 0) << o.err;
  const auto verdicts = parse_jsonl(o.out);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), static_cast<long>(world.cases().size()));
  ASSERT_EQ(verdicts.size(), world.cases().size());
  for (const auto& [email, verdict] : world.cases())
    EXPECT_EQ(verdicts.at(email), verdict) << email;
  // More than one job ran: each prints its own summary.
  EXPECT_GE(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
}

// Returns text quoted for the shell, as one word whatever its bytes (text holds no quote).
std::string quoted(const std::string& text) {
#ifdef _WIN32
  return "\"" + text + "\"";
#else
  return "'" + text + "'";
#endif
}

class ToolAnyFolder : public ::testing::TestWithParam<FolderCase> {};

// --file and --output name files in a folder of any name: the addresses of a text, CSV or
// PDF file there go to a file there.
TEST_P(ToolAnyFolder, ReadsAndWritesFilesThere) {
  const FolderCase& c = GetParam();
#ifdef _WIN32
  if (c.folder == kNonUtf8FolderName) GTEST_SKIP() << kNoByteNames;
#endif
  ScratchFolder scratch;
  const std::string folder = scratch.file(c.folder);
  std::filesystem::create_directory(utf8_path(folder));
  std::ofstream(utf8_path(folder + "/" + c.file_name), std::ios::binary) << c.content;
  const Outcome o = run_tool("--extract-only --file " + quoted(folder + "/" + c.file_name) +
                             " --output " + quoted(folder + "/out.txt"));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(read_all(folder + "/out.txt"), "ann@x.org\nbob@y.com\n");
}

INSTANTIATE_TEST_SUITE_P(Folders, ToolAnyFolder, ::testing::ValuesIn(folder_cases()),
                         [](const ::testing::TestParamInfo<FolderCase>& param_info) {
                           return param_info.param.name;
                         });

// A path that is no UTF-8 shows readably on stderr, its bytes escaped, so that the lines
// stay UTF-8 text: the file that cannot be read, the output that is refused.
TEST(Tool, MessagesShowAnyPathReadably) {
#ifdef _WIN32
  GTEST_SKIP() << kNoByteNames;
#endif
  ScratchFolder scratch;
  const std::string folder = scratch.file(kNonUtf8FolderName);
  std::filesystem::create_directories(folder + "/taken.txt");
  const std::string shown = scratch.file(kNonUtf8FolderShown);
  const Outcome missing = run_tool("--file " + quoted(folder + "/gone.txt"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error reading file " + shown + "/gone.txt: No such file or directory\n");
  const Outcome refused = run_tool("--threads 1 --delay-ms 0:0 --probe 127.0.0.1:9 --output " +
                                   quoted(folder + "/taken.txt") + " support@example.com");
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err,
            "morvanta-verify: cannot replace " + shown + "/taken.txt: it is a folder\n");
}

// The tool's own error lines never mix with the verdicts or addresses on stdout.
TEST(Tool, UnreadableFileExitsOneWithTheReasonOnStderr) {
  const std::string path = ::testing::TempDir() + "no-such-file.txt";
  const Outcome o = run_tool("--file " + path);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("Error reading file " + path + ": ", 0), 0u) << o.err;
  const Outcome docx = run_tool("--extract-only --file " + write_file("list.docx", "a@b.cc"));
  EXPECT_EQ(docx.status, 1);
  EXPECT_EQ(docx.out, "");
  EXPECT_NE(docx.err.find("Error reading file "), std::string::npos) << docx.err;
}

// Where the tool's standard output leads in a run whose output cannot be delivered.
enum class BrokenSink {
  full_device,       // /dev/full: every write fails with ENOSPC, as on a full disk
  closed,            // started without a descriptor 1
  reader_gone,       // a pipe whose reader closed it before the first write
  reader_gone_later  // a pipe whose reader goes away after its first read
};

// Starts morvanta-verify with stdout on `sink`, SIGPIPE at its default action as a shell
// would leave it, and collects its stderr and exit status (-1 when a signal ended it).
#ifndef _WIN32
Outcome run_with_broken_stdout(const std::string& args, BrokenSink sink) {
  const std::string command = "exec " + tool_path() + " " + args;
  Outcome outcome;
  int err[2];
  int out[2];
  if (::pipe(err) != 0) return outcome;
  if (::pipe(out) != 0) return outcome;
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) return outcome;
  const pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(err[1], 2);
    if (sink == BrokenSink::full_device) ::dup2(full, 1);
    if (sink == BrokenSink::closed) ::close(1);
    if (sink == BrokenSink::reader_gone || sink == BrokenSink::reader_gone_later) ::dup2(out[1], 1);
    for (const int fd : {err[0], err[1], out[0], out[1], full}) ::close(fd);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (const int fd : {err[1], out[1], full}) ::close(fd);
  char buf[4096];
  if (sink == BrokenSink::reader_gone_later && ::read(out[0], buf, sizeof buf) <= 0)
    ADD_FAILURE() << "nothing came through the pipe";
  ::close(out[0]);
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
    outcome.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}
#endif

enum class ToolMode { verify, extract_only, help };

struct BrokenOutputCase {
  const char* name;
  ToolMode mode;
  BrokenSink sink;
  std::string reason;  // the system's text for the failed write
};

void PrintTo(const BrokenOutputCase& c, std::ostream* os) { *os << c.name; }

class ToolBrokenOutput : public ::testing::TestWithParam<BrokenOutputCase> {};

// Output that cannot be delivered is never reported as success: the first failed write
// ends the run as Stop does, stderr says why, and the exit status is 3.
TEST_P(ToolBrokenOutput, EndsWithStatusThreeAndTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << kNoBrokenSinks;
#else
  const BrokenOutputCase& c = GetParam();
  LoopbackWorld world(1);
  std::string args;
  if (c.mode == ToolMode::verify) {
    // One thread and a second before each check: the first verdict is the first write, and
    // it fails while the next check waits out its delay; Stop keeps the rest from starting.
    args = world.cli_arguments() + " --threads 1 --delay-ms 1000:1000 anna0@ok.test";
    for (int i = 1; i < 5; ++i) args += " anna" + std::to_string(i) + "@ok.test";
  } else if (c.mode == ToolMode::extract_only) {
    // Far more than a pipe holds, so that a reader that leaves after one read is noticed.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "person" + std::to_string(i) + "@example.test\n";
    args = "--extract-only --file " + write_file(std::string("broken-") + c.name + ".txt", text);
  } else {
    args = "--help";
  }
  const Outcome o = run_with_broken_stdout(args, c.sink);
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.err.find("morvanta-verify: cannot write to standard output: " + c.reason),
            std::string::npos)
      << o.err;
  if (c.mode == ToolMode::verify) {
    EXPECT_NE(o.err.find(" not checked"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" not written"), std::string::npos) << o.err;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolBrokenOutput,
    ::testing::Values(BrokenOutputCase{"VerifyFullDevice", ToolMode::verify,
                                       BrokenSink::full_device, "No space left on device"},
                      BrokenOutputCase{"VerifyClosed", ToolMode::verify, BrokenSink::closed,
                                       "Bad file descriptor"},
                      BrokenOutputCase{"VerifyReaderGone", ToolMode::verify,
                                       BrokenSink::reader_gone, "Broken pipe"},
                      BrokenOutputCase{"ExtractFullDevice", ToolMode::extract_only,
                                       BrokenSink::full_device, "No space left on device"},
                      BrokenOutputCase{"ExtractClosed", ToolMode::extract_only, BrokenSink::closed,
                                       "Bad file descriptor"},
                      BrokenOutputCase{"ExtractReaderGone", ToolMode::extract_only,
                                       BrokenSink::reader_gone, "Broken pipe"},
                      BrokenOutputCase{"ExtractReaderGoneLater", ToolMode::extract_only,
                                       BrokenSink::reader_gone_later, "Broken pipe"},
                      BrokenOutputCase{"HelpFullDevice", ToolMode::help, BrokenSink::full_device,
                                       "No space left on device"}),
    [](const ::testing::TestParamInfo<BrokenOutputCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct Interrupted {
  int status = -1;
  std::string out;
  std::string err;
};

// A signal to send once `ready` holds for the tool's stderr so far (waiting at most 20 s)
// and `delay` more has passed.
#ifdef _WIN32
constexpr int kInterrupt = 2;   // SIGINT's number, the same there
constexpr int kTerminate = 15;  // SIGTERM's
constexpr int kHangup = 1;      // SIGHUP's on POSIX; Windows has none
#else
constexpr int kInterrupt = SIGINT;
constexpr int kTerminate = SIGTERM;
constexpr int kHangup = SIGHUP;
#endif

struct SignalStep {
  int signal = kInterrupt;
  std::function<bool(const std::string& err)> ready;
  std::chrono::milliseconds delay{0};
};

#ifndef _WIN32
// Starts morvanta-verify, sends it the signals of `steps` in turn, and collects what it
// printed.
Interrupted run_and_signal(const std::string& args, const std::vector<SignalStep>& steps) {
  const std::string err_path =
      ::testing::TempDir() + "interrupt-" + std::to_string(this_process_id()) + ".err";
  const std::string command = "exec " + tool_path() + " " + args + " 2>" + err_path;
  Interrupted result;
  int out[2];
  if (::pipe(out) != 0) return result;
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  for (const SignalStep& step : steps) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!step.ready(read_all(err_path)) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(step.delay);
    ::kill(pid, step.signal);
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    result.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = read_all(err_path);
  std::remove(err_path.c_str());
  return result;
}
#else
Interrupted run_and_signal(const std::string&, const std::vector<SignalStep>&) { return {}; }
#endif

// Starts morvanta-verify, sends it one SIGINT once its stderr holds `wait_for` (at most
// 20 s) and `delay` more has passed, and collects what it printed.
Interrupted run_and_interrupt(const std::string& args, std::chrono::milliseconds delay,
                              const std::string& wait_for = "") {
  return run_and_signal(args, {SignalStep{kInterrupt,
                                          [wait_for](const std::string& err) {
                                            return err.find(wait_for) != std::string::npos;
                                          },
                                          delay}});
}

// Ctrl-C acts as Stop: the check under way finishes and is printed, nothing else starts.
TEST(Tool, InterruptStopsTheRunAfterTheChecksUnderWay) {
#ifdef _WIN32
  GTEST_SKIP() << kNoSignals;
#endif
  LoopbackWorld world(1);
  std::string args = world.cli_arguments() + " --threads 1";
  for (int i = 0; i < 20; ++i) args += " slow" + std::to_string(i) + "@silent.test";
  const Interrupted r = run_and_interrupt(args, std::chrono::milliseconds(900));
  EXPECT_EQ(r.status, 130);
  // Each slow check takes its sweeps' time-outs (about 1.8 s): the one under way at the
  // interrupt is printed, and no other check began.
  const auto verdicts = parse_jsonl(r.out);
  EXPECT_EQ(verdicts.size(), 1u) << r.out;
  for (const auto& [email, verdict] : verdicts)
    EXPECT_EQ(verdict, (Verdict{VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}));
  EXPECT_NE(r.err.find("19 not checked"), std::string::npos) << r.err;
}

// Offline, the tool says once that it waits; Ctrl-C then ends the waiting checks at once.
TEST(Tool, OfflineSaysItWaitsAndInterruptEndsTheWait) {
#ifdef _WIN32
  GTEST_SKIP() << kNoSignals;
#endif
  LoopbackWorld world(1);
  world.probe().set_up(false);
  const std::string waiting = "no network connection; waiting for it to return";
  const Interrupted r = run_and_interrupt(world.cli_arguments() + " anna0@ok.test gone1@ok.test",
                                          std::chrono::milliseconds(200), waiting);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "");
  const auto first = r.err.find(waiting);
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(waiting, first + 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 not checked"), std::string::npos) << r.err;
}

// Returns whether text is whole JSON lines of verdicts, each address once; the count of
// lines goes to `lines`.
::testing::AssertionResult whole_verdict_lines(const std::string& text, std::size_t& lines) {
  lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n')
    return ::testing::AssertionFailure() << "torn: " << text;
  const auto verdicts = parse_jsonl(text);
  if (verdicts.size() != lines) return ::testing::AssertionFailure() << "repeats: " << text;
  return ::testing::AssertionSuccess();
}

// How a run with --output ends.
struct OutputEndCase {
  const char* name;
  std::vector<int> signals;  // sent once the file being written holds the fast verdicts
  int status;
  bool all_checked;
};

void PrintTo(const OutputEndCase& c, std::ostream* os) { *os << c.name; }

class ToolOutputFile : public ::testing::TestWithParam<OutputEndCase> {};

// The previous file stays until the run ends, however it ends; then the file holds every
// verdict written, in whole lines, and nothing goes to stdout or stays behind.
TEST_P(ToolOutputFile, ReplacesTheFileWithEveryVerdictWritten) {
  const OutputEndCase& c = GetParam();
#ifdef _WIN32
  if (!c.signals.empty()) GTEST_SKIP() << kNoSignals;
#endif
  LoopbackWorld world(1);
  ScratchFolder folder;
  const std::string path = folder.file("verdicts.jsonl");
  std::ofstream(path, std::ios::binary) << "old\n";
  constexpr int kFast = 5;
  std::string args = world.cli_arguments() + " --threads 2 --output " + path;
  for (int i = 0; i < kFast; ++i) args += " anna" + std::to_string(i) + "@ok.test";
  // Checks that wait out the exchanger's silence, so that the signals come mid-run.
  if (!c.signals.empty())
    for (int i = 0; i < 10; ++i) args += " slow" + std::to_string(i) + "@silent.test";

  bool old_file_kept = true;
  const auto fast_ones_written = [&](const std::string&) {
    old_file_kept = old_file_kept && read_all(path) == "old\n";
    for (const std::string& name : folder.entries()) {
      if (name == "verdicts.jsonl") continue;
      const std::string text = read_all(folder.file(name));
      if (std::count(text.begin(), text.end(), '\n') >= kFast) return true;
    }
    return false;
  };
  std::vector<SignalStep> steps;
  for (const int signal : c.signals) {
    // A second signal only once the first was taken.
    if (steps.empty())
      steps.push_back({signal, fast_ones_written});
    else
      steps.push_back({signal, [](const std::string& err) {
                         return err.find("stopping;") != std::string::npos;
                       }});
  }
  const Interrupted r = c.signals.empty() ? [&] {
    const Outcome o = run_tool(args);
    return Interrupted{o.status, o.out, o.err};
  }()
                                          : run_and_signal(args, steps);

  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(old_file_kept);
  EXPECT_EQ(r.out, "");
  const std::string text = read_all(path);
  std::size_t lines = 0;
  EXPECT_TRUE(whole_verdict_lines(text, lines));
  const auto verdicts = parse_jsonl(text);
  for (int i = 0; i < kFast; ++i)
    EXPECT_EQ(verdicts.count("anna" + std::to_string(i) + "@ok.test"), 1u) << text;
  EXPECT_EQ(r.err.find(" not checked") == std::string::npos, c.all_checked) << r.err;
  EXPECT_EQ(r.err.find("not written"), std::string::npos) << r.err;
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"verdicts.jsonl"});
}

INSTANTIATE_TEST_SUITE_P(Ends, ToolOutputFile,
                         ::testing::Values(OutputEndCase{"Completed", {}, 0, true},
                                           OutputEndCase{"CtrlC", {kInterrupt}, 130, false},
                                           OutputEndCase{
                                               "CtrlCTwice", {kInterrupt, kInterrupt}, 130, false},
                                           OutputEndCase{"Terminated", {kTerminate}, 143, false},
                                           // A closed terminal or a dropped ssh session.
                                           OutputEndCase{"HungUp", {kHangup}, 129, false}),
                         [](const ::testing::TestParamInfo<OutputEndCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The signals that should end a run at once while a reader holds standard output open
// and never reads, so that every write of the tool blocks.
struct UnreadOutputCase {
  const char* name;
  std::vector<int> signals;
  int status;
};

void PrintTo(const UnreadOutputCase& c, std::ostream* os) { *os << c.name; }

class ToolUnreadOutput : public ::testing::TestWithParam<UnreadOutputCase> {};

#ifndef _WIN32
// Returns the bytes waiting in the pipe behind `fd`.
int bytes_waiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}
#endif

// Screening decides every address, so the run outpaces the pipe at once; the signals
// come once the pipe is full. The tool ends promptly (a wait that the old tool never
// ended), and the pipe holds whole lines only.
TEST_P(ToolUnreadOutput, SignalEndsTheToolAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << kNoSignals;
#else
  const UnreadOutputCase& c = GetParam();
  ScratchFolder folder;
  std::string text;
  constexpr int kAddresses = 200000;
  for (int i = 0; i < kAddresses; ++i) text += "support@example" + std::to_string(i) + ".com\n";
  const std::string list = folder.file("list.txt");
  std::ofstream(list, std::ios::binary) << text;
  const std::string fifo = folder.file("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader: open for as long as the test runs, read only once the tool has ended.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string err_path = folder.file("err.txt");
  const std::string command = "exec " + tool_path() +
                              " --threads 8 --delay-ms 0:0 --probe 127.0.0.1:9 --file " + list +
                              " >" + fifo + " 2>" + err_path;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Full: the bytes waiting stop growing.
  int waiting = -1;
  for (int same = 0, i = 0; same < 10 && i < 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = bytes_waiting(reader);
    same = now > 0 && now == waiting ? same + 1 : 0;
    waiting = now;
  }
  EXPECT_GT(waiting, 0) << read_all(err_path);
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    // A second Ctrl-C only once the first was taken.
    for (int tries = 0; i > 0 && tries < 500; ++tries) {
      if (read_all(err_path).find("stopping;") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, c.signals[i]);
  }
  int status = 0;
  bool ended = false;
  for (int tries = 0; tries < 500 && !ended; ++tries) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "still running 5 s after the last signal";
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(reader);
  std::size_t lines = 0;
  EXPECT_TRUE(whole_verdict_lines(out, lines));
  EXPECT_GT(lines, 0u);
  const std::string err = read_all(err_path);
  EXPECT_NE(err.find(" not written"), std::string::npos) << err;
#endif
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolUnreadOutput,
                         ::testing::Values(UnreadOutputCase{"Terminated", {kTerminate}, 143},
                                           UnreadOutputCase{"HungUp", {kHangup}, 129},
                                           UnreadOutputCase{
                                               "CtrlCTwice", {kInterrupt, kInterrupt}, 130}),
                         [](const ::testing::TestParamInfo<UnreadOutputCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A target that is one of the tool's own descriptors is the caller's: written through at
// its offset, after what the caller wrote there, never replaced by a new file.
TEST(Tool, OutputToItsOwnDescriptorIsWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << kNoPosixShell;
#else
  ScratchFolder folder;
  const std::string log = folder.file("run.log");
  const std::string link = folder.file("out-link");
  ASSERT_EQ(::symlink("/dev/stdout", link.c_str()), 0);
  for (const std::string& target :
       std::vector<std::string>{"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", link}) {
    std::string before;
    for (int i = 0; i < 1000; ++i) before += "line " + std::to_string(i) + "\n";
    std::ofstream(log, std::ios::binary) << before;
    const Outcome o = run_shell("{ echo before; " + tool_path() +
                                " --threads 1 --delay-ms 0:0 --probe 127.0.0.1:9 --output " +
                                target + " support@example.com; echo after; } >>" + log + " 2>&1");
    EXPECT_EQ(o.status, 0) << target;
    EXPECT_EQ(read_all(log),
              before + "before\n" +
                  "{\"email\":\"support@example.com\",\"status\":false,\"message\":\"Invalid "
                  "(Role-based Address)\"}\n" +
                  "morvanta-verify: 1 checked, 0 valid, 1 invalid\nafter\n")
        << target;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"out-link", "run.log"}));
  }
#endif
}

// What each ending of a run with --output leaves, for each kind of target, as the README
// says: the target is touched only when the run ends by itself or by Ctrl-C, SIGTERM or
// SIGHUP; SIGKILL and a full disk leave it as it was, with the verdicts so far in the
// partial file; a descriptor of the caller's is written through, never replaced.
enum class TargetKind { regular, hard_linked, unwritable_folder, descriptor };
enum class Ending { completed, ctrl_c_twice, terminated, hung_up, killed, disk_full };

struct EndingCase {
  TargetKind kind;
  Ending ending;
};

std::string ending_case_name(const ::testing::TestParamInfo<EndingCase>& info) {
  static const char* const kinds[] = {"Regular", "HardLinked", "UnwritableFolder", "Descriptor"};
  static const char* const endings[] = {"Completed", "CtrlCTwice", "Terminated",
                                        "HungUp",    "Killed",     "DiskFull"};
  return std::string(kinds[static_cast<int>(info.param.kind)]) +
         endings[static_cast<int>(info.param.ending)];
}

class ToolEndings : public ::testing::TestWithParam<EndingCase> {};

#ifndef _WIN32
constexpr uid_t kNobody = 65534;

// Returns the number of whole lines of `text`.
std::size_t whole_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Returns the text of the one file in `folder` whose name starts with `prefix`, or an empty
// text when there is none.
std::string file_starting(const std::string& folder, const std::string& prefix) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    if (entry.path().filename().string().starts_with(prefix))
      return read_all(entry.path().string());
  return {};
}
#endif

TEST_P(ToolEndings, LeaveWhatTheReadmeSays) {
#ifdef _WIN32
  GTEST_SKIP() << kNoSignals;
#else
  const EndingCase c = GetParam();
  const bool root = ::geteuid() == 0;
  // As root a folder's permissions stop nothing: the tool runs as nobody there.
  const bool as_nobody = c.kind == TargetKind::unwritable_folder && root;
  LoopbackWorld world(1);
  ScratchFolder folder;
  const std::string scratch = folder.file("");
  ::chmod(scratch.c_str(), 0755);
  const std::string tmp = folder.file("tmp");
  ::mkdir(tmp.c_str(), 01777);
  ::chmod(tmp.c_str(), 01777);
  std::string dir = scratch;
  if (c.kind == TargetKind::unwritable_folder) {
    dir = folder.file("locked");
    ::mkdir(dir.c_str(), 0755);
  }
  const std::string target = dir + "/verdicts.jsonl";
  const std::string old = "old line\n";
  std::ofstream(target, std::ios::binary) << old;
  if (c.kind == TargetKind::hard_linked) ::link(target.c_str(), (scratch + "/other.jsonl").c_str());
  if (c.kind == TargetKind::unwritable_folder) {
    if (as_nobody) {
      ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    ::chmod(dir.c_str(), 0555);
  }
  // Where the verdicts gather until the end.
  const auto partial = [&]() -> std::string {
    if (c.kind == TargetKind::descriptor) return read_all(target).substr(old.size());
    if (c.kind == TargetKind::unwritable_folder) {
      const std::string own =
          tmp + "/morvanta-" + std::to_string(as_nobody ? kNobody : ::geteuid());
      return file_starting(own, ".morvanta-");
    }
    return read_all(dir + "/.verdicts.jsonl.morvanta-partial");
  };

  constexpr int kFast = 5;
  std::string args = world.cli_arguments() + " --threads 2";
  args += c.kind == TargetKind::descriptor ? " --output /dev/fd/3" : " --output " + target;
  const int fast = c.ending == Ending::disk_full ? 200 : kFast;
  for (int i = 0; i < fast; ++i) args += " anna" + std::to_string(i) + "@ok.test";
  const bool signalled = c.ending != Ending::completed && c.ending != Ending::disk_full;
  if (signalled)
    for (int i = 0; i < 10; ++i) args += " slow" + std::to_string(i) + "@silent.test";
  std::string command = "exec ";
  if (c.ending == Ending::disk_full) command = "trap '' XFSZ; exec prlimit --fsize=4096 -- ";
  if (as_nobody)
    command += "setpriv --reuid=" + std::to_string(kNobody) +
               " --regid=" + std::to_string(kNobody) + " --clear-groups -- ";
  const std::string err_path = folder.file("err.txt");
  command += "env TMPDIR=" + tmp + " " + tool_path() + " " + args;
  if (c.kind == TargetKind::descriptor) command += " 3>>" + target;
  command += " >/dev/null 2>" + err_path;

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (signalled) {
    for (int i = 0; i < 2000 && whole_lines(partial()) < kFast; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int signal_number = c.ending == Ending::ctrl_c_twice ? kInterrupt
                              : c.ending == Ending::terminated ? kTerminate
                              : c.ending == Ending::hung_up    ? kHangup
                                                               : SIGKILL;
    ::kill(pid, signal_number);
    if (c.ending == Ending::ctrl_c_twice) {
      for (int i = 0; i < 2000 && read_all(err_path).find("stopping;") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::kill(pid, kInterrupt);
    }
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  const std::string err = read_all(err_path);
  const std::string text = read_all(target);
  const std::string left = partial();
  if (c.kind == TargetKind::unwritable_folder) ::chmod(dir.c_str(), 0755);

  const int expected_status = c.ending == Ending::completed      ? 0
                              : c.ending == Ending::ctrl_c_twice ? 130
                              : c.ending == Ending::terminated   ? 143
                              : c.ending == Ending::hung_up      ? 129
                              : c.ending == Ending::killed       ? 128 + SIGKILL
                                                                 : 3;
  EXPECT_EQ(status, expected_status) << err;
  std::size_t lines = 0;
  if (c.kind == TargetKind::descriptor) {
    // Written through, after what the caller's file held; never replaced.
    ASSERT_TRUE(text.starts_with(old)) << text;
    const std::string added = text.substr(old.size());
    if (c.ending == Ending::disk_full) {
      // A line that did not fit may stay cut short: the caller's file is the caller's.
      EXPECT_GT(whole_lines(added), 0u);
    } else {
      EXPECT_TRUE(whole_verdict_lines(added, lines)) << added;
      EXPECT_GE(lines, static_cast<std::size_t>(kFast));
    }
    return;
  }
  const bool replaced = c.ending != Ending::killed && c.ending != Ending::disk_full;
  if (replaced) {
    EXPECT_TRUE(whole_verdict_lines(text, lines)) << text;
    EXPECT_GE(lines, static_cast<std::size_t>(kFast));
    EXPECT_EQ(left, "") << "the partial file stayed";
    if (c.kind == TargetKind::hard_linked) {
      EXPECT_EQ(read_all(scratch + "/other.jsonl"), text);
    }
  } else {
    EXPECT_EQ(text, old);
    EXPECT_TRUE(whole_verdict_lines(left, lines)) << left;
    EXPECT_GE(lines, static_cast<std::size_t>(kFast));
    if (c.ending == Ending::disk_full) {
      EXPECT_NE(err.find("is left as it was; the lines written before the failure are in "),
                std::string::npos)
          << err;
    }
  }
#endif
}

std::vector<EndingCase> ending_cases() {
  std::vector<EndingCase> cases;
  for (const TargetKind kind : {TargetKind::regular, TargetKind::hard_linked,
                                TargetKind::unwritable_folder, TargetKind::descriptor})
    for (const Ending ending : {Ending::completed, Ending::ctrl_c_twice, Ending::terminated,
                                Ending::hung_up, Ending::killed, Ending::disk_full})
      cases.push_back({kind, ending});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ToolEndings, ::testing::ValuesIn(ending_cases()), ending_case_name);

// ----- --resume

#ifndef _WIN32
// Returns how often the exchanger was asked about each address (RCPT TO:<address>).
std::map<std::string, int> rcpts_by_address(const SmtpServer& server) {
  std::map<std::string, int> counts;
  for (const SmtpConnection& connection : server.connections())
    for (const std::string& line : connection.lines)
      if (line.starts_with("rcpt TO:<") && line.ends_with(">"))
        ++counts[line.substr(9, line.size() - 10)];
  return counts;
}

// Returns the addresses of the verdict lines of `text`, in either format, each as often
// as it stands there; a last line cut short counts for nothing.
std::vector<std::string> verdict_addresses(const std::string& text, OutputFormat format) {
  std::vector<std::string> emails;
  std::size_t from = 0;
  if (format == OutputFormat::csv)
    from = text.find("\r\n") == std::string::npos ? text.size() : text.find("\r\n") + 2;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) break;
    std::string line = text.substr(from, end - from);
    from = end + 1;
    if (format == OutputFormat::jsonl) {
      const std::size_t start = line.find("\"email\":\"");
      if (start == std::string::npos) continue;
      emails.push_back(line.substr(start + 9, line.find('"', start + 9) - start - 9));
    } else {
      emails.push_back(line.substr(0, line.find(',')));
    }
  }
  return emails;
}

// How a run is cut short before its --resume.
enum class Cut { ctrl_c, terminated, killed, power_cut };

struct ResumeCase {
  Cut cut;
  OutputFormat format;
};

std::string resume_case_name(const ::testing::TestParamInfo<ResumeCase>& info) {
  static const char* const cuts[] = {"CtrlC", "Terminated", "Killed", "PowerCut"};
  return std::string(cuts[static_cast<int>(info.param.cut)]) +
         (info.param.format == OutputFormat::csv ? "Csv" : "Jsonl");
}

class ToolResume : public ::testing::TestWithParam<ResumeCase> {};

// A run cut short at a random moment, then the same command with --resume, twenty times:
// the file holds every address exactly once, and no address whose verdict the first run
// had kept (in the file, or in its partial file as the disk had it) is asked again.
TEST_P(ToolResume, EveryAddressOnceAndNoneAskedAgain) {
  const ResumeCase c = GetParam();
  constexpr int kRounds = 20;
  constexpr int kAddresses = 120;
  std::mt19937 random(20261221u + static_cast<unsigned>(c.cut) * 7u +
                      static_cast<unsigned>(c.format));
  for (int round = 0; round < kRounds; ++round) {
    LoopbackWorld world(1);
    ScratchFolder folder;
    std::string list;
    std::vector<std::string> input;
    for (int i = 0; i < kAddresses; ++i) {
      input.push_back("anna" + std::to_string(i) + "@ok.test");
      list += input.back() + "\n";
    }
    const std::string list_path = folder.file("list.txt");
    std::ofstream(list_path, std::ios::binary) << list;
    const std::string out = folder.file("verdicts.out");
    const std::string partial = folder.file(".verdicts.out.morvanta-partial");
    const std::string sync_log = folder.file("synced.log");
    const std::string err_path = folder.file("err.txt");
    // About two seconds of checks, so that a cut comes before or after a sync of the disk.
    std::string args = world.cli_arguments() + " --threads 4 --delay-ms 0:60 --file " + list_path +
                       " --output " + out;
    if (c.format == OutputFormat::csv) args += " --format csv";
    const std::string command = "MORVANTA_SYNC_LOG=" + sync_log + " exec " + tool_path() + " " +
                                args + " >/dev/null 2>" + err_path;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1800)(random)));
    const int signal_number = c.cut == Cut::ctrl_c       ? kInterrupt
                              : c.cut == Cut::terminated ? kTerminate
                                                         : SIGKILL;
    ::kill(pid, signal_number);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (c.cut == Cut::power_cut) {
      // What the disk had: the partial file as long as the last sync left it.
      std::istringstream synced(read_all(sync_log));
      std::uint64_t length = 0;
      for (std::uint64_t value = 0; synced >> value;) length = value;
      std::error_code ignored;
      if (std::filesystem::exists(partial)) std::filesystem::resize_file(partial, length, ignored);
    }
    // What the resumed run must keep: the partial file when one is left, else the file.
    const bool from_partial = std::filesystem::exists(partial);
    const std::vector<std::string> kept =
        verdict_addresses(read_all(from_partial ? partial : out), c.format);
    const std::map<std::string, int> asked_before = rcpts_by_address(world.accepting());

    const Outcome o = run_tool(args + " --resume");
    ASSERT_EQ(o.status, 0) << "round " << round << ": " << o.err;
    std::vector<std::string> got = verdict_addresses(read_all(out), c.format);
    std::sort(got.begin(), got.end());
    std::vector<std::string> wanted = input;
    std::sort(wanted.begin(), wanted.end());
    ASSERT_EQ(got, wanted) << "round " << round;
    const std::map<std::string, int> asked = rcpts_by_address(world.accepting());
    for (const std::string& email : kept) {
      const auto before = asked_before.find(email);
      const auto after = asked.find(email);
      ASSERT_TRUE(before != asked_before.end() && after != asked.end()) << email;
      EXPECT_EQ(after->second, before->second) << email << " was asked again, round " << round;
    }
    if (!kept.empty()) {
      EXPECT_NE(o.err.find(std::to_string(kept.size()) + " resumed, "), std::string::npos) << o.err;
    }
    EXPECT_FALSE(std::filesystem::exists(partial));
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, ToolResume,
                         ::testing::Values(ResumeCase{Cut::ctrl_c, OutputFormat::jsonl},
                                           ResumeCase{Cut::terminated, OutputFormat::jsonl},
                                           ResumeCase{Cut::killed, OutputFormat::jsonl},
                                           ResumeCase{Cut::power_cut, OutputFormat::jsonl},
                                           ResumeCase{Cut::killed, OutputFormat::csv},
                                           ResumeCase{Cut::power_cut, OutputFormat::csv}),
                         resume_case_name);

// The README's recipe of shards, each with its own file, run again with --resume after an
// interruption: one shard's file cut short mid-line, another's gone. The merged files hold
// every address once, and only the addresses without a verdict are asked again.
TEST(ToolResumeShards, GnuParallelGoesOnWhereEachShardStopped) {
  LoopbackWorld world(1);
  ScratchFolder folder;
  std::string list;
  for (int i = 0; i < 60; ++i) list += "Anna <anna" + std::to_string(i) + "@ok.test>\n";
  std::ofstream(folder.file("list.txt"), std::ios::binary) << list;
  const std::string recipe = "cd " + folder.file("") + " && " + tool_path() +
                             " --extract-only --file list.txt --output distinct.txt && split -n "
                             "l/4 -d --additional-suffix=.txt "
                             "distinct.txt shard. && ls shard.??.txt | parallel "
                             "--will-cite -j2 " +
                             tool_path() + " -q --threads 50 " + world.cli_arguments() +
                             " --file {} --output {.}.jsonl --resume && cat shard.??.jsonl";
  const Outcome first = run_shell(recipe);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string cut = read_all(folder.file("shard.00.jsonl"));
  const std::size_t kept_lines = 5;
  std::size_t end = 0;
  for (std::size_t i = 0; i < kept_lines; ++i) end = cut.find('\n', end) + 1;
  std::ofstream(folder.file("shard.00.jsonl"), std::ios::binary)
      << cut.substr(0, end) << cut.substr(end, 10);
  std::filesystem::remove(folder.file("shard.01.jsonl"));
  const std::map<std::string, int> asked_before = rcpts_by_address(world.accepting());

  const Outcome o = run_shell(recipe);
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> got = verdict_addresses(o.out, OutputFormat::jsonl);
  std::sort(got.begin(), got.end());
  std::vector<std::string> wanted;
  for (int i = 0; i < 60; ++i) wanted.push_back("anna" + std::to_string(i) + "@ok.test");
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(got, wanted);
  // Asked again: the rest of the first shard and the whole second one.
  const std::map<std::string, int> asked = rcpts_by_address(world.accepting());
  int again = 0;
  for (const auto& [email, count] : asked) again += count - asked_before.at(email);
  const std::string shard00 = read_all(folder.file("shard.00.txt"));
  const std::string shard01 = read_all(folder.file("shard.01.txt"));
  EXPECT_EQ(again, std::count(shard00.begin(), shard00.end(), '\n') -
                       static_cast<long>(kept_lines) +
                       std::count(shard01.begin(), shard01.end(), '\n'));
}

// A disk that fills mid-run, then --resume once there is room again: the lines that fitted
// are kept, none of their addresses asked again, and the file is whole.
TEST(ToolResumeAfterAFullDisk, GoesOnWithTheLinesThatFitted) {
  LoopbackWorld world(1);
  ScratchFolder folder;
  const std::string out = folder.file("verdicts.jsonl");
  std::ofstream(out, std::ios::binary) << "{\"previous\":1}\n";
  std::string args = world.cli_arguments() + " --threads 2 --output " + out;
  for (int i = 0; i < 200; ++i) args += " anna" + std::to_string(i) + "@ok.test";
  const Outcome full = run_tool(args, "trap '' XFSZ; prlimit --fsize=4096 -- ");
  ASSERT_EQ(full.status, 3) << full.err;
  EXPECT_EQ(read_all(out), "{\"previous\":1}\n");
  const std::vector<std::string> kept = verdict_addresses(
      read_all(folder.file(".verdicts.jsonl.morvanta-partial")), OutputFormat::jsonl);
  ASSERT_FALSE(kept.empty());
  const std::map<std::string, int> asked_before = rcpts_by_address(world.accepting());

  const Outcome resumed = run_tool(args + " --resume");
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const std::vector<std::string> got = verdict_addresses(read_all(out), OutputFormat::jsonl);
  EXPECT_EQ(got.size(), 200u);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 200u);
  const std::map<std::string, int> asked = rcpts_by_address(world.accepting());
  for (const std::string& email : kept) EXPECT_EQ(asked.at(email), asked_before.at(email)) << email;
  EXPECT_NE(resumed.err.find(std::to_string(kept.size()) + " resumed, " +
                             std::to_string(200 - kept.size()) + " checked"),
            std::string::npos)
      << resumed.err;
}
#endif

// What --resume keeps of a file: the verdicts, those for addresses no longer in the input
// too (counted), not a second verdict for one address, and columns of this run's only.
TEST(ToolResumeFile, KeepsEveryVerdictAndRefusesOtherColumns) {
  LoopbackWorld world(1);
  ScratchFolder folder;
  const std::string out = folder.file("verdicts.csv");
  std::ofstream(out, std::ios::binary) << "email,status,message\r\n"
                                       << "anna0@ok.test,true,Valid\r\n"
                                       << "gone@elsewhere.test,false,User Not Found\r\n"
                                       << "anna0@ok.test,true,Valid\r\n"
                                       << "anna1@ok.te";  // cut short
  const std::string args = world.cli_arguments() + " --format csv --output " + out +
                           " --resume anna0@ok.test anna1@ok.test";
  const Outcome o = run_tool(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_all(out),
            "email,status,message\r\nanna0@ok.test,true,Valid\r\n"
            "gone@elsewhere.test,false,User Not Found\r\nanna1@ok.test,true,Valid\r\n");
  EXPECT_NE(o.err.find("2 resumed (1 not in the input), 1 checked"), std::string::npos) << o.err;
  const Outcome other = run_tool(args + " --flags");
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("--resume: "), std::string::npos) << other.err;
  EXPECT_NE(other.err.find("has the columns"), std::string::npos) << other.err;
}

// A file that stops growing part-way through a line, as on a full disk (here the file
// size limit, which fails a write with EFBIG): the run ends as Stop does, status 3, and
// the file holds every line that fitted whole and nothing of the one cut short.
TEST(ToolOutputFileFailure, FullFileKeepsTheWholeLinesThatFitted) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLimits;
#endif
  LoopbackWorld world(1);
  ScratchFolder folder;
  const std::string path = folder.file("verdicts.jsonl");
  // An intact report of an earlier run, which a failed one must not destroy.
  std::string previous;
  for (int i = 0; i < 800; ++i) previous += "{\"line\":" + std::to_string(i) + "}\n";
  std::ofstream(path, std::ios::binary) << previous;
  constexpr int kLimit = 4096;
  std::string args = world.cli_arguments() + " --output " + path;
  for (int i = 0; i < 200; ++i) args += " anna" + std::to_string(i) + "@ok.test";
  // An ignored SIGXFSZ stays ignored across exec, so writes past the limit fail instead.
  const Outcome o =
      run_tool(args, "trap '' XFSZ; prlimit --fsize=" + std::to_string(kLimit) + " -- ");
  EXPECT_EQ(o.status, 3) << o.err;
  // The file the user named, not the temporary file beside it that failed.
  EXPECT_NE(o.err.find("morvanta-verify: cannot write " + path + ": "), std::string::npos) << o.err;
  // "; stopping (checks under way finish)" follows when the run was still going; a quick
  // run may have checked every address before the writer met the limit.
  EXPECT_NE(o.err.find("morvanta-verify: cannot write " + path + ": File too large"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(" not written"), std::string::npos) << o.err;
  // The previous file stays; the lines that fitted are in the partial file beside it.
  EXPECT_EQ(read_all(path), previous);
  const std::string partial = folder.file(".verdicts.jsonl.morvanta-partial");
  EXPECT_NE(o.err.find(path + " is left as it was; the lines written before the failure are in " +
                       partial),
            std::string::npos)
      << o.err;
  const std::string text = read_all(partial);
  std::size_t lines = 0;
  EXPECT_TRUE(whole_verdict_lines(text, lines));
  // Lines are 57 or 58 bytes: the one that did not fit was cut, the file is nearly full.
  EXPECT_LE(text.size(), static_cast<std::size_t>(kLimit));
  EXPECT_GT(text.size() + 58, static_cast<std::size_t>(kLimit)) << text.size();
  EXPECT_EQ(folder.entries(),
            (std::vector<std::string>{".verdicts.jsonl.morvanta-partial", "verdicts.jsonl"}));
}

// The same for the extracted addresses, which go out in pieces of whole lines: the file
// holds the first pieces, whole, and nothing of the one that did not fit.
TEST(ToolOutputFileFailure, FullFileKeepsTheWholeExtractedLinesThatFitted) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLimits;
#endif
  ScratchFolder folder;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "person" + std::to_string(i) + "@example.test\n";
  const std::string list = write_file("full-extract.txt", text);
  const std::string path = folder.file("addresses.txt");
  constexpr int kLimit = 200 << 10;
  const Outcome o = run_tool("--extract-only --file " + list + " --output " + path,
                             "trap '' XFSZ; prlimit --fsize=" + std::to_string(kLimit) + " -- ");
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.err.find(": File too large"), std::string::npos) << o.err;
  // Nothing was there before, and nothing is put there; the whole lines are kept aside.
  EXPECT_FALSE(std::filesystem::exists(path));
  const std::string kept = read_all(folder.file(".addresses.txt.morvanta-partial"));
  EXPECT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), static_cast<std::size_t>(kLimit));
  EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
  EXPECT_EQ(kept.back(), '\n');
  EXPECT_EQ(folder.entries(), std::vector<std::string>{".addresses.txt.morvanta-partial"});
}

TEST(ToolOutputFileFailure, UnwritableTargetExitsThreeBeforeAnyCheck) {
  ScratchFolder folder;
  const Outcome o = run_tool("--threads 1 --delay-ms 0:0 --probe 127.0.0.1:9 --output " +
                             folder.file("") + " support@example.com");
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("morvanta-verify: cannot replace "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("it is a folder"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("checked"), std::string::npos) << o.err;
}

// An exchanger that refuses every recipient: every check probes, asks the resolver and
// talks SMTP, and each of those sockets takes a descriptor.
struct RejectingWorld {
  TcpTarget probe;
  DnsServer dns;
  SmtpServer smtp{{[] {
    SmtpScript script;
    script.rcpt = SmtpAnswer::reply(550, "no such user");
    return script;
  }()}};
  TempResolvConf resolv_conf;

  RejectingWorld() { dns.set_mx("reject.test", {{10, "mx.reject.test"}}); }

  std::string cli_arguments() const {
    std::string args = "--resolver 127.0.0.1:" + std::to_string(dns.port()) + " --resolv-conf " +
                       resolv_conf.path() + " --probe 127.0.0.1:" + std::to_string(probe.port()) +
                       " --helo probe.example.test --delay-ms 0:0 --dns-timeout-ms 3000"
                       " --smtp-timeout-ms 3000";
    for (const auto port : smtp.ports()) args += " --smtp-port " + std::to_string(port);
    for (const auto& address : smtp.addresses()) args += " --host mx.reject.test.=" + address;
    return args;
  }
};

// A limit on open descriptors for the tool, and whether its run meets a lack of them: a run
// of 100 workers at one exchanger holds up to 11 at once (the standard three, a check's
// connection with its I/O context, the network monitor's and the check's probes).
struct DescriptorLimit {
  int limit;
  bool runs_short;
};

void PrintTo(const DescriptorLimit& limit, std::ostream* out) { *out << limit.limit; }

class ScarceDescriptors : public ::testing::TestWithParam<DescriptorLimit> {};

// With few descriptors and 100 workers, sockets that cannot be made are no verdict about
// the address and no sign of a lost network: every address gets the exchanger's refusal.
TEST_P(ScarceDescriptors, EveryVerdictIsTheExchangersOwn) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLimits;
#endif
#ifdef MORVANTA_UBSAN_NEEDS_DESCRIPTORS
  if (GetParam().runs_short) GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
#endif
  RejectingWorld world;
  constexpr int kAddresses = 300;
  std::string text;
  for (int i = 0; i < kAddresses; ++i) text += "person" + std::to_string(i) + "@reject.test\n";
  const std::string limit = std::to_string(GetParam().limit);
  const std::string path = write_file("scarce-" + limit + ".txt", text);
  const Outcome o = run_tool("--threads 100 " + world.cli_arguments() + " --file " + path,
                             "prlimit --nofile=" + limit + ":" + limit + " -- ");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.find("no network connection"), std::string::npos) << o.err;
  const auto verdicts = parse_jsonl(o.out);
  EXPECT_EQ(verdicts.size(), static_cast<std::size_t>(kAddresses));
  for (const auto& [email, verdict] : verdicts)
    EXPECT_EQ(verdict, (Verdict{VerdictKind::user_not_found, "User Not Found"})) << email;
}

// Room for one check at a time, with or without a lack now and then; 7 leaves the 4 free
// descriptors of one connection, the fewest the tool starts with, so that a probe's
// socket fails while its I/O context was made.
INSTANTIATE_TEST_SUITE_P(Limits, ScarceDescriptors,
                         ::testing::Values(DescriptorLimit{40, false}, DescriptorLimit{16, false},
                                           DescriptorLimit{10, true}, DescriptorLimit{7, true}),
                         [](const ::testing::TestParamInfo<DescriptorLimit>& limit) {
                           return std::to_string(limit.param.limit);
                         });

// The columns beside the verdict, each only when asked; the verdict's own fields stay as
// they are.
struct ColumnsCase {
  const char* name;
  OutputFormat format;
  OutputColumns columns;
  const char* email;
  std::optional<bool> catch_all;
  std::string header;
  std::string line;
};

void PrintTo(const ColumnsCase& c, std::ostream* os) { *os << c.name; }

class OutputColumnsTest : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(OutputColumnsTest, AddsTheAskedColumns) {
  const ColumnsCase& c = GetParam();
  CheckResult result;
  result.verdict = {VerdictKind::valid, "Valid"};
  result.catch_all = c.catch_all;
  EXPECT_EQ(output_header(c.format, c.columns), c.header);
  EXPECT_EQ(format_result(c.format, c.columns, c.email, result), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputColumnsTest,
    ::testing::Values(
        ColumnsCase{"JsonNone",
                    OutputFormat::jsonl,
                    {},
                    "a@gmail.com",
                    true,
                    "",
                    R"({"email":"a@gmail.com","status":true,"message":"Valid"})"},
        ColumnsCase{"JsonFreeProvider",
                    OutputFormat::jsonl,
                    {true, false},
                    "a@gmail.com",
                    std::nullopt,
                    "",
                    R"({"email":"a@gmail.com","status":true,"message":"Valid","disposable":false,)"
                    R"("free_provider":true,"suggestion":null})"},
        ColumnsCase{"JsonDisposableTypo",
                    OutputFormat::jsonl,
                    {true, false},
                    "a@gmial.com",
                    std::nullopt,
                    "",
                    R"({"email":"a@gmial.com","status":true,"message":"Valid","disposable":true,)"
                    R"("free_provider":false,"suggestion":"gmail.com"})"},
        ColumnsCase{"JsonCatchAll",
                    OutputFormat::jsonl,
                    {false, true},
                    "a@b.cc",
                    true,
                    "",
                    R"({"email":"a@b.cc","status":true,"message":"Valid","catch_all":true})"},
        ColumnsCase{"JsonCatchAllUnknown",
                    OutputFormat::jsonl,
                    {false, true},
                    "a@b.cc",
                    std::nullopt,
                    "",
                    R"({"email":"a@b.cc","status":true,"message":"Valid","catch_all":null})"},
        ColumnsCase{"CsvBoth",
                    OutputFormat::csv,
                    {true, true},
                    "a@hotmial.com",
                    false,
                    "email,status,message,disposable,free_provider,suggestion,catch_all",
                    "a@hotmial.com,true,Valid,true,false,hotmail.com,false"},
        ColumnsCase{"CsvUnknowns",
                    OutputFormat::csv,
                    {true, true},
                    "a@b.cc",
                    std::nullopt,
                    "email,status,message,disposable,free_provider,suggestion,catch_all",
                    "a@b.cc,true,Valid,false,false,,"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Tool, FlagsAndCatchAllBesideTheVerdict) {
  LoopbackWorld world(1);
  const Outcome o = run_tool(world.cli_arguments() + " --flags --catch-all anna0@ok.test");
  EXPECT_EQ(o.status, 0);
  // The world's exchanger accepts every recipient it has no script for.
  EXPECT_EQ(o.out,
            "{\"email\":\"anna0@ok.test\",\"status\":true,\"message\":\"Valid\","
            "\"disposable\":false,\"free_provider\":false,\"suggestion\":null,"
            "\"catch_all\":true}\n");
}

// A network that lets no mail connection out: every exchanger stays silent. The warning
// comes once, and at the end the summary tells it as past and counts the verdicts it
// concerns; none changes.
TEST(Tool, WarnsOnceWhenNoExchangerAnswers) {
  LoopbackWorld world(1);
  std::string args = world.cli_arguments() + " --threads 10";
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    world.dns().set_mx("s" + n + ".test", {{10, "mx" + n + ".silent.test"}});
    args += " --host mx" + n + ".silent.test=127.0.0.2 anna@s" + n + ".test";
  }
  const Outcome o = run_tool(args);
  EXPECT_EQ(o.status, 0);
  const std::string warning = "outgoing mail connections look blocked";
  const auto first = o.err.find(warning);
  ASSERT_NE(first, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(warning, first + 1), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("the connections to 8 mail exchangers in a row went unanswered"),
            std::string::npos)
      << o.err;
  // Each on a line of its own (the line ending is the platform's), the past one right
  // before the counts.
  const auto past = o.err.find(
      "morvanta-verify: outgoing mail connections looked blocked on this network during the "
      "run: its verdicts could only confirm that a domain exists (see --check-network)");
  const auto counts = o.err.find(
      "morvanta-verify: 10 checked, 10 valid, 0 invalid, 10 with no SMTP port answering");
  ASSERT_NE(past, std::string::npos) << o.err;
  ASSERT_NE(counts, std::string::npos) << o.err;
  EXPECT_LT(first, past) << o.err;
  EXPECT_EQ(o.err.find("morvanta-verify: ", past + 1), counts) << o.err;
  for (const auto& [email, verdict] : parse_jsonl(o.out))
    EXPECT_EQ(verdict, (Verdict{VerdictKind::smtp_timeout, "Valid Domain (SMTP Timeout)"}))
        << email;
}

// A network that lets DNS through only toward its own resolver: the public one never
// replies, the system's resolver answers. The verdicts are the exchanger's, a missing
// domain included, and the tool says once why the lookups took that road.
TEST(Tool, SaysOnceWhenThePublicResolversDoNotAnswer) {
  const TcpTarget probe;
  DnsServer silent;
  DnsServer system;
  const TempResolvConf resolv_conf(system.port());
  SmtpScript accept_all;
  accept_all.rcpt = SmtpAnswer::reply(250);
  const SmtpServer smtp({accept_all}, SmtpServer::Family::ipv4_only);
  std::string args =
      "--threads 4 --delay-ms 0:0 --dns-timeout-ms 500 --smtp-timeout-ms 2000"
      " --helo probe.example.test --probe 127.0.0.1:" +
      std::to_string(probe.port()) + " --resolver 127.0.0.1:" + std::to_string(silent.port()) +
      " --resolv-conf " + resolv_conf.path();
  for (const auto port : smtp.ports()) args += " --smtp-port " + std::to_string(port);
  std::vector<std::string> emails;
  for (int i = 0; i < 6; ++i) {
    const std::string domain = "d" + std::to_string(i) + ".test";
    silent.set_silent(domain);
    system.set_mx(domain, {{10, "mx." + domain}});
    args += " --host mx." + domain + "=127.0.0.1 anna@" + domain;
  }
  silent.set_silent("gone.test");
  system.set_rcode("gone.test", Rcode::NxDomain);
  args += " anna@gone.test";

  const Outcome o = run_tool(args);
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string warning = "the public DNS resolvers do not answer from this network";
  const auto first = o.err.find(warning);
  ASSERT_NE(first, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(warning, first + 1), std::string::npos) << o.err;
  const auto verdicts = parse_jsonl(o.out);
  ASSERT_EQ(verdicts.size(), 7U) << o.out;
  for (const auto& [email, verdict] : verdicts) {
    const Verdict expected = email == "anna@gone.test"
                                 ? Verdict{VerdictKind::domain_missing, "Domain/MX Missing"}
                                 : Verdict{VerdictKind::valid, "Valid"};
    EXPECT_EQ(verdict, expected) << email;
  }
}

// Exchangers that refuse this computer by a block list, or refuse the sender: the line of
// each kind comes once, the summary counts the checks refused by policy, and no address is
// "User Not Found".
struct RefusalRun {
  const char* name;
  SmtpScript script;
  std::string extra;  // more arguments
  std::string line;   // what the line on standard error says
  Verdict verdict;
};

void PrintTo(const RefusalRun& c, std::ostream* os) { *os << c.name; }

SmtpScript blocking_at_rcpt() {
  SmtpScript script;
  script.rcpt = SmtpAnswer::reply(
      550, "5.7.606 Access denied, banned sending IP [127.0.0.1]. To request removal ...");
  return script;
}

SmtpScript refusing_the_sender() {
  SmtpScript script;
  script.rcpt =
      SmtpAnswer::reply(550, "5.1.8 <shop@example.org>: Sender address rejected: Domain not found");
  return script;
}

class ToolRefusals : public ::testing::TestWithParam<RefusalRun> {};

TEST_P(ToolRefusals, WarnOnceAndCountTheRefusals) {
  const RefusalRun& c = GetParam();
  LoopbackWorld world(1);
  const SmtpServer refuser({c.script, c.script}, "127.0.0.5", world.settings().smtp_ports);
  std::string args = world.cli_arguments() + " --threads 10 " + c.extra;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    world.dns().set_mx("r" + n + ".test", {{10, "mx" + n + ".refusing.test"}});
    args += " --host mx" + n + ".refusing.test=127.0.0.5 anna@r" + n + ".test";
  }
  const Outcome o = run_tool(args);
  EXPECT_EQ(o.status, 0) << o.err;
  const auto first = o.err.find(c.line);
  ASSERT_NE(first, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(c.line, first + 1), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("10 checked, 10 valid, 0 invalid, 10 refused by policy"), std::string::npos)
      << o.err;
  const auto verdicts = parse_jsonl(o.out);
  EXPECT_EQ(verdicts.size(), 10u);
  for (const auto& [email, verdict] : verdicts) EXPECT_EQ(verdict, c.verdict) << email;
}

INSTANTIATE_TEST_SUITE_P(
    Exchangers, ToolRefusals,
    ::testing::Values(
        RefusalRun{"RefuseThisComputer",
                   blocking_at_rcpt(),
                   "",
                   "mail exchangers refuse this computer's address (it may be on a block list)",
                   {VerdictKind::smtp_policy_refusal,
                    "Valid Domain (SMTP Error: Refused by the exchanger's policy (550 "
                    "5.7.606))"}},
        RefusalRun{"RefuseTheSender",
                   refusing_the_sender(),
                   "--from shop@example.org",
                   "mail exchangers refuse the sender address shop@example.org",
                   {VerdictKind::smtp_policy_refusal,
                    "Valid Domain (SMTP Error: Refused by the exchanger's policy (550 "
                    "5.1.8))"}}),
    [](const auto& test) { return std::string(test.param.name); });

// As a new user would: a hundred mailboxes that exist at one exchanger that allows five
// sessions and answers each reply a little later, at a hundred threads with the tool's
// own limits and back-offs: every one is "Valid", and once the exchanger has said it is
// busy it never sees more sessions than it allows.
TEST(Tool, KeepsWithinWhatAThrottlingExchangerAllows) {
  constexpr std::size_t kAllowed = 5;
  constexpr int kMailboxes = 100;
  LoopbackWorld world(1);
  SmtpScript busy;
  busy.greeting = SmtpAnswer::reply(421, "4.7.0 Too many concurrent SMTP connections");
  const std::vector<SmtpScript> scripts(world.settings().smtp_ports.size(),
                                        SmtpScript{}.slowed(std::chrono::milliseconds(20)));
  SmtpServer exchanger(scripts, "127.0.0.6", world.settings().smtp_ports);
  // It answers QUIT late, so that a session given its place just before the tool read a
  // 421 has long reached the exchanger when the refused session ends.
  busy = busy.slowed(std::chrono::milliseconds(20));
  busy.quit.delay = std::chrono::milliseconds(300);
  exchanger.limit_sessions(kAllowed, busy);
  world.dns().set_mx("big.test", {{10, "mx.big.test"}});
  std::string args = world.cli_arguments() + " --threads 100 --host mx.big.test=127.0.0.6";
  for (int i = 0; i < kMailboxes; ++i) args += " person" + std::to_string(i) + "@big.test";
  const Outcome o = run_tool(args);
  EXPECT_EQ(o.status, 0) << o.err;
  const auto verdicts = parse_jsonl(o.out);
  EXPECT_EQ(verdicts.size(), static_cast<std::size_t>(kMailboxes));
  for (const auto& [email, verdict] : verdicts)
    EXPECT_EQ(verdict, (Verdict{VerdictKind::valid, "Valid"})) << email;
  const auto seen = exchanger.session_figures();
  EXPECT_GE(seen.over_limit, 1u);
  EXPECT_LE(seen.most_after_told, kAllowed);
}

// --check-network on loopback: the world's resolver and target answer; its exchangers
// greet, stay silent or refuse.
struct NetworkCase {
  const char* name;
  std::string args;
  bool probe_up;
  int status;
  std::vector<std::string> rows;  // substrings of the table, in order
};

void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

class CheckNetwork : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(CheckNetwork, TellsWhatAnswers) {
  const NetworkCase& c = GetParam();
  LoopbackWorld world(1);
  world.probe().set_up(c.probe_up);
  const Outcome o = run_tool(world.cli_arguments() + " --check-network " + c.args);
  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  std::size_t at = 0;
  for (const std::string& row : c.rows) {
    at = o.out.find(row, at);
    ASSERT_NE(at, std::string::npos) << row << " in\n" << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, CheckNetwork,
    ::testing::Values(
        NetworkCase{"AllFine",
                    "ok.test",
                    true,
                    0,
                    {"resolver 127.0.0.1:", "answers", "probe 127.0.0.1:", "answers",
                     "exchanger of ok.test", "mx.ok.test.", "port ", "greets (220)", "port ",
                     "greets (220)"}},
        NetworkCase{"NoDomain", "", true, 0, {"resolver 127.0.0.1:", "answers", "probe "}},
        NetworkCase{"SilentExchanger",
                    "silent.test",
                    true,
                    1,
                    {"exchanger of silent.test", "port ", "timed out", "port ", "timed out"}},
        NetworkCase{"RefusingExchanger",
                    "refused.test",
                    true,
                    1,
                    {"exchanger of refused.test", "port ", "refused", "port ", "refused"}},
        // The greeting's text shows what its code alone hides.
        NetworkCase{
            "GreetingText",
            "closed.test",
            true,
            0,
            {"exchanger of closed.test", "port ", "greets (554): 554 service not available"}},
        NetworkCase{"NullMx",
                    "nullmx.test",
                    true,
                    1,
                    {"exchanger of nullmx.test", "none (a null MX: the domain accepts no mail)"}},
        NetworkCase{"ProbeDown", "ok.test", false, 1, {"probe 127.0.0.1:", "no answer"}},
        NetworkCase{"ResolverSilent",
                    "--resolver 127.0.0.1:9",
                    true,
                    1,
                    {"resolver 127.0.0.1:9", "no answer"}}),
    [](const auto& test) { return std::string(test.param.name); });

// A greeting is the exchanger's text: its lines come joined on one line, bounded, with
// nothing a terminal would take for a control sequence.
TEST(CheckNetworkRows, GreetingTextIsOnePrintableBoundedLine) {
  const TcpTarget probe;
  const TempResolvConf resolv_conf;
  DnsServer dns;
  dns.set_mx("hostile.test", {{10, "mx.hostile.test"}});
  SmtpScript script;
  script.greeting = SmtpAnswer::lines({"554-5.7.1 Client host [127.0.0.1] blocked \x1b]0;owned\x07",
                                       "554 " + std::string(400, 'x')});
  const SmtpServer server({script}, SmtpServer::Family::ipv4_only);
  VerifierSettings settings = loopback_settings(probe.port(), resolv_conf.path());
  settings.resolvers = {{"127.0.0.1", dns.port()}};
  settings.smtp_ports = server.ports();
  settings.exchanger_hosts["mx.hostile.test."] = server.addresses();
  const auto rows = check_network(settings, "hostile.test");
  ASSERT_EQ(rows.size(), 4u);  // the resolver, the probe, the exchanger, the one port
  const std::string& outcome = rows[3].outcome;
  EXPECT_TRUE(outcome.starts_with(
      "greets (554): 554-5.7.1 Client host [127.0.0.1] blocked ?]0;owned? | 554 xxx"))
      << outcome;
  EXPECT_TRUE(outcome.ends_with("x...")) << outcome;
  EXPECT_LT(outcome.size(), 250u);
  EXPECT_TRUE(
      std::all_of(outcome.begin(), outcome.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
}

TEST(ParseCli, CheckNetworkTakesAnOptionalDomainAndNoAddresses) {
  EXPECT_EQ(parse_cli({"--check-network"}).check_domain, "");
  EXPECT_EQ(parse_cli({"--check-network", "example.org"}).check_domain, "example.org");
  EXPECT_TRUE(parse_cli({"--check-network", "--threads", "3"}).check_network);
  EXPECT_THROW(parse_cli({"--check-network", "a.org", "b@c.dd"}), UsageError);
}

// morvanta-verify through SOCKS5 proxies (the scripted one of tests/support): the verdicts
// of a direct run, a proxy that cannot serve ends the tool before any verdict with its
// reason, and the password is never shown.
constexpr const char* kProxyUser = "anna";
constexpr const char* kProxyPassword = "s3cr%t@pw";
constexpr const char* kProxyPasswordInUrl = "s3cr%25t%40pw";

std::string proxy_argument(const ScriptedProxy& proxy, bool remote, const char* password) {
  return std::string(" --proxy ") + (remote ? "socks5h://" : "socks5://") + kProxyUser + ":" +
         password + "@127.0.0.1:" + std::to_string(proxy.port());
}

ProxyScript wanting_password() {
  ProxyScript script;
  script.credentials = {{kProxyUser, kProxyPassword}};
  return script;
}

TEST(ToolProxy, GivesTheVerdictsOfADirectRun) {
  LoopbackWorld world(30);
  ScriptedProxy proxy(wanting_password());
  std::string addresses;
  for (const auto& [email, verdict] : world.cases()) addresses += " " + email;
  const Outcome direct = run_tool(world.cli_arguments() + " --threads 10" + addresses);
  const Outcome proxied = run_tool(world.cli_arguments() + " --threads 10" +
                                   proxy_argument(proxy, false, kProxyPasswordInUrl) + addresses);
  ASSERT_EQ(direct.status, 0) << direct.err;
  ASSERT_EQ(proxied.status, 0) << proxied.err;
  const auto through = parse_jsonl(proxied.out);
  for (const auto& [email, verdict] : parse_jsonl(direct.out)) {
    ASSERT_EQ(through.count(email), 1u) << email;
    // What a direct connection is refused, the proxy reports with its own words.
    const std::string refused = "Connection refused";
    ToolVerdict expected = verdict;
    const auto at = expected.message.find(refused);
    if (at != std::string::npos)
      expected.message.replace(at, refused.size(), "Proxy: connection refused");
    EXPECT_EQ(through.at(email), expected) << email;
  }
  EXPECT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxied.err.find(kProxyPassword), std::string::npos) << proxied.err;
}

struct ProxyFailureCase {
  const char* name;
  bool proxy_up;
  const char* password;
  std::string reason;
};

void PrintTo(const ProxyFailureCase& c, std::ostream* os) { *os << c.name; }

class ToolProxyFailure : public ::testing::TestWithParam<ProxyFailureCase> {};

TEST_P(ToolProxyFailure, EndsBeforeAnyVerdictWithTheReason) {
  const ProxyFailureCase& c = GetParam();
  LoopbackWorld world(5);
  ScriptedProxy proxy(wanting_password());
  proxy.set_up(c.proxy_up);
  const Outcome o = run_tool(world.cli_arguments() + proxy_argument(proxy, true, c.password) + " " +
                             world.cases().front().first);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // Standard error is in text mode on Windows: its line ends are CR LF there.
  std::string err = o.err;
  std::erase(err, '\r');
  EXPECT_EQ(err, "morvanta-verify: proxy 127.0.0.1:" + std::to_string(proxy.port()) + ": " +
                     c.reason + "\n");
  EXPECT_TRUE(proxy.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Socks5, ToolProxyFailure,
    ::testing::Values(
        ProxyFailureCase{"WrongPassword", true, "wrong", "the user name or password was refused"},
        ProxyFailureCase{"ProxyDown", false, kProxyPasswordInUrl, "connection refused"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ToolProxy, BadUrlIsABadArgumentWithoutThePassword) {
  const Outcome o = run_tool("--proxy http://anna:s3cret@127.0.0.1:1080 a@example.com");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--proxy expects a socks5:// or socks5h:// URL"), std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << o.err;
  EXPECT_EQ(
      run_tool("--proxy socks5://anna:s3cret@127.0.0.1:99999 a@example.com").err.find("s3cret"),
      std::string::npos);
}

TEST(ToolProxy, CheckNetworkGreetsEachProxyAndEachPortThroughIt) {
  LoopbackWorld world(1);
  ScriptedProxy good(wanting_password());
  ScriptedProxy refusing(wanting_password());
  const Outcome o = run_tool(world.cli_arguments() + " --check-network ok.test" +
                             proxy_argument(good, false, kProxyPasswordInUrl) +
                             proxy_argument(refusing, false, "wrong"));
  EXPECT_EQ(o.status, 1) << o.out;  // one proxy refuses
  const std::string good_name = "127.0.0.1:" + std::to_string(good.port());
  const std::string bad_name = "127.0.0.1:" + std::to_string(refusing.port());
  std::size_t at = 0;
  for (const std::string& row :
       {"proxy socks5://anna:***@" + good_name,
        std::string("greets, accepts the user name and password"),
        "proxy socks5://anna:***@" + bad_name, std::string("the user name or password was refused"),
        std::string("exchanger of ok.test"), " via " + good_name, std::string("greets (220)"),
        " via " + bad_name, std::string("proxy: the user name or password was refused")}) {
    at = o.out.find(row, at);
    ASSERT_NE(at, std::string::npos) << row << " in\n" << o.out;
  }
  EXPECT_EQ(o.out.find(kProxyPassword), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("wrong"), std::string::npos) << o.out;
}

// Two proxies, one of which dies during the run: every address gets the verdict of a
// direct run, none from the dead proxy, and the tool says once that it rests.
TEST(ToolProxy, OneOfTwoProxiesDiesMidRun) {
  LoopbackWorld world(60);
  ScriptedProxy first;
  ScriptedProxy second;
  std::string addresses;
  for (const auto& [email, verdict] : world.cases())
    if (verdict.message.find("SMTP") == std::string::npos) addresses += " " + email;
  const std::string args = world.cli_arguments() + " --threads 4 --delay-ms 20:40" + addresses;
  const Outcome direct = run_tool(args);
  std::atomic<bool> done = false;
  std::thread killer([&] {
    while (!done && first.requests().size() < 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    first.set_up(false);
  });
  const Outcome proxied =
      run_tool(args + " --proxy socks5://127.0.0.1:" + std::to_string(first.port()) +
               " --proxy socks5://127.0.0.1:" + std::to_string(second.port()));
  done = true;
  killer.join();
  ASSERT_EQ(proxied.status, 0) << proxied.err;
  EXPECT_EQ(parse_jsonl(proxied.out), parse_jsonl(direct.out));
  // The proxy that goes down resets the sessions it had open and refuses new ones: which of
  // the two the tool meets first is a matter of timing, and either makes it rest, once.
  const std::string told =
      "morvanta-verify: proxy 127.0.0.1:" + std::to_string(first.port()) + ": ";
  const auto at = proxied.err.find(told);
  ASSERT_NE(at, std::string::npos) << proxied.err;
  const auto reason_ends = proxied.err.find("; it rests", at);
  ASSERT_NE(reason_ends, std::string::npos) << proxied.err;
  const std::string reason = proxied.err.substr(at + told.size(), reason_ends - at - told.size());
  EXPECT_TRUE(reason == "connection refused" || reason == "connection reset by peer")
      << proxied.err;
  EXPECT_EQ(proxied.err.find(told, at + 1), std::string::npos) << proxied.err;
  EXPECT_GT(second.requests().size(), 0u);
}

}  // namespace

}  // namespace morvanta

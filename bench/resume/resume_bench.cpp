// Benchmarks of morvanta-verify's durable output and of --resume, printing
// `name: value unit` lines. Each starts the loopback world of the tests (DNS and SMTP
// servers on 127.0.0.x) and runs the tool against it.
//
//   resume_bench durability TOOL ADDRESSES
//     The same run of ADDRESSES checks three times: verdicts to /dev/null, to a pipe that
//     is read, and with --output FILE. Prints the checks per second of each and, for the
//     file, the disk syncs per second (each fdatasync logs its length through
//     MORVANTA_SYNC_LOG in a build with the tests).
//   resume_bench kills TOOL ADDRESSES KILLS
//     A run of ADDRESSES checks killed with SIGKILL KILLS times at random moments, each time
//     started again with --resume, then left to end. Prints how many lines the file holds,
//     the addresses missing or twice there, how many RCPTs the exchanger saw beyond one per
//     address (those in flight at a kill), and the most it was asked about one address.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_world.h"

using namespace morvanta;

namespace {

using Clock = std::chrono::steady_clock;

// Checks at once, and the random delay before each: a fast run, so that the output's
// cost is not hidden behind waiting.
constexpr const char* kRunOptions = " -q --threads 50 --delay-ms 0:20";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts `command` under /bin/sh; returns its process id.
pid_t start(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return raw;
}

// Returns the seconds that `command` took; throws when it did not end with status 0.
double timed(const std::string& command) {
  const auto begin = Clock::now();
  const int raw = wait_for(start(command));
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
    throw std::runtime_error("the run failed: " + command);
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// A list of `count` addresses that the accepting exchanger calls valid.
std::filesystem::path write_list(const std::filesystem::path& folder, int count) {
  const std::filesystem::path path = folder / "list.txt";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < count; ++i) out << "anna" << i << "@ok.test\n";
  return path;
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void durability(const std::string& tool, int addresses) {
  LoopbackWorld world(1);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("resume-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string base = tool + " " + world.cli_arguments() + kRunOptions + " --file " +
                           write_list(folder, addresses).string();
  const double to_null = timed(base + " >/dev/null");
  const double to_pipe = timed(base + " | cat >/dev/null");
  const std::filesystem::path log = folder / "synced.log";
  const double to_file = timed("MORVANTA_SYNC_LOG=" + log.string() + " " + base + " --output " +
                               (folder / "out.jsonl").string());
  const std::size_t syncs = count_lines(read_all(log));
  std::printf("durability_checks_per_second_null: %.0f checks/s\n", addresses / to_null);
  std::printf("durability_checks_per_second_pipe: %.0f checks/s\n", addresses / to_pipe);
  std::printf("durability_checks_per_second_output: %.0f checks/s\n", addresses / to_file);
  std::printf("durability_output_cost: %.1f %%\n", (to_file / to_null - 1) * 100);
  std::printf("durability_syncs_per_second: %.2f syncs/s\n", static_cast<double>(syncs) / to_file);
  std::printf("durability_lines_per_sync: %.0f lines\n",
              syncs == 0 ? 0.0 : static_cast<double>(addresses) / static_cast<double>(syncs));
  std::filesystem::remove_all(folder);
}

void kills(const std::string& tool, int addresses, int times) {
  LoopbackWorld world(1);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("resume-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path out = folder / "verdicts.jsonl";
  const std::string command = "exec " + tool + " " + world.cli_arguments() + kRunOptions +
                              " --file " + write_list(folder, addresses).string() + " --output " +
                              out.string();
  // A whole run's length, so that each kill falls somewhere within what is left of it.
  const double whole = timed(command + " >/dev/null");
  std::filesystem::remove(out);
  const std::size_t asked_by_whole = world.accepting().connections().size();

  std::mt19937 random(20261221u);
  const auto begin = Clock::now();
  for (int i = 0; i < times; ++i) {
    const pid_t pid = start(command + (i == 0 ? "" : " --resume"));
    const double moment = std::uniform_real_distribution<double>(0.1, whole / times)(random);
    std::this_thread::sleep_for(std::chrono::duration<double>(moment));
    ::kill(pid, SIGKILL);
    wait_for(pid);
  }
  if (const int raw = wait_for(start(command + " --resume")); !WIFEXITED(raw) || WEXITSTATUS(raw))
    throw std::runtime_error("the last --resume failed");
  const double took = std::chrono::duration<double>(Clock::now() - begin).count();

  std::map<std::string, int> lines_per_address;
  const std::string text = read_all(out);
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = text.find('\n', from);
    const std::string line = text.substr(from, end - from);
    from = end == std::string::npos ? text.size() : end + 1;
    const std::size_t start_at = line.find("\"email\":\"") + 9;
    ++lines_per_address[line.substr(start_at, line.find('"', start_at) - start_at)];
  }
  int missing = 0;
  int twice = 0;
  for (int i = 0; i < addresses; ++i) {
    const auto found = lines_per_address.find("anna" + std::to_string(i) + "@ok.test");
    if (found == lines_per_address.end())
      ++missing;
    else if (found->second > 1)
      ++twice;
  }
  std::size_t rcpts = 0;
  std::map<std::string, int> asks;
  const auto& connections = world.accepting().connections();
  for (std::size_t c = asked_by_whole; c < connections.size(); ++c)
    for (const std::string& line : connections[c].lines)
      if (line.starts_with("rcpt TO:<")) {
        ++rcpts;
        ++asks[line];
      }
  int most = 0;
  for (const auto& [line, count] : asks) most = std::max(most, count);
  std::printf("kills_lines: %zu lines\n", count_lines(text));
  std::printf("kills_missing: %d addresses\n", missing);
  std::printf("kills_twice: %d addresses\n", twice);
  std::printf("kills_asked_again: %zu addresses\n", rcpts - static_cast<std::size_t>(addresses));
  std::printf("kills_most_asks_of_one_address: %d asks\n", most);
  std::printf("kills_whole_run: %.1f s\n", whole);
  std::printf("kills_killed_and_resumed_runs: %.1f s\n", took);
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "durability" && argc == 4) {
      durability(argv[2], std::atoi(argv[3]));
    } else if (mode == "kills" && argc == 5) {
      kills(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    } else {
      std::fprintf(stderr,
                   "usage: resume_bench durability TOOL ADDRESSES | kills TOOL ADDRESSES KILLS\n");
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "resume_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}

#include "cli/output_sink.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "utils/text/ascii.h"
#include "utils/text/path_text.h"

namespace morvanta {

#ifndef _WIN32
namespace {

// Returns N when `text` is `prefix` followed by a descriptor number N and nothing else.
std::optional<int> number_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
  int n = -1;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + prefix.size(), end, n);
  if (ec != std::errc() || ptr != end || n < 0) return std::nullopt;
  return n;
}

// Returns the descriptor that `text`, an absolute path, names by its spelling alone.
std::optional<int> descriptor_named(std::string_view text) {
  if (text == "/dev/stdin") return 0;
  if (text == "/dev/stdout") return 1;
  if (text == "/dev/stderr") return 2;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"})
    if (auto n = number_after(text, prefix)) return n;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  if (auto n = number_after(text, own)) return n;
  return std::nullopt;
}

}  // namespace
#endif

std::optional<int> own_descriptor(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  // A chain of links ends in a name of the kind above, or it names no descriptor.
  constexpr int kMostLinks = 40;
  std::error_code error;
  std::filesystem::path at = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    at = at.lexically_normal();
    if (auto fd = descriptor_named(at.native())) return fd;
    if (!std::filesystem::is_symlink(at, error)) return std::nullopt;
    const std::filesystem::path next = std::filesystem::read_symlink(at, error);
    if (error) return std::nullopt;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::nullopt;
#endif
}

namespace {

// In a build with the tests, MORVANTA_SYNC_LOG names a file that gets each length of the
// partial file known to be on the disk, a line each, so that a test can cut the file back
// to it as a power cut would.
void note_synced_length(std::uint64_t length) {
#ifdef MORVANTA_TEST_HOOKS
  static const char* const log = std::getenv("MORVANTA_SYNC_LOG");
  if (log == nullptr) return;
  if (std::FILE* file = std::fopen(log, "a")) {
    std::fprintf(file, "%llu\n", static_cast<unsigned long long>(length));
    std::fclose(file);
  }
#else
  (void)length;
#endif
}

// Returns the stream that writes descriptor `fd`: a standard one, or a new one on a copy of
// it, at the descriptor's offset (nothing is truncated). Throws std::runtime_error.
std::FILE* stream_for(int fd) {
  if (fd == 1) return stdout;
  if (fd == 2) return stderr;
#ifdef _WIN32
  throw std::runtime_error("cannot write to descriptor " + std::to_string(fd));
#else
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  std::FILE* stream = copy < 0 ? nullptr : ::fdopen(copy, "w");
  if (stream == nullptr) {
    const int error = errno;
    if (copy >= 0) ::close(copy);
    throw std::runtime_error("cannot write to descriptor " + std::to_string(fd) + ": " +
                             std::generic_category().message(error));
  }
  return stream;
#endif
}

}  // namespace

DescriptorSink::DescriptorSink(int fd) : DescriptorSink(stream_for(fd), fd != 1 && fd != 2, fd) {}

std::optional<std::string> StreamSink::finish() {
  out_.flush();
  return std::nullopt;
}

std::string StreamSink::failure() const {
  return out_.failed() ? "cannot write to standard output: " + out_.error() : std::string();
}

bool FileSink::write(std::string_view lines) {
  if (failure_ || finished_) return false;
  try {
    file_.append(lines);
    return true;
  } catch (const std::runtime_error& error) {
    failure_ = as_clause(error.what());
    return false;
  }
}

bool FileSink::sync() {
  if (failure_ || finished_) return !failure_;
  try {
    const std::uint64_t synced = file_.sync();
    note_synced_length(synced);
    return true;
  } catch (const std::runtime_error& error) {
    failure_ = as_clause(error.what());
    return false;
  }
}

std::optional<std::string> FileSink::finish() {
  if (finished_) return std::nullopt;
  finished_ = true;
  // A file cut short by a failed write is no replacement for the previous one.
  if (failure_) {
    file_.keep_stage();
    return path_text(path_) + " is left as it was; the lines written before the failure are in " +
           path_text(file_.stage_path());
  }
  const std::filesystem::path stage = file_.stage_path();
  try {
    file_.commit();
    return std::nullopt;
  } catch (const std::runtime_error& error) {
    file_.keep_stage();
    return as_clause(error.what()) + "; " + path_text(path_) +
           " is left as it was, and its new "
           "lines are in " +
           path_text(stage);
  }
}

DescriptorSink::~DescriptorSink() {
  if (owned_) std::fclose(stream_);
}

std::optional<std::string> DescriptorSink::finish() {
  out_.flush();
  return std::nullopt;
}

std::string DescriptorSink::failure() const {
  return out_.failed() ? "cannot write to descriptor " + std::to_string(fd_) + ": " + out_.error()
                       : std::string();
}

std::string as_clause(const std::string& reason) {
  std::string clause = reason;
  if (!clause.empty()) clause[0] = ascii::to_lower(clause[0]);
  return clause;
}

}  // namespace morvanta

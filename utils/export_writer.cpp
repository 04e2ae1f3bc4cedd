#include "utils/export_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kTextLineEnding = "\r\n";
#else
constexpr const char* kTextLineEnding = "\n";
#endif
constexpr const char* kCsvRecordEnding = "\r\n";
constexpr const char* kCsvHeader = "Email";
// Attempts at finding an unused temporary name before giving up.
constexpr int kTemporaryNameAttempts = 100;

bool ends_with_csv(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
}

std::string errno_text(int error) {
  return error == 0 ? "unknown error" : std::generic_category().message(error);
}

// Whether this process may write the existing file at path.
bool writable(const fs::path& path) {
#ifdef _WIN32
  std::error_code error;
  const fs::perms perms = fs::status(path, error).permissions();
  return !error && (perms & fs::perms::owner_write) != fs::perms::none;
#else
  return ::access(path.c_str(), W_OK) == 0;
#endif
}

// A temporary file that removes itself unless it was committed by renaming it.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    int last_error = 0;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::string name = ".";
      name += target.filename().string();
      name += ".tmp-";
      name += std::to_string(stamp % 1000000007);
      name += '-';
      name += std::to_string(counter.fetch_add(1));
      path_ = folder / name;
      // "x": fail instead of reusing a name that exists already.
      file_ = std::fopen(path_.string().c_str(), "wbx");
      if (file_ != nullptr) return;
      last_error = errno;
      if (last_error != EEXIST) break;
    }
    throw std::runtime_error("Cannot create a temporary file in " + folder.string() + ": " +
                             errno_text(last_error));
  }

  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  ~TemporaryFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }

  void write(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("Cannot write");
  }

  // Flushes the bytes to the disk and closes the file, so that a full disk or a failing
  // device shows here and not after the rename.
  void flush_and_close() {
    if (std::fflush(file_) != 0) fail("Cannot write");
#ifdef _WIN32
    if (_commit(_fileno(file_)) != 0) fail("Cannot flush");
#else
    if (::fsync(fileno(file_)) != 0) fail("Cannot flush");
#endif
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) fail("Cannot close");
  }

  // Moves the finished file over target, replacing it in one step.
  void commit(const fs::path& target) {
    std::error_code error;
    fs::rename(path_, target, error);
    if (error)
      throw std::runtime_error("Cannot replace " + target.string() + ": " + error.message());
    committed_ = true;
  }

  const fs::path& path() const { return path_; }

 private:
  [[noreturn]] void fail(const char* what) {
    const int error = errno;  // before anything else can change it
    throw std::runtime_error(std::string(what) + " " + path_.string() + ": " + errno_text(error));
  }

  fs::path path_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace

std::string format_address_file(const std::string& path,
                                const std::vector<std::string>& addresses) {
  const bool csv = ends_with_csv(path);
  const char* ending = csv ? kCsvRecordEnding : kTextLineEnding;
  std::string bytes;
  if (csv) bytes.append(kCsvHeader).append(ending);
  for (const std::string& address : addresses) bytes.append(address).append(ending);
  return bytes;
}

void write_address_file(const std::string& path, const std::vector<std::string>& addresses) {
  fs::path target(path);
  std::error_code error;
  // Replace the file that a link points to, not the link itself.
  if (fs::is_symlink(target, error)) {
    const fs::path resolved = fs::weakly_canonical(target, error);
    if (!error) target = resolved;
  }
  if (fs::is_directory(target, error))
    throw std::runtime_error("Cannot replace " + target.string() + ": it is a folder");
  // Renaming would replace a file that the user may not write; refuse as writing would.
  if (fs::exists(target, error) && !writable(target))
    throw std::runtime_error("Cannot replace " + target.string() + ": " + errno_text(EACCES));

  TemporaryFile temporary(target);
  temporary.write(format_address_file(path, addresses));
  temporary.flush_and_close();
  // Keep the permissions of the file being replaced.
  const fs::file_status old_status = fs::status(target, error);
  if (!error && fs::exists(old_status))
    fs::permissions(temporary.path(), old_status.permissions(), fs::perm_options::replace, error);
  temporary.commit(target);
}

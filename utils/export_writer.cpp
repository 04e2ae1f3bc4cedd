#include "utils/export_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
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
// The temporary file's name: this prefix and two short numbers. It does not grow with the
// target's name, so that every name the target itself may have works.
constexpr const char* kTemporaryPrefix = ".morvanta-";

bool ends_with_csv(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
}

std::string errno_text(int error) {
  return error == 0 ? "unknown error" : std::generic_category().message(error);
}

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
  throw std::runtime_error("Cannot replace " + path.string() + ": " + why);
}

// Names a kind of file that is not regular, for a refusal.
std::string kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::fifo:
      return "a pipe";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "a special file";
  }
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

// The regular file that an export writes, and what is known of it beforehand.
struct ExportTarget {
  fs::path path;        // the chosen path, or the file that the chosen link finally leads to
  bool exists = false;  // whether there is a file to replace
};

// Returns the file that writing `path` writes: path itself, or for a symbolic link the
// regular file at the end of its chain. Throws std::runtime_error, touching nothing, when
// that is not a regular file, or the link leads nowhere, in a loop, or to a file that no
// name reaches (such as a pipe or a deleted file behind /proc/self/fd).
ExportTarget resolve_target(const fs::path& path) {
  std::error_code error;
  const fs::file_status own = fs::symlink_status(path, error);
  if (own.type() == fs::file_type::not_found) return {path, false};
  if (error) throw std::runtime_error("Cannot write " + path.string() + ": " + error.message());
  if (!fs::is_symlink(own)) {
    if (fs::is_directory(own)) refuse(path, "it is a folder");
    if (!fs::is_regular_file(own))
      refuse(path, "it is " + kind_of(own.type()) + ", not a regular file");
    return {path, true};
  }
  const fs::file_status final_status = fs::status(path, error);
  if (final_status.type() == fs::file_type::not_found)
    refuse(path, "it is a link to a file that does not exist");
  if (error == std::errc::too_many_symbolic_link_levels)
    refuse(path, "it is a link that leads round in a loop");
  if (error) refuse(path, "its link cannot be followed: " + error.message());
  if (!fs::is_regular_file(final_status))
    refuse(path, "it is a link to " + kind_of(final_status.type()) + ", not to a regular file");
  // The links in /proc/self/fd name pipes and deleted files with texts that are no path;
  // a resolved name must lead back to the very file that the link reaches.
  const fs::path resolved = fs::canonical(path, error);
  if (error || !fs::equivalent(path, resolved, error) || error)
    refuse(path, "no file name leads to the file it links to");
  return {resolved, true};
}

// What an existing file keeps when it is replaced.
struct FileKeepings {
  fs::perms permissions = fs::perms::none;
  std::uintmax_t links = 1;
#ifndef _WIN32
  uid_t owner = 0;
  gid_t group = 0;
#endif
};

// Returns what the existing regular file at path has; throws std::runtime_error when it
// cannot be read.
FileKeepings keepings_of(const fs::path& path) {
  FileKeepings keep;
#ifdef _WIN32
  std::error_code error;
  keep.permissions = fs::status(path, error).permissions();
  if (!error) keep.links = fs::hard_link_count(path, error);
  if (error) throw std::runtime_error("Cannot write " + path.string() + ": " + error.message());
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error("Cannot write " + path.string() + ": " + errno_text(errno));
  keep.permissions = static_cast<fs::perms>(st.st_mode & 07777);
  keep.links = st.st_nlink;
  keep.owner = st.st_uid;
  keep.group = st.st_gid;
#endif
  return keep;
}

// An open file that is written, flushed to the disk and closed, or closed on destruction.
class OutputFile {
 public:
  OutputFile(std::FILE* file, fs::path path) : file_(file), path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  std::FILE* file() const { return file_; }

  void write(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("Cannot write");
  }

  // Flushes the bytes to the disk and closes the file, so that a full disk or a failing
  // device shows here and not later.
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

  [[noreturn]] void fail(const char* what) const {
    const int error = errno;  // before anything else can change it
    throw std::runtime_error(std::string(what) + " " + path_.string() + ": " + errno_text(error));
  }

 private:
  std::FILE* file_;
  const fs::path path_;
};

// A temporary file beside the target that removes itself unless it was committed by
// renaming it over the target.
class TemporaryFile {
 public:
  // Creates the file in `folder`; check created() and error() afterwards.
  explicit TemporaryFile(const fs::path& folder) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::string name = kTemporaryPrefix;
      name += std::to_string(stamp % 1000000007);
      name += '-';
      name += std::to_string(counter.fetch_add(1));
      path_ = folder / name;
      // "x": fail instead of reusing a name that exists already, a link included.
      std::FILE* file = std::fopen(path_.string().c_str(), "wbx");
      if (file != nullptr) {
        file_.emplace(file, path_);
        return;
      }
      error_ = errno;
      if (error_ != EEXIST) return;
    }
  }

  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  ~TemporaryFile() {
    const bool remove = created() && !committed_;
    file_.reset();  // closed before it is removed
    if (remove) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }

  bool created() const { return file_.has_value(); }
  // The reason the file could not be created.
  int error() const { return error_; }
  OutputFile& file() { return *file_; }

  // Gives the file the owner, group and permissions of the file it replaces; returns
  // false when the system does not let this process give that owner or group.
  bool take_on(const FileKeepings& keep) {
#ifdef _WIN32
    std::error_code error;
    fs::permissions(path_, keep.permissions, fs::perm_options::replace, error);
    return true;
#else
    const int fd = fileno(file_->file());
    struct stat st {};
    if (::fstat(fd, &st) != 0) file_->fail("Cannot write");
    if ((st.st_uid != keep.owner || st.st_gid != keep.group) &&
        ::fchown(fd, keep.owner, keep.group) != 0)
      return false;
    // After the owner: changing it may clear the set-user-ID and set-group-ID bits.
    if (::fchmod(fd, static_cast<mode_t>(keep.permissions)) != 0) file_->fail("Cannot write");
    return true;
#endif
  }

  // Moves the finished file over target, replacing it in one step.
  void commit(const fs::path& target) {
    std::error_code error;
    fs::rename(path_, target, error);
    if (error)
      throw std::runtime_error("Cannot replace " + target.string() + ": " + error.message());
    committed_ = true;
  }

 private:
  fs::path path_;
  std::optional<OutputFile> file_;
  int error_ = 0;
  bool committed_ = false;
};

// Writes bytes into the existing regular file at target itself: truncated, written,
// flushed. Its inode, and with it its other names, owner and permissions, stay.
void write_in_place(const fs::path& target, const std::string& bytes) {
#ifdef _WIN32
  std::FILE* file = std::fopen(target.string().c_str(), "r+b");
  if (file == nullptr)
    throw std::runtime_error("Cannot write " + target.string() + ": " + errno_text(errno));
  OutputFile out(file, target);
  if (_chsize(_fileno(file), 0) != 0) out.fail("Cannot write");
#else
  // No link is followed and a pipe put there meanwhile does not block the open.
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("Cannot write " + target.string() + ": " + errno_text(errno));
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("Cannot write " + target.string() + ": " + errno_text(error));
  }
  OutputFile out(file, target);
  struct stat st {};
  if (::fstat(fd, &st) != 0) out.fail("Cannot write");
  if (!S_ISREG(st.st_mode)) refuse(target, "it is no longer a regular file");
  if (::ftruncate(fd, 0) != 0) out.fail("Cannot write");
#endif
  out.write(bytes);
  out.flush_and_close();
}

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
  const ExportTarget target = resolve_target(fs::path(path));
  // Renaming would replace a file that the user may not write; refuse as writing would.
  if (target.exists && !writable(target.path)) refuse(target.path, errno_text(EACCES));
  const std::string bytes = format_address_file(path, addresses);

  FileKeepings keep;
  if (target.exists) {
    keep = keepings_of(target.path);
    // A rename would part this name from the file's other names.
    if (keep.links > 1) return write_in_place(target.path, bytes);
  }
  const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : fs::path(".");
  TemporaryFile temporary(folder);
  if (!temporary.created()) {
    // A folder that this process may not add to still lets it write a file there.
    if (target.exists && temporary.error() == EACCES) return write_in_place(target.path, bytes);
    throw std::runtime_error("Cannot create a temporary file in " + folder.string() + ": " +
                             errno_text(temporary.error()));
  }
  // A file this process could not give back its owner is written in place instead.
  if (target.exists && !temporary.take_on(keep)) return write_in_place(target.path, bytes);
  temporary.file().write(bytes);
  temporary.file().flush_and_close();
  temporary.commit(target.path);
}

#include "utils/export_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "utils/errno_text.h"
#include "utils/path_text.h"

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

bool ends_with_csv(const fs::path& path) {
  static const fs::path::string_type csv = fs::path(".csv").native();
  return path.native().ends_with(csv);
}

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
  throw std::runtime_error("Cannot replace " + path_text(path) + ": " + why);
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
  if (error) throw std::runtime_error("Cannot write " + path_text(path) + ": " + error.message());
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

#ifdef _WIN32
// Returns the errno condition for the Windows error `code` that a file's record could not
// be read with, so that the message is the C library's text and not the system's
// translated one.
std::error_code file_record_error(DWORD code) {
  const bool denied = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
  return std::make_error_code(denied ? std::errc::permission_denied : std::errc::io_error);
}

// Returns the number of names of the file at path, or 0 with `error` set when the system
// does not tell. The C runtime's stat, on which std::filesystem::hard_link_count rests with
// MinGW, always counts one; the file's own record holds the true count.
std::uintmax_t link_count(const fs::path& path, std::error_code& error) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = file_record_error(::GetLastError());
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  if (!known) error = file_record_error(::GetLastError());
  ::CloseHandle(file);
  return known ? info.nNumberOfLinks : 0;
}
#endif

// Returns what the existing regular file at path has; throws std::runtime_error when it
// cannot be read.
FileKeepings keepings_of(const fs::path& path) {
  FileKeepings keep;
#ifdef _WIN32
  std::error_code error;
  keep.permissions = fs::status(path, error).permissions();
  if (!error) keep.links = link_count(path, error);
  if (error) throw std::runtime_error("Cannot write " + path_text(path) + ": " + error.message());
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error("Cannot write " + path_text(path) + ": " + errno_text(errno));
  keep.permissions = static_cast<fs::perms>(st.st_mode & 07777);
  keep.links = st.st_nlink;
  keep.owner = st.st_uid;
  keep.group = st.st_gid;
#endif
  return keep;
}

// The system's calls on a file descriptor, with one name on every platform. Each returns
// what its POSIX namesake does and leaves the reason of a failure in errno. Files are opened
// by their native names: on Windows the wide calls, since the narrow ones take the ANSI
// code page.
#ifdef _WIN32
int open_new_file(const fs::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}
long long write_some(int fd, const char* data, std::size_t size) {
  constexpr std::size_t kMaxWrite = 1u << 30;  // _write takes an unsigned count
  return _write(fd, data, static_cast<unsigned>(std::min(size, kMaxWrite)));
}
int truncate_file(int fd, std::uint64_t size) {
  errno = _chsize_s(fd, static_cast<long long>(size));
  return errno == 0 ? 0 : -1;
}
int sync_file(int fd) { return _commit(fd); }
int close_file(int fd) { return _close(fd); }
#else
int open_new_file(const fs::path& path) {
  // O_EXCL: fail instead of reusing a name that exists already, a link included.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long write_some(int fd, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}
int truncate_file(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
int sync_file(int fd) { return ::fsync(fd); }
int close_file(int fd) { return ::close(fd); }
#endif

// An open file that is written, flushed to the disk and closed, or closed on destruction.
// Every byte goes straight to the system, so that after a failed write the file holds a
// known length: what the earlier writes gave, and a part of the failed one. Its failures
// name `path`: the file the user asked for, also when the bytes go to a temporary file
// beside it, whose name would mean nothing to the user.
class OutputFile {
 public:
  OutputFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) close_file(fd_);
  }

  int fd() const { return fd_; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      errno = 0;
      const long long n = write_some(fd_, bytes.data(), bytes.size());
      if (n <= 0) fail("Cannot write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Cuts the file back to its first size bytes.
  void truncate(std::uint64_t size) {
    if (truncate_file(fd_, size) != 0) fail("Cannot write");
  }

  // Flushes the bytes to the disk and closes the file, so that a full disk or a failing
  // device shows here and not later.
  void flush_and_close() {
    if (sync_file(fd_) != 0) fail("Cannot flush");
    const int fd = fd_;
    fd_ = -1;
    if (close_file(fd) != 0) fail("Cannot close");
  }

  [[noreturn]] void fail(const char* what) const {
    const int error = errno;  // before anything else can change it
    throw std::runtime_error(std::string(what) + " " + path_text(path_) + ": " + errno_text(error));
  }

 private:
  int fd_;
  const fs::path path_;
};

// A temporary file beside the target that removes itself unless it was committed by
// renaming it over the target.
class TemporaryFile {
 public:
  // Creates the file in `folder`, its failures named by `target` (the file it is to
  // replace); check created() and error() afterwards.
  TemporaryFile(const fs::path& folder, const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::string name = kTemporaryPrefix;
      name += std::to_string(stamp % 1000000007);
      name += '-';
      name += std::to_string(counter.fetch_add(1));
      path_ = folder / name;
      const int fd = open_new_file(path_);
      if (fd >= 0) {
        file_.emplace(fd, target);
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
    const int fd = file_->fd();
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
      throw std::runtime_error("Cannot replace " + path_text(target) + ": " + error.message());
    committed_ = true;
  }

 private:
  fs::path path_;
  std::optional<OutputFile> file_;
  int error_ = 0;
  bool committed_ = false;
};

// Opens the existing regular file at target to be written in place, truncated. Its inode,
// and with it its other names, owner and permissions, stay.
void open_in_place(std::optional<OutputFile>& out, const fs::path& target) {
#ifdef _WIN32
  const int fd = _wopen(target.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0)
    throw std::runtime_error("Cannot write " + path_text(target) + ": " + errno_text(errno));
  out.emplace(fd, target);
#else
  // No link is followed and a pipe put there meanwhile does not block the open.
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("Cannot write " + path_text(target) + ": " + errno_text(errno));
  out.emplace(fd, target);
  struct stat st {};
  if (::fstat(fd, &st) != 0) out->fail("Cannot write");
  if (!S_ISREG(st.st_mode)) refuse(target, "it is no longer a regular file");
#endif
  out->truncate(0);
}

}  // namespace

// What a replacement holds while it is written.
struct FileReplacement::State {
  fs::path target;
  std::optional<TemporaryFile> temporary;  // the new file, unless the target is written in place
  std::optional<OutputFile> in_place;
  std::uint64_t written = 0;           // the bytes of the appends that succeeded
  std::optional<std::string> failure;  // the reason of the first failed append
  bool committed = false;

  OutputFile& file() { return temporary ? temporary->file() : *in_place; }
};

FileReplacement::FileReplacement(const fs::path& path) : state_(std::make_unique<State>()) {
  const ExportTarget target = resolve_target(path);
  // Renaming would replace a file that the user may not write; refuse as writing would.
  if (target.exists && !writable(target.path)) refuse(target.path, errno_text(EACCES));
  state_->target = target.path;

  FileKeepings keep;
  if (target.exists) {
    keep = keepings_of(target.path);
    // A rename would part this name from the file's other names.
    if (keep.links > 1) {
      open_in_place(state_->in_place, target.path);
      return;
    }
  }
  const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : fs::path(".");
  TemporaryFile& temporary = state_->temporary.emplace(folder, target.path);
  if (!temporary.created()) {
    const int error = temporary.error();
    state_->temporary.reset();
    // A folder that this process may not add to still lets it write a file there.
    if (target.exists && error == EACCES) {
      open_in_place(state_->in_place, target.path);
      return;
    }
    throw std::runtime_error("Cannot create a temporary file in " + path_text(folder) + ": " +
                             errno_text(error));
  }
  // A file this process could not give back its owner is written in place instead.
  if (target.exists && !temporary.take_on(keep)) {
    state_->temporary.reset();
    open_in_place(state_->in_place, target.path);
  }
}

FileReplacement::~FileReplacement() = default;

void FileReplacement::append(std::string_view bytes) {
  if (state_->committed) throw std::logic_error("append after commit");
  if (state_->failure) throw std::runtime_error(*state_->failure);
  try {
    state_->file().write(bytes);
  } catch (const std::runtime_error& error) {
    state_->failure = error.what();
    throw;
  }
  state_->written += bytes.size();
}

void FileReplacement::commit() {
  if (state_->committed) return;
  OutputFile& file = state_->file();
  // A failed append may have left a part of its bytes: they go.
  if (state_->failure) file.truncate(state_->written);
  file.flush_and_close();
  if (state_->temporary) state_->temporary->commit(state_->target);
  state_->committed = true;
}

std::uint64_t FileReplacement::size() const { return state_->written; }

std::string format_address_file(const fs::path& path, const std::vector<std::string>& addresses) {
  const bool csv = ends_with_csv(path);
  const char* ending = csv ? kCsvRecordEnding : kTextLineEnding;
  std::string bytes;
  if (csv) bytes.append(kCsvHeader).append(ending);
  for (const std::string& address : addresses) bytes.append(address).append(ending);
  return bytes;
}

void write_address_file(const fs::path& path, const std::vector<std::string>& addresses) {
  const std::string bytes = format_address_file(path, addresses);
  FileReplacement file(path);
  file.append(bytes);
  file.commit();
}

#include "utils/files/export_writer.h"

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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "utils/text/errno_text.h"
#include "utils/text/path_text.h"

namespace morvanta {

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
  return _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}
// Opens the file at path, making it when missing; never a link (Windows follows none
// here). The caller checks what it opened.
int open_stable_file(const fs::path& path) {
  return _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int open_existing_for_writing(const fs::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}
long long write_some(int fd, const char* data, std::size_t size) {
  constexpr std::size_t kMaxWrite = 1u << 30;  // _write takes an unsigned count
  return _write(fd, data, static_cast<unsigned>(std::min(size, kMaxWrite)));
}
long long read_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
  if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  constexpr std::size_t kMaxRead = 1u << 30;
  return _read(fd, data, static_cast<unsigned>(std::min(size, kMaxRead)));
}
int seek_to(int fd, std::uint64_t offset) {
  return _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0 ? -1 : 0;
}
int truncate_file(int fd, std::uint64_t size) {
  errno = _chsize_s(fd, static_cast<long long>(size));
  return errno == 0 ? 0 : -1;
}
// NTFS allocates the clusters of a file that is made longer, so growing it reserves them.
int reserve_space(int fd, std::uint64_t size) {
  const long long now = _filelengthi64(fd);
  if (now < 0) return -1;
  if (static_cast<std::uint64_t>(now) >= size) return 0;
  return truncate_file(fd, size);
}
std::uint64_t size_of(int fd) {
  const long long now = _filelengthi64(fd);
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}
int sync_file(int fd) { return _commit(fd); }
int sync_data(int fd) { return _commit(fd); }
int close_file(int fd) { return _close(fd); }
#else
int open_new_file(const fs::path& path) {
  // O_EXCL: fail instead of reusing a name that exists already, a link included.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int open_stable_file(const fs::path& path) {
  // No link is followed, and a pipe put there does not block the open.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
}
int open_existing_for_writing(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}
long long write_some(int fd, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}
long long read_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}
int seek_to(int fd, std::uint64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}
int truncate_file(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
// Reserves the blocks of the file's first `size` bytes, so that writing them cannot fail
// for want of space (posix_fallocate writes zeros where the file system cannot reserve).
int reserve_space(int fd, std::uint64_t size) {
  if (size == 0) return 0;
  const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  errno = error;
  return error == 0 ? 0 : -1;
}
std::uint64_t size_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
int sync_file(int fd) { return ::fsync(fd); }
#ifdef __APPLE__
int sync_data(int fd) { return ::fsync(fd); }
#else
// The data and the size, not the times: what a crash must not take.
int sync_data(int fd) { return ::fdatasync(fd); }
#endif
int close_file(int fd) { return ::close(fd); }
#endif

// An open file that is written, flushed to the disk and closed, or closed on destruction.
// Every byte goes straight to the system, so that after a failed write the file holds a
// known length: what the earlier writes gave, and a part of the failed one. Its failures
// name `path`: the file the user asked for, also when the bytes go to a file beside it or
// elsewhere, whose name would mean nothing to the user.
class OutputFile {
 public:
  OutputFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) close_file(fd_);
  }

  [[nodiscard]] int fd() const { return fd_; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      errno = 0;
      const long long n = write_some(fd_, bytes.data(), bytes.size());
      if (n <= 0) fail("Cannot write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Cuts the file back to its first size bytes, and writes from there on.
  void truncate(std::uint64_t size) {
    if (truncate_file(fd_, size) != 0 || seek_to(fd_, size) != 0) fail("Cannot write");
  }

  // Flushes the bytes to the disk, so that a full disk or a failing device shows here.
  void flush() {
    if (sync_file(fd_) != 0) fail("Cannot flush");
  }

  // Flushes the data and the size to the disk.
  void flush_data() {
    if (sync_data(fd_) != 0) fail("Cannot flush");
  }

  // Flushes the bytes to the disk and closes the file.
  void flush_and_close() {
    flush();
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

// The name of a file that a replacement's bytes gather in, which stays the same for every
// replacement of one file: "." NAME ".morvanta-partial" beside it, or, for a name too long
// for that, "." PREFIX and a hash of the name; in the private folder, PREFIX and a hash of
// the target's whole path.
constexpr const char* kStableSuffix = ".morvanta-partial";
constexpr std::size_t kLongestFileName = 255;  // NAME_MAX, and Windows' limit in UTF-16 units

std::string hash_text(const fs::path::string_type& text) {
  // FNV-1a, 64 bits: a name that stays the same from run to run, not a secret.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const auto unit : text) {
    hash ^= static_cast<std::uint64_t>(unit);
    hash *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = kHex[hash & 15];
  return out;
}

fs::path stable_name_beside(const fs::path& target) {
  const fs::path::string_type name = target.filename().native();
  const std::string suffix = kStableSuffix;
  if (name.size() + 1 + suffix.size() <= kLongestFileName)
    return fs::path(fs::path::string_type(1, '.') + name) += suffix;
  return fs::path(std::string(".") + kTemporaryPrefix + hash_text(name) + suffix);
}

fs::path stable_name_elsewhere(const fs::path& target) {
  std::error_code error;
  const fs::path whole = fs::absolute(target, error);
  return fs::path(kTemporaryPrefix + hash_text((error ? target : whole).native()) + kStableSuffix);
}

// Returns this user's own folder among the system's temporary files, made when missing:
// there go the bytes of a file whose own folder lets this process add nothing. Throws
// std::runtime_error, naming `target`, when it cannot be made, or another user owns it.
fs::path private_folder(const fs::path& target) {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error)
    throw std::runtime_error("Cannot write " + path_text(target) +
                             ": no folder for its new text (" + error.message() + ")");
#ifdef _WIN32
  folder /= "morvanta";  // the temporary folder is the user's own already
  fs::create_directory(folder, error);
  if (error || !fs::is_directory(folder, error))
    throw std::runtime_error("Cannot write " + path_text(target) + ": cannot make " +
                             path_text(folder));
#else
  folder /= "morvanta-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("Cannot write " + path_text(target) + ": cannot make " +
                             path_text(folder) + ": " + errno_text(errno));
  // A shared folder: only a folder of this user's, which no one else may enter, will do.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    throw std::runtime_error("Cannot write " + path_text(target) + ": " + path_text(folder) +
                             " is not this user's own folder");
#endif
  return folder;
}

// The file that a replacement's bytes gather in until the commit; it removes itself
// unless it was committed or is to be kept.
class StageFile {
 public:
  // Creates the file in `folder`: a new one of a name not taken yet, or with `stable` the
  // one of `stable_name`, emptied. Failures name `target` (the file it is to replace);
  // check created() and error() afterwards.
  StageFile(const fs::path& folder, const fs::path& target, bool stable,
            const fs::path& stable_name) {
    if (stable) {
      open_stable(folder / stable_name, target);
      return;
    }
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

  StageFile(const StageFile&) = delete;
  StageFile& operator=(const StageFile&) = delete;

  ~StageFile() {
    const bool remove = created() && !committed_ && !kept_;
    file_.reset();  // closed before it is removed
    std::error_code ignored;
    if (remove) fs::remove(path_, ignored);
    // A private folder that is empty now goes too (remove takes no folder that holds files).
    if (in_private_folder_ && (remove || committed_)) fs::remove(path_.parent_path(), ignored);
  }

  // The file lies in this user's private folder, which goes once it is empty.
  void mark_private() { in_private_folder_ = true; }

  [[nodiscard]] bool created() const { return file_.has_value(); }
  // The reason the file could not be created.
  [[nodiscard]] int error() const { return error_; }
  OutputFile& file() { return *file_; }
  [[nodiscard]] const fs::path& path() const { return path_; }
  // From now on the file stays when this object goes.
  void keep() { kept_ = true; }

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
  void commit_by_rename(const fs::path& target) {
    std::error_code error;
    fs::rename(path_, target, error);
    if (error)
      throw std::runtime_error("Cannot replace " + path_text(target) + ": " + error.message());
    committed_ = true;
  }

  // The file's work is done (its bytes are in place): it goes with this object.
  void discard() { kept_ = false; }

 private:
  void open_stable(const fs::path& path, const fs::path& target) {
    path_ = path;
    const int fd = open_stable_file(path_);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    file_.emplace(fd, target);
    // Only a regular file of this user's own, with no other name, is reused and emptied;
    // anything else at that name stays as it is.
#ifndef _WIN32
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1) {
      file_.reset();
      kept_ = true;
      throw std::runtime_error("Cannot write " + path_text(target) + ": " + path_text(path_) +
                               ", where its new text would go, is not this program's");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // One writer at a time: a second one would mix its lines into the first's. The lock
    // goes with the descriptor.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      file_.reset();
      kept_ = true;
      throw std::runtime_error("Cannot write " + path_text(target) +
                               ": another program is writing it now (it holds " + path_text(path_) +
                               ")");
    }
#endif
    file_->truncate(0);
  }

  fs::path path_;
  std::optional<OutputFile> file_;
  int error_ = 0;
  bool committed_ = false;
  bool kept_ = false;
  bool in_private_folder_ = false;
};

// Copies the first `size` bytes of `source` into the existing regular file at target, in
// place, so that its inode, and with it its other names, owner and permissions, stay. The
// space for them is reserved first: when there is not enough, the target is left as it
// was. Throws std::runtime_error naming target.
void copy_into_place(OutputFile& source, std::uint64_t size, const fs::path& target) {
  const int fd = open_existing_for_writing(target);
  if (fd < 0)
    throw std::runtime_error("Cannot write " + path_text(target) + ": " + errno_text(errno));
  OutputFile out(fd, target);
#ifndef _WIN32
  struct stat st {};
  if (::fstat(fd, &st) != 0) out.fail("Cannot write");
  if (!S_ISREG(st.st_mode)) refuse(target, "it is no longer a regular file");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
  const std::uint64_t old_size = size_of(fd);
  if (reserve_space(fd, size) != 0) {
    const int error = errno;
    truncate_file(fd, old_size);  // a reservation that failed half-way may have grown it
    errno = error;
    out.fail("Cannot write");
  }
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk)), '\0');
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kChunk));
    errno = 0;
    const long long n = read_at(source.fd(), buffer.data(), want, done);
    if (n <= 0) source.fail("Cannot read the new text of");
    out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    done += static_cast<std::uint64_t>(n);
  }
  out.truncate(size);
  out.flush_and_close();
}

}  // namespace

// What a replacement holds while it is written.
struct FileReplacement::State {
  fs::path target;
  bool exists = false;    // whether there is a file to replace
  bool in_place = false;  // the commit copies into the target, instead of a rename
  std::optional<StageFile> stage;
  std::uint64_t written = 0;           // the bytes of the appends that succeeded
  std::optional<std::string> failure;  // the reason of the first failed append
  bool committed = false;
};

FileReplacement::FileReplacement(const fs::path& path, ReplacementOptions options)
    : state_(std::make_unique<State>()) {
  const ExportTarget target = resolve_target(path);
  // Renaming would replace a file that the user may not write; refuse as writing would.
  if (target.exists && !writable(target.path)) refuse(target.path, errno_text(EACCES));
  state_->target = target.path;
  state_->exists = target.exists;

  FileKeepings keep;
  if (target.exists) keep = keepings_of(target.path);
  // The stage's folder, as a prefix of its path; "." in messages when the target has none.
  const fs::path folder = target.path.parent_path();
  StageFile& stage = state_->stage.emplace(folder, target.path, options.stable_stage,
                                           stable_name_beside(target.path));
  if (!stage.created()) {
    const int error = stage.error();
    state_->stage.reset();
    // A folder that this process may not add to still lets it write a file there: the new
    // text gathers in this user's own folder elsewhere, and is copied in at the commit.
    if (target.exists && error == EACCES) {
      state_->stage.emplace(private_folder(target.path), target.path, options.stable_stage,
                            stable_name_elsewhere(target.path));
      if (!state_->stage->created())
        throw std::runtime_error("Cannot write " + path_text(target.path) + ": " +
                                 errno_text(state_->stage->error()));
      state_->stage->mark_private();
      state_->in_place = true;
      return;
    }
    throw std::runtime_error("Cannot create a temporary file in " +
                             path_text(folder.empty() ? fs::path(".") : folder) + ": " +
                             errno_text(error));
  }
  // A rename would part this name from the file's other names, or give it another owner
  // than this process can give back: the new text is copied in place at the commit.
  if (target.exists) state_->in_place = keep.links > 1 || !stage.take_on(keep);
}

FileReplacement::~FileReplacement() {
  State& state = *state_;
  if (state.committed || !state.stage || !state.stage->created()) return;
  if (!keep_stage_) return;  // the stage removes itself
  // What stays holds the appends that succeeded, and reaches the disk.
  try {
    OutputFile& file = state.stage->file();
    if (state.failure) file.truncate(state.written);
    file.flush();
    state.stage->keep();
  } catch (const std::runtime_error&) {
    state.stage->keep();  // what it holds is still the best there is
  }
}

void FileReplacement::append(std::string_view bytes) {
  if (state_->committed) throw std::logic_error("append after commit");
  if (state_->failure) throw std::runtime_error(*state_->failure);
  try {
    state_->stage->file().write(bytes);
  } catch (const std::runtime_error& error) {
    state_->failure = error.what();
    throw;
  }
  state_->written += bytes.size();
}

void FileReplacement::commit() {
  State& state = *state_;
  if (state.committed) return;
  OutputFile& file = state.stage->file();
  // A failed append may have left a part of its bytes: they go.
  if (state.failure) file.truncate(state.written);
  if (state.in_place) {
    file.flush();
    copy_into_place(file, state.written, state.target);
    state.stage->discard();
    keep_stage_ = false;
  } else {
    file.flush_and_close();
    state.stage->commit_by_rename(state.target);
  }
  state.committed = true;
  state.stage.reset();
}

namespace {

// Whether `path` is what a stage of this user's leaves: a regular file of its own with no
// other name, as StageFile takes one over; in a shared folder, another user's file at that
// name is no verdict of this user's run.
bool is_own_stage(const fs::path& path) {
#ifdef _WIN32
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         st.st_nlink == 1;
#endif
}

// Whether `folder` is this user's own among the temporary files, as private_folder makes it.
bool is_private_folder(const fs::path& folder) {
#ifdef _WIN32
  std::error_code error;
  return fs::is_directory(fs::symlink_status(folder, error));
#else
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
#endif
}

}  // namespace

std::optional<fs::path> leftover_stage(const fs::path& path) noexcept {
  try {
    const ExportTarget target = resolve_target(path);
    std::error_code error;
    const fs::path beside = target.path.parent_path() / stable_name_beside(target.path);
    if (is_own_stage(beside)) return beside;
    fs::path elsewhere = fs::temp_directory_path(error);
    if (error) return std::nullopt;
#ifdef _WIN32
    elsewhere /= "morvanta";
#else
    elsewhere /= "morvanta-" + std::to_string(::geteuid());
#endif
    if (!is_private_folder(elsewhere)) return std::nullopt;
    elsewhere /= stable_name_elsewhere(target.path);
    if (is_own_stage(elsewhere)) return elsewhere;
  } catch (...) {
    // A target that is refused has left nothing to find.
  }
  return std::nullopt;
}

std::uint64_t FileReplacement::sync() {
  State& state = *state_;
  if (state.committed || !state.stage) return state.written;
  state.stage->file().flush_data();
  return state.written;
}

void FileReplacement::keep_stage() noexcept { keep_stage_ = true; }

std::filesystem::path FileReplacement::stage_path() const {
  return state_->stage ? state_->stage->path() : fs::path();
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

}  // namespace morvanta

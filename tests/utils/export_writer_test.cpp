#include "utils/files/export_writer.h"

#ifdef _WIN32
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_names.h"
#include "scratch_dir.h"

namespace morvanta {

namespace {

namespace fs = std::filesystem;

// Plain text ends its lines as the system's text files do; CSV records end in CR LF
// everywhere (RFC 4180 section 2).
#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

#ifdef _WIN32
constexpr const char* kNoFileSizeLimit =
    "Windows has no file-size limit (setrlimit RLIMIT_FSIZE) that fails a write part-way";
#endif

// Whether path is itself a symbolic link. MinGW's libstdc++ cannot tell (its symlink_status
// follows links), so on Windows the link's own attributes tell, which GetFileAttributesW
// reads without following it.
bool is_symbolic_link(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = ::GetFileAttributesW(fs::path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return fs::is_symlink(fs::symlink_status(path));
#endif
}

// Makes the symbolic link `link` to `target` (relative to the link's folder unless it is
// absolute). Returns "" when the link exists afterwards, else why there is none. On Windows
// the system's own call makes it: MinGW's libstdc++ makes no links there (create_symlink says
// "Function not implemented"), and Windows refuses them without the privilege or the
// developer mode; Wine 8 answers the call with success and makes nothing.
std::string make_symbolic_link(const std::string& target, const std::string& link) {
#ifdef _WIN32
  const fs::path link_path(link);
  fs::path target_path(target);
  target_path.make_preferred();
  std::error_code error;
  const fs::path reached =
      target_path.is_absolute() ? target_path : link_path.parent_path() / target_path;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (fs::is_directory(reached, error)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (::CreateSymbolicLinkW(link_path.c_str(), target_path.c_str(), flags) == 0)
    return "the system refuses a symbolic link here (CreateSymbolicLinkW: error " +
           std::to_string(::GetLastError()) + ")";
  if (!is_symbolic_link(link))
    return "CreateSymbolicLinkW said yes and made no symbolic link (as Wine 8 does)";
  return "";
#else
  std::error_code error;
  fs::create_symlink(target, link, error);
  return error ? "the system refuses a symbolic link here: " + error.message() : "";
#endif
}

// Makes the symbolic link `link` to `target`; skips the test where the system makes none.
#define MAKE_SYMLINK_OR_SKIP(target, link)                                                  \
  do {                                                                                      \
    if (const std::string refusal = make_symbolic_link((target), (link)); !refusal.empty()) \
      GTEST_SKIP() << refusal;                                                              \
  } while (false)

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

struct FormatCase {
  const char* name;
  std::string file_name;
  std::vector<std::string> addresses;
  std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ExportFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ExportFormat, WritesTheExpectedBytes) {
  const FormatCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file(c.file_name);
  write_address_file(path, c.addresses);
  EXPECT_EQ(read_bytes(path), c.expected);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{c.file_name});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportFormat,
    ::testing::Values(FormatCase{"CsvHasHeaderAndCrLf",
                                 "valid.csv",
                                 {"a@b.cc", "c@d.ee"},
                                 "Email\r\na@b.cc\r\nc@d.ee\r\n"},
                      FormatCase{"EmptyCsvIsHeaderOnly", "none.csv", {}, "Email\r\n"},
                      FormatCase{"UpperCaseCsvIsText",
                                 "valid.CSV",
                                 {"a@b.cc", "c@d.ee"},
                                 "a@b.cc" + kEol + "c@d.ee" + kEol},
                      FormatCase{"TextHasNoHeader", "valid.txt", {"a@b.cc"}, "a@b.cc" + kEol},
                      FormatCase{"NoExtensionIsText",
                                 "valid",
                                 {"a@b.cc", "x@y.org"},
                                 "a@b.cc" + kEol + "x@y.org" + kEol},
                      FormatCase{"EmptyTextIsEmpty", "none.txt", {}, ""}),
    [](const ::testing::TestParamInfo<FormatCase>& param_info) {
      return std::string(param_info.param.name);
    });

#ifdef _WIN32
constexpr const char* kNoByteNamesOnWindows =
    "Windows names files in UTF-16: no file name there is bytes that are no UTF-8";
#endif

class ExportInAnyFolder : public ::testing::TestWithParam<std::string> {};

// The file is made by its native name, whatever its folder's name, and replaced there.
TEST_P(ExportInAnyFolder, WritesAndReplacesTheFileThere) {
#ifdef _WIN32
  if (GetParam() == kNonUtf8FolderName) GTEST_SKIP() << kNoByteNamesOnWindows;
#endif
  ScratchDir dir;
  const fs::path folder = dir.path() / GetParam();
  fs::create_directory(folder);
  write_address_file(folder / "valid.csv", {"a@b.cc"});
  write_address_file(folder / "valid.txt", {"old@b.cc"});
  write_address_file(folder / "valid.txt", {"a@b.cc", "c@d.ee"});
  EXPECT_EQ(read_bytes(folder / "valid.csv"), "Email\r\na@b.cc\r\n");
  EXPECT_EQ(read_bytes(folder / "valid.txt"), "a@b.cc" + kEol + "c@d.ee" + kEol);
  std::vector<std::string> names = folder_entries(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"valid.csv", "valid.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Folders, ExportInAnyFolder,
                         ::testing::Values(kUtf8FolderName, kNonUtf8FolderName),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return param_info.index == 0 ? "Utf8" : "NotUtf8";
                         });

// A refusal names a path that is no UTF-8 readably, its bytes escaped.
TEST(ExportWriter, FailuresShowAnyPathReadably) {
#ifdef _WIN32
  GTEST_SKIP() << kNoByteNamesOnWindows;
#endif
  ScratchDir dir;
  const fs::path folder = dir.path() / kNonUtf8FolderName;
  fs::create_directories(folder / "taken.txt");
  const std::string shown = (dir.path() / kNonUtf8FolderShown).string();
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {folder / "taken.txt", "Cannot replace " + shown + "/taken.txt: it is a folder"},
      {folder / "missing" / "out.txt",
       "Cannot create a temporary file in " + shown + "/missing: No such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    try {
      write_address_file(path, {"a@b.cc"});
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

TEST(ExportWriter, ReplacesAnExistingFileAndKeepsItsPermissions) {
  ScratchDir dir;
  const std::string path = dir.file("out.txt");
  std::ofstream(path) << std::string(10000, 'x');
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  write_address_file(path, {"a@b.cc"});
  EXPECT_EQ(read_bytes(path), "a@b.cc" + kEol);
#ifdef _WIN32
  // Of the permissions Windows keeps the read-only attribute alone: the file stays writable.
  EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
#else
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(ExportWriter, WritesThroughASymbolicLink) {
  ScratchDir dir;
  const std::string real = dir.file("real.txt");
  const std::string link = dir.file("link.txt");
  std::ofstream(real) << "old\n";
  MAKE_SYMLINK_OR_SKIP(real, link);
  write_address_file(link, {"a@b.cc"});
  EXPECT_TRUE(is_symbolic_link(link));
  EXPECT_EQ(read_bytes(real), "a@b.cc" + kEol);
}

#ifndef _WIN32
// Keeps the process's file-size limit low for one scope, so that writes past it fail
// with EFBIG as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};
#endif

class FailedExport : public ::testing::TestWithParam<bool> {};

// A write that fails for want of space, whether the new file would replace the old one by
// a rename or be copied into it in place (a hard-linked file), leaves the old file as it
// was and nothing beside it.
TEST_P(FailedExport, LeavesTheOldFileAndNoTemporary) {
#ifdef _WIN32
  GTEST_SKIP() << kNoFileSizeLimit;
#else
  const bool hard_linked = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("out.csv");
  std::ofstream(path) << "Email\r\nold@example.com\r\n";
  if (hard_linked) fs::create_hard_link(path, dir.file("other.csv"));
  const std::vector<std::string> many(100000, "someone@example.com");
  std::string message;
  {
    FileSizeLimit limit(4096);
    try {
      write_address_file(path, many);
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
  }
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  // The file the user named, not the temporary file beside it that failed.
  EXPECT_NE(message.find(path + ": "), std::string::npos) << message;
  EXPECT_EQ(message.find(".morvanta-"), std::string::npos) << message;
  EXPECT_EQ(read_bytes(path), "Email\r\nold@example.com\r\n");
  std::vector<std::string> names = folder_entries(dir.path());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = hard_linked
                                                ? std::vector<std::string>{"other.csv", "out.csv"}
                                                : std::vector<std::string>{"out.csv"};
  EXPECT_EQ(names, expected);
#endif
}

INSTANTIATE_TEST_SUITE_P(Targets, FailedExport, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "HardLinked" : "Renamed");
                         });

// A file the user may not write is not replaced behind its back by the rename.
TEST(ExportWriter, ReadOnlyFileIsNotReplaced) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::string path = dir.file("locked.txt");
  std::ofstream(path, std::ios::binary) << "old\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto attempt = [&] {
    try {
      write_address_file(path, {"a@b.cc"});
      return std::string("written");
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
  };
#ifdef _WIN32
  // The read-only attribute binds every user; the file is writable again for the cleanup.
  EXPECT_NE(attempt().find("Permission denied"), std::string::npos);
  const std::string kept = read_bytes(path);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(kept, "old\n");
#else
  if (::geteuid() != 0) {
    EXPECT_NE(attempt().find("Permission denied"), std::string::npos);
  } else {
    // Permissions do not bind root: try as the unprivileged user in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(attempt().find("Permission denied") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop privileges; 1: wrong result";
  }
  EXPECT_EQ(read_bytes(path), "old\n");
#endif
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"locked.txt"});
}

TEST(ExportWriter, UnwritableTargetsThrowWithAReason) {
  ScratchDir dir;
  fs::create_directory(dir.file("folder.txt"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.file("folder.txt"), "it is a folder"},
      {dir.file("missing/out.txt"), "No such file or directory"},
  };
  for (const auto& [path, reason] : cases) {
    try {
      write_address_file(path, {"a@b.cc"});
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(dir.file("folder.txt")));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"folder.txt"});
}

#ifndef _WIN32
// The user that unprivileged attempts run as when the tests run as root.
constexpr uid_t kNobody = 65534;
#endif

// The scene of one target case: a scratch folder and, where a case needs one, a pipe.
struct Scene {
  ScratchDir dir;
  int pipe_read = -1;
  int pipe_write = -1;
  int held = -1;  // a descriptor a case keeps open

  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene() {
#ifndef _WIN32
    for (const int fd : {pipe_read, pipe_write, held})
      if (fd >= 0) ::close(fd);
#endif
  }
};

struct TargetCase {
  const char* name;
  // Builds the scene and returns the path given to the writer.
  std::function<std::string(Scene&)> setup;
  std::string error;  // a part of the refusal; empty when the write must succeed
  // Checks the scene afterwards.
  std::function<void(Scene&)> check;
  // Run as an unprivileged user when the tests run as root, so that a writer that
  // reached outside the scratch folder cannot replace a file of the machine's.
  bool unprivileged = false;
  bool needs_root = false;  // the scene gives files to another owner
  // Why the case cannot be set up on Windows, where it is skipped; null where it can.
  const char* not_on_windows = nullptr;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// Returns the writer's error text for path, or "" when it wrote the file.
std::string attempt_write(const std::string& path, bool unprivileged) {
  const auto attempt = [&path] {
    try {
      write_address_file(path, {"a@b.cc"});
      return std::string("written");
    } catch (const std::runtime_error& error) {
      return std::string("refused: ") + error.what();
    }
  };
  std::string result;
#ifdef _WIN32
  (void)unprivileged;  // file permissions bind every user alike there
  result = attempt();
#else
  if (!unprivileged || ::geteuid() != 0) {
    result = attempt();
  } else {
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
      ::close(channel[0]);
      const std::string text = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0
                                   ? attempt()
                                   : std::string("could not drop privileges");
      const bool sent =
          ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(channel[0], buf, sizeof buf)) > 0;)
      result.append(buf, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + result;
  }
#endif
  if (result == "written") return "";
  if (result.rfind("refused: ", 0) == 0) return result.substr(9);
  return "unexpected: " + result;
}

std::string make_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Thrown when a scene's symbolic link cannot be made, which skips the case.
struct NoSymbolicLink : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string link_to(const std::string& link, const std::string& target) {
  if (const std::string refusal = make_symbolic_link(target, link); !refusal.empty())
    throw NoSymbolicLink(refusal);
  return link;
}

void expect_link(const std::string& link, const std::string& target) {
  EXPECT_TRUE(is_symbolic_link(link)) << link << " is no longer a link to " << target;
#ifndef _WIN32  // MinGW's libstdc++ reads no link there
  std::error_code error;
  EXPECT_EQ(fs::read_symlink(link, error).string(), target) << link;
#endif
}

#ifndef _WIN32
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}
#endif

class ExportTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ExportTarget, WritesOnlyRegularFiles) {
  const TargetCase& c = GetParam();
#ifdef _WIN32
  if (c.not_on_windows != nullptr) GTEST_SKIP() << c.not_on_windows;
#else
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
#endif
  Scene scene;
  std::string path;
  try {
    path = c.setup(scene);
  } catch (const NoSymbolicLink& refusal) {
    GTEST_SKIP() << refusal.what();
  }
  if (c.unprivileged) fs::permissions(scene.dir.path(), fs::perms::all);
  const std::string error = attempt_write(path, c.unprivileged);
  if (c.error.empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.rfind("Cannot replace " + path + ": ", 0), 0u) << error;
  }
  c.check(scene);
}

// Every folder of the scene holds exactly these names: no temporary file stayed behind.
void expect_entries(const fs::path& folder, std::vector<std::string> names) {
  std::vector<std::string> found = folder_entries(folder);
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(found, names) << folder;
}

const std::string kLongName = std::string(251, 'n') + ".txt";  // 255 octets

// The cases whose scene every system can set up (a symbolic link that Windows refuses skips
// its case there), then those of POSIX mechanisms: devices, FIFOs, /proc/self/fd, owners.
std::vector<TargetCase> target_cases() {
  std::vector<TargetCase> cases = {
      TargetCase{"LinkToAFolder",
                 [](Scene& s) {
                   fs::create_directory(s.dir.file("folder"));
                   return link_to(s.dir.file("out.txt"), "folder");
                 },
                 "it is a link to a folder",
                 [](Scene& s) {
                   expect_link(s.dir.file("out.txt"), "folder");
                   expect_entries(s.dir.path(), {"folder", "out.txt"});
                   expect_entries(s.dir.file("folder"), {});
                 }},
      TargetCase{"DanglingLink",
                 [](Scene& s) { return link_to(s.dir.file("out.txt"), "missing.txt"); },
                 "it is a link to a file that does not exist",
                 [](Scene& s) {
                   expect_link(s.dir.file("out.txt"), "missing.txt");
                   expect_entries(s.dir.path(), {"out.txt"});
                 }},
      TargetCase{"LinkLoop",
                 [](Scene& s) {
                   link_to(s.dir.file("b.txt"), "a.txt");
                   return link_to(s.dir.file("a.txt"), "b.txt");
                 },
                 "it is a link that leads round in a loop",
                 [](Scene& s) {
                   expect_link(s.dir.file("a.txt"), "b.txt");
                   expect_link(s.dir.file("b.txt"), "a.txt");
                   expect_entries(s.dir.path(), {"a.txt", "b.txt"});
                 }},
      // A chain of two relative links across folders: the file at its end is written,
      // through a rename in that file's own folder, and both links stay.
      TargetCase{"LiveLinkChain",
                 [](Scene& s) {
                   fs::create_directory(s.dir.file("data"));
                   fs::create_directory(s.dir.file("links"));
                   make_file(s.dir.file("data/real.txt"), "old\n");
                   link_to(s.dir.file("links/hop.txt"), "../data/real.txt");
                   return link_to(s.dir.file("out.txt"), "links/hop.txt");
                 },
                 "",
                 [](Scene& s) {
                   EXPECT_EQ(read_bytes(s.dir.file("data/real.txt")), "a@b.cc" + kEol);
                   expect_link(s.dir.file("out.txt"), "links/hop.txt");
                   expect_link(s.dir.file("links/hop.txt"), "../data/real.txt");
                   expect_entries(s.dir.path(), {"data", "links", "out.txt"});
                   expect_entries(s.dir.file("data"), {"real.txt"});
                   expect_entries(s.dir.file("links"), {"hop.txt"});
                 }},
      TargetCase{"LongestFileName",
                 [](Scene& s) { return make_file(s.dir.file(kLongName), "old\n"); }, "",
                 [](Scene& s) {
                   EXPECT_EQ(read_bytes(s.dir.file(kLongName)), "a@b.cc" + kEol);
                   expect_entries(s.dir.path(), {kLongName});
                 }},
      // Written in place: both names still share one file, which holds the new text.
      TargetCase{"HardLinkedFile",
                 [](Scene& s) {
                   make_file(s.dir.file("other.txt"), "old\n");
                   fs::create_hard_link(s.dir.file("other.txt"), s.dir.file("out.txt"));
                   return s.dir.file("out.txt");
                 },
                 "",
                 [](Scene& s) {
                   EXPECT_EQ(read_bytes(s.dir.file("other.txt")), "a@b.cc" + kEol);
#ifndef _WIN32
                   // MinGW's count rests on the C runtime's stat, which always says one;
                   // the text and the equivalence show the link there.
                   EXPECT_EQ(fs::hard_link_count(s.dir.file("out.txt")), 2u);
#endif
                   EXPECT_TRUE(fs::equivalent(s.dir.file("out.txt"), s.dir.file("other.txt")));
                   expect_entries(s.dir.path(), {"other.txt", "out.txt"});
                 }},
  };
#ifdef _WIN32
  constexpr const char* kNoDevicesOrFifos =
      "Windows has no /dev/null to link to and no FIFOs in its file system";
  constexpr const char* kNoProcSelfFd = "Windows has no /proc/self/fd";
  constexpr const char* kNoOwners =
      "Windows keeps no POSIX owners or modes (chown, chmod) for the scene";
  const std::vector<TargetCase> posix_only = {
      TargetCase{"CharacterDevice", {}, "", {}, false, false, kNoDevicesOrFifos},
      TargetCase{"Fifo", {}, "", {}, false, false, kNoDevicesOrFifos},
      TargetCase{"DeviceGivenDirectly", {}, "", {}, false, false, kNoDevicesOrFifos},
      TargetCase{"LinkChainIntoAPipeOfProcSelfFd", {}, "", {}, false, false, kNoProcSelfFd},
      TargetCase{"LinkToADeletedFileInProcSelfFd", {}, "", {}, false, false, kNoProcSelfFd},
      TargetCase{"OwnerKeptByTheRename", {}, "", {}, false, false, kNoOwners},
      TargetCase{"OwnerKeptInPlace", {}, "", {}, false, false, kNoOwners},
      TargetCase{"FolderWithoutWriteAccess", {}, "", {}, false, false, kNoOwners},
  };
#else
  const std::vector<TargetCase> posix_only = {
      TargetCase{"CharacterDevice",
                 [](Scene& s) { return link_to(s.dir.file("null.txt"), "/dev/null"); },
                 "it is a link to a device, not to a regular file",
                 [](Scene& s) {
                   EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));
                   expect_link(s.dir.file("null.txt"), "/dev/null");
                   expect_entries(s.dir.path(), {"null.txt"});
                 },
                 true},
      // The device's own name, not a link to it: refused before anything is opened.
      TargetCase{"DeviceGivenDirectly", [](Scene&) { return std::string("/dev/null"); },
                 "it is a device, not a regular file",
                 [](Scene& s) {
                   EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));
                   expect_entries(s.dir.path(), {});
                   for (const std::string& name : folder_entries("/dev"))
                     EXPECT_FALSE(name.starts_with(".morvanta-")) << name;
                 },
                 true},
      TargetCase{"Fifo",
                 [](Scene& s) {
                   EXPECT_EQ(::mkfifo(s.dir.file("out.txt").c_str(), 0600), 0);
                   return s.dir.file("out.txt");
                 },
                 "it is a pipe, not a regular file",
                 [](Scene& s) {
                   EXPECT_TRUE(fs::is_fifo(fs::symlink_status(s.dir.file("out.txt"))));
                   expect_entries(s.dir.path(), {"out.txt"});
                 }},
      // As /dev/stdout leads to /proc/self/fd/1 and on to a pipe.
      TargetCase{"LinkChainIntoAPipeOfProcSelfFd",
                 [](Scene& s) {
                   int fds[2];
                   EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
                   s.pipe_read = fds[0];
                   s.pipe_write = fds[1];
                   link_to(s.dir.file("stdout"), "/proc/self/fd/" + std::to_string(fds[1]));
                   return link_to(s.dir.file("out.txt"), "stdout");
                 },
                 "it is a link to a pipe, not to a regular file",
                 [](Scene& s) {
                   char byte = 0;
                   EXPECT_EQ(::read(s.pipe_read, &byte, 1), -1) << "the pipe got bytes";
                   expect_link(s.dir.file("out.txt"), "stdout");
                   expect_link(s.dir.file("stdout"),
                               "/proc/self/fd/" + std::to_string(s.pipe_write));
                   expect_entries(s.dir.path(), {"out.txt", "stdout"});
                 }},
      // /proc/self/fd names a deleted file "NAME (deleted)", a path to no file.
      TargetCase{"LinkToADeletedFileInProcSelfFd",
                 [](Scene& s) {
                   s.held = ::open(make_file(s.dir.file("gone.txt"), "old\n").c_str(), O_RDWR);
                   EXPECT_GE(s.held, 0);
                   fs::remove(s.dir.file("gone.txt"));
                   return link_to(s.dir.file("out.txt"), "/proc/self/fd/" + std::to_string(s.held));
                 },
                 "no file name leads to the file it links to",
                 [](Scene& s) { expect_entries(s.dir.path(), {"out.txt"}); }},
      // The replacement takes on the owner, group and permissions of the file it replaces.
      TargetCase{"OwnerKeptByTheRename",
                 [](Scene& s) {
                   const std::string path = make_file(s.dir.file("out.txt"), "old\n");
                   EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
                   fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read);
                   return path;
                 },
                 "",
                 [](Scene& s) {
                   const struct stat st = stat_of(s.dir.file("out.txt"));
                   EXPECT_EQ(st.st_uid, kNobody);
                   EXPECT_EQ(st.st_gid, kNobody);
                   EXPECT_EQ(st.st_mode & 07777, 0640u);
                   EXPECT_EQ(read_bytes(s.dir.file("out.txt")), "a@b.cc" + kEol);
                   expect_entries(s.dir.path(), {"out.txt"});
                 },
                 false, true},
      // Someone else's file that this user may write but could not give back its owner:
      // written in place, so its owner stays.
      TargetCase{"OwnerKeptInPlace",
                 [](Scene& s) {
                   const std::string path = make_file(s.dir.file("out.txt"), "old\n");
                   fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::group_write |
                                             fs::perms::others_read | fs::perms::others_write);
                   return path;
                 },
                 "",
                 [](Scene& s) {
                   const struct stat st = stat_of(s.dir.file("out.txt"));
                   EXPECT_EQ(st.st_uid, 0u);
                   EXPECT_EQ(st.st_mode & 07777, 0666u);
                   EXPECT_EQ(read_bytes(s.dir.file("out.txt")), "a@b.cc" + kEol);
                   expect_entries(s.dir.path(), {"out.txt"});
                 },
                 true, true},
      // A folder that does not let the user add a file: the file in it is written in
      // place, as a direct write would.
      TargetCase{"FolderWithoutWriteAccess",
                 [](Scene& s) {
                   fs::create_directory(s.dir.file("locked"));
                   const std::string path = make_file(s.dir.file("locked/out.txt"), "old\n");
                   if (::geteuid() == 0) {
                     EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
                   }
                   fs::permissions(s.dir.file("locked"),
                                   fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
                   return path;
                 },
                 "",
                 [](Scene& s) {
                   EXPECT_EQ(read_bytes(s.dir.file("locked/out.txt")), "a@b.cc" + kEol);
                   expect_entries(s.dir.file("locked"), {"out.txt"});
                   fs::permissions(s.dir.file("locked"), fs::perms::owner_all);
                 },
                 true},
  };
#endif
  cases.insert(cases.end(), posix_only.begin(), posix_only.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportTarget, ::testing::ValuesIn(target_cases()),
                         [](const ::testing::TestParamInfo<TargetCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The pieces reach the file only with the commit; until then the old file stays, and a
// replacement that is never committed leaves it and no temporary file.
TEST(FileReplacement, ReplacesTheFileOnlyWhenCommitted) {
  ScratchDir dir;
  const std::string path = make_file(dir.file("out.jsonl"), "old\n");
  {
    FileReplacement file(path);
    file.append("one\n");
    file.append("two\n");
    EXPECT_EQ(read_bytes(path), "old\n");
    EXPECT_EQ(file.size(), 8u);
    file.commit();
    file.commit();
  }
  EXPECT_EQ(read_bytes(path), "one\ntwo\n");
  {
    FileReplacement abandoned(path);
    abandoned.append("three\n");
  }
  EXPECT_EQ(read_bytes(path), "one\ntwo\n");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.jsonl"});
}

struct TornCase {
  const char* name;
  bool hard_linked;  // written in place
};

void PrintTo(const TornCase& c, std::ostream* os) { *os << c.name; }

class FileReplacementFailure : public ::testing::TestWithParam<TornCase> {};

// Records that stop fitting part-way through one: the commit keeps every record that
// fitted whole and none of the one cut short, whether renamed or written in place.
TEST_P(FileReplacementFailure, CommitKeepsTheWholeRecordsOnly) {
#ifdef _WIN32
  GTEST_SKIP() << kNoFileSizeLimit;
#else
  ScratchDir dir;
  const std::string path = make_file(dir.file("out.txt"), "old\n");
  if (GetParam().hard_linked) fs::create_hard_link(path, dir.file("other.txt"));
  const std::string record = "record-of-twenty-b\r\n";
  ASSERT_EQ(record.size(), 20u);
  constexpr rlim_t kLimit = 4090;  // 204 records and a half
  std::string message;
  int appended = 0;
  {
    FileReplacement file(path);
    {
      FileSizeLimit limit(kLimit);
      try {
        for (; appended < 1000; ++appended) file.append(record);
      } catch (const std::runtime_error& error) {
        message = error.what();
      }
      EXPECT_THROW(file.append(record), std::runtime_error);  // nothing more after a failure
    }
    file.commit();
  }
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  EXPECT_EQ(appended, 204);
  std::string expected;
  for (int i = 0; i < appended; ++i) expected += record;
  EXPECT_EQ(read_bytes(path), expected);
  std::vector<std::string> names = {"out.txt"};
  if (GetParam().hard_linked) names.push_back("other.txt");
  std::vector<std::string> found = folder_entries(dir.path());
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(found, names);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReplacementFailure,
                         ::testing::Values(TornCase{"Renamed", false}, TornCase{"InPlace", true}),
                         [](const ::testing::TestParamInfo<TornCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace

}  // namespace morvanta

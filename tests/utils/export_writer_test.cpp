#include "utils/export_writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const std::string& path) {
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
    ::testing::Values(
        FormatCase{"CsvHasHeaderAndCrLf",
                   "valid.csv",
                   {"a@b.cc", "c@d.ee"},
                   "Email\r\na@b.cc\r\nc@d.ee\r\n"},
        FormatCase{"EmptyCsvIsHeaderOnly", "none.csv", {}, "Email\r\n"},
        FormatCase{"UpperCaseCsvIsText", "valid.CSV", {"a@b.cc", "c@d.ee"}, "a@b.cc\nc@d.ee\n"},
        FormatCase{"TextHasNoHeader", "valid.txt", {"a@b.cc"}, "a@b.cc\n"},
        FormatCase{"NoExtensionIsText", "valid", {"a@b.cc", "x@y.org"}, "a@b.cc\nx@y.org\n"},
        FormatCase{"EmptyTextIsEmpty", "none.txt", {}, ""}),
    [](const ::testing::TestParamInfo<FormatCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(ExportWriter, ReplacesAnExistingFileAndKeepsItsPermissions) {
  ScratchDir dir;
  const std::string path = dir.file("out.txt");
  std::ofstream(path) << std::string(10000, 'x');
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  write_address_file(path, {"a@b.cc"});
  EXPECT_EQ(read_bytes(path), "a@b.cc\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ExportWriter, WritesThroughASymbolicLink) {
  ScratchDir dir;
  const std::string real = dir.file("real.txt");
  const std::string link = dir.file("link.txt");
  std::ofstream(real) << "old\n";
  fs::create_symlink(real, link);
  write_address_file(link, {"a@b.cc"});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(real), "a@b.cc\n");
}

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

TEST(ExportWriter, FailedWriteLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  const std::string path = dir.file("out.csv");
  std::ofstream(path) << "Email\r\nold@example.com\r\n";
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
  EXPECT_EQ(read_bytes(path), "Email\r\nold@example.com\r\n");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.csv"});
}

// A file the user may not write is not replaced behind its back by the rename.
TEST(ExportWriter, ReadOnlyFileIsNotReplaced) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::string path = dir.file("locked.txt");
  std::ofstream(path) << "old\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto attempt = [&] {
    try {
      write_address_file(path, {"a@b.cc"});
      return std::string("written");
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
  };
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

}  // namespace

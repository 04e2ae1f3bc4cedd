// Loading the addresses of a text that arrives on a stream, as standard input does.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "random_text.h"
#include "scratch_dir.h"
#include "utils/files/email_loader.h"

namespace morvanta {

namespace {

#ifdef _WIN32
// Room for a few blocks of the loader: the writer waits while the reader is behind.
constexpr unsigned kPipeBuffer = 64U << 10;
#endif

// A pipe whose write end a thread fills with `bytes` and closes, as a shell fills the
// standard input of a command; stream() is the read end.
class FedPipe {
 public:
  explicit FedPipe(std::string bytes) {
    int fds[2];
#ifdef _WIN32
    if (::_pipe(fds, kPipeBuffer, _O_BINARY) != 0) throw std::runtime_error("pipe failed");
    stream_ = ::_fdopen(fds[0], "rb");
#else
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    stream_ = ::fdopen(fds[0], "rb");
#endif
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
#ifdef _WIN32
      // Windows has no SIGPIPE: a reader that stops early fails the write.
      for (std::size_t done = 0; done < bytes.size();) {
        const unsigned chunk =
            static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, kPipeBuffer));
        const int n = ::_write(fd, bytes.data() + done, chunk);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::_close(fd);
#else
      // A reader that stops early gives this thread EPIPE, not the process a SIGPIPE.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
#endif
    });
  }
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
  ~FedPipe() {
    std::fclose(stream_);  // before the join: a writer blocked on a full pipe then ends
    writer_.join();
  }

  [[nodiscard]] std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_ = nullptr;
  std::thread writer_;
};

// Returns what importing `bytes` as a ".txt" file gives.
LoadResult load_as_file(const std::string& bytes) {
  ScratchDir dir;
  const std::string path = dir.file("same.txt");
  std::ofstream(path, std::ios::binary) << bytes;
  return load_emails(path);
}

struct StreamCase {
  const char* name;
  std::string bytes;
  // Random text of this many bytes follows, made in the test (not at start-up, which
  // every test of the program would wait for).
  std::size_t random_length = 0;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamLoad : public ::testing::TestWithParam<StreamCase> {};

// A stream gives exactly the addresses that a file with the same bytes gives: repeats
// once, ill-formed bytes dropped, characters and addresses cut by the blocks' ends whole.
TEST_P(StreamLoad, GivesWhatTheSameFileGives) {
  const StreamCase& c = GetParam();
  std::string bytes = c.bytes;
  if (c.random_length > 0) {
    std::mt19937 rng(2024);
    bytes += random_address_text(rng, c.random_length);
  }
  const LoadResult expected = load_as_file(bytes);
  ASSERT_FALSE(expected.error);
  FedPipe pipe(bytes);
  const LoadResult got = load_emails_from_stream(pipe.stream());
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_EQ(got.addresses, expected.addresses);
  EXPECT_EQ(got.skipped, expected.skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamLoad,
    ::testing::Values(
        StreamCase{"RepeatsAndCases", "ann@x.org, ann@x.org; ANN@x.org\nbob@y.example\n"},
        StreamCase{"IllFormedBytes", "jo\xFFhn@x.com x\xC0\xAF@y.de a@b.cc\xE2\x82"},
        StreamCase{"CsvRecords", "\"name\",\"head@er.com\"\r\n\"Bob\",\"bob@mail.example\"\r\n"},
        StreamCase{"TooLongForAnAddress", "a@b.cc " + std::string(400, 'x') + "@c.de d@e.ff"},
        StreamCase{"Empty", ""}, StreamCase{"SeveralBlocks", "", std::size_t{5} << 20},
        StreamCase{"SeveralBlocksShifted", " ", std::size_t{5} << 20}),
    [](const ::testing::TestParamInfo<StreamCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A run of address characters far longer than the tail the loader holds, on a stream that
// cannot be read twice: the match it makes is no address and is skipped and counted; the
// addresses before and after it are kept, also one that only the end of a long run
// settles. The runs span several blocks, since only a tail carried from one block to the
// next is held.
TEST(StreamLoad, TextLongerThanAnAddressIsSkippedAndTheRestKept) {
  const std::string run(3 << 20, 'a');
  FedPipe pipe("x@y.org " + run + "@b.cc tail@z.org q@a.bc" + std::string(3 << 20, '1') +
               " last@z.org");
  LoadOptions options;
  options.max_held = 64 << 10;
  const LoadResult result = load_emails_from_stream(pipe.stream(), options);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.addresses,
            (std::vector<std::string>{"x@y.org", "tail@z.org", "q@a.bc", "last@z.org"}));
  EXPECT_EQ(result.skipped, 1u);
}

TEST(StreamLoadFailures, ReadErrorGivesItsReason) {
#ifdef _WIN32
  GTEST_SKIP()
      << "Windows opens no folder as a stream; ReadErrorOfAWriteOnlyDescriptorGivesItsReason "
         "is the read error there";
#else
  ScratchDir dir;
  std::FILE* folder = std::fopen(dir.path().c_str(), "rb");  // opens, but cannot be read
  ASSERT_NE(folder, nullptr);
  const LoadResult result = load_emails_from_stream(folder);
  std::fclose(folder);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, "Is a directory");
  EXPECT_TRUE(result.addresses.empty());
#endif
}

// A stream open for reading whose descriptor is then made a copy of a write-only one:
// every read fails, on every system. (A stream opened for writing alone is not enough: Wine's
// C runtime reports its reads as the end of the input.)
TEST(StreamLoadFailures, ReadErrorOfAWriteOnlyDescriptorGivesItsReason) {
  ScratchDir dir;
  std::ofstream(dir.file("in.txt"), std::ios::binary) << "a@b.cc\n";
  std::FILE* stream = std::fopen(dir.file("in.txt").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  std::FILE* write_only = std::fopen(dir.file("out.txt").c_str(), "wb");
  ASSERT_NE(write_only, nullptr);
#ifdef _WIN32
  const int copied = ::_dup2(::_fileno(write_only), ::_fileno(stream));
#else
  const int copied = ::dup2(::fileno(write_only), ::fileno(stream));
#endif
  std::fclose(write_only);
  ASSERT_NE(copied, -1);
  const LoadResult result = load_emails_from_stream(stream);
  std::fclose(stream);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, "Bad file descriptor");
  EXPECT_TRUE(result.addresses.empty());
}

}  // namespace

}  // namespace morvanta

#include "utils/files/email_loader.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_matches.h"
#include "folder_cases.h"
#include "folder_names.h"
#include "pdf_maker.h"
#include "random_text.h"
#include "scratch_dir.h"
#include "support/under_wine.h"
#include "unicode_text.h"
#include "utils/text/email_extractor.h"
#include "utils/text/text_decoder.h"
#include "utils/text/utf8.h"

namespace morvanta {

namespace {

namespace fs = std::filesystem;
using Emails = std::vector<std::string>;

const std::string kFixtures = MORVANTA_FIXTURE_DIR;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The distinct addresses of a whole text, first-found order, straight from the extractor,
// but for the matches longer than an address can be.
Emails distinct_of(const std::string& raw) {
  return first_found(
      bounded(extract_emails_from_text(drop_ill_formed_utf8(raw)), kMaxAddressLength).kept);
}

TEST(FileExtension, TakesTheLastComponentFromItsLastDotLowerCased) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"list.txt", ".txt"},  {"dir/LIST.TXT", ".txt"},
      {"a.b/c.Csv", ".csv"}, {"archive.tar.gz", ".gz"},
      {".txt", ""},          {"..txt", ""},
      {"...a.PDF", ".pdf"},  {"/x/.hidden.pdf", ".pdf"},
      {"emails", ""},        {"dir.d/emails", ""},
      {"name.", "."},        {"", ""},
      {"folder/", ""}};
  for (const auto& [path, expected] : cases) EXPECT_EQ(file_extension(path), expected) << path;
}

struct TextCase {
  const char* name;
  std::string file_name;
  std::string content;
  Emails expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextFiles : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFiles, GiveTheirDistinctAddresses) {
  const TextCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file(c.file_name);
  write_file(path, c.content);
  ::testing::internal::CaptureStdout();
  const Emails found = load_emails(path).addresses;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFiles,
    ::testing::Values(
        TextCase{"SameAddressThriceOnceUpper",
                 "a.txt",
                 "ann@x.org, ann@x.org; ANN@x.org\nann@x.org",
                 {"ann@x.org", "ANN@x.org"}},
        TextCase{"CsvHeaderAndColumns",
                 "c.csv",
                 "\"name\",\"head@er.com\"\r\n\"Bob\",\"bob@mail.example\",\"x\"\r\n",
                 {"head@er.com", "bob@mail.example"}},
        TextCase{"UpperCaseExtension", "LIST.TXT", "Mail <a@b.cc>.", {"a@b.cc"}},
        TextCase{"IllFormedBytesDropped",
                 "u.txt",
                 "jo\xFFhn@x.com x\xC0\xAF@y.de",
                 {"john@x.com", "x@y.de"}},
        TextCase{"NonAsciiLetterEndsAddress", "u.txt", "j\xC3\xA9nny@x.com", {"nny@x.com"}},
        TextCase{
            "NulByteEndsAddress", "n.txt", std::string("a@b.cc\0d@e.ff", 13), {"a@b.cc", "d@e.ff"}},
        TextCase{"EmptyFile", "empty.txt", "", {}},
        TextCase{"TruncatedSequenceAtEnd", "t.txt", "a@b.cc\xE2\x82", {"a@b.cc"}}),
    [](const ::testing::TestParamInfo<TextCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Files of several blocks, shifted so that addresses, multi-byte characters and
// ill-formed sequences fall across the block boundaries in every way.
TEST(TextFiles, ReadingInBlocksGivesTheWholeTextsAddresses) {
  ScratchDir dir;
  std::mt19937 rng(2024);
  const std::string body = random_address_text(rng, (std::size_t{5} << 20) / 2);
  for (std::size_t shift = 0; shift < 3; ++shift) {
    const std::string content = std::string(shift, ' ') + body;
    const std::string path = dir.file("big.txt");
    write_file(path, content);
    const LoadResult result = load_emails(path);
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_EQ(result.addresses, distinct_of(content)) << "shift " << shift;
  }
}

TEST(TextFiles, BinaryFileGivesWhatItsFilteredTextHolds) {
  ScratchDir dir;
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string content(3 << 20, '\0');
  for (char& c : content) c = static_cast<char>(byte(rng));
  content += " tail@example.com ";
  const std::string path = dir.file("binary.txt");
  write_file(path, content);
  const LoadResult result = load_emails(path);
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.addresses, distinct_of(content));
  EXPECT_EQ(result.addresses.back(), "tail@example.com");
}

// A run of address characters longer than the tail the loader holds, read in one pass
// and in pieces: the match it makes is longer than an address can be, so it is skipped and
// counted, and the addresses around it are kept, also one that only the end of a long run
// settles; memory stays within the bounds (the tool's test runs it under a memory limit).
// At the file's start, after dropped bytes, and after a block boundary that cuts a
// character in two.
TEST(TextFiles, TextLongerThanAnAddressIsSkippedAndCounted) {
  ScratchDir dir;
  const std::string local(3 << 20, 'a');
  const std::vector<std::string> prefixes = {"", "x \xC3\xA9\xFF",
                                             std::string((1 << 20) - 1, 'x') + "\xC3\xA9\xFF"};
  for (const std::string& prefix : prefixes) {
    const std::string path = dir.file("long.txt");
    write_file(path, prefix + local + "@b.cc y@z.org " + local + " q@r.st x@a.bc" +
                         std::string(3 << 20, '1') + " " + local + "@b.cc");
    for (const std::uint64_t parallel : {std::uint64_t{0}, std::uint64_t{UINT64_MAX}}) {
      LoadOptions options;
      options.max_held = 64 << 10;
      options.parallel_min_size = parallel;
      const LoadResult result = load_emails(path, options);
      ASSERT_FALSE(result.error) << *result.error;
      EXPECT_EQ(result.addresses, (Emails{"y@z.org", "q@r.st", "x@a.bc"}))
          << (parallel == 0 ? "in pieces" : "in one pass");
      EXPECT_EQ(result.skipped, 2u) << (parallel == 0 ? "in pieces" : "in one pass");
    }
  }
}

// The bound is the length of the whole match: 320 bytes are kept, 321 are not.
TEST(TextFiles, LongestAddressIsKept) {
  ScratchDir dir;
  const std::string longest = std::string(64, 'a') + "@" + std::string(251, 'b') + ".org";
  ASSERT_EQ(longest.size(), kMaxAddressLength);
  const std::string path = dir.file("longest.txt");
  write_file(path, longest + " -" + longest + "\n");
  const LoadResult result = load_emails(path);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.addresses, Emails{longest});
  EXPECT_EQ(result.skipped, 1u);
}

// Text files that begin with a UTF-16 or UTF-32 byte-order mark, as spreadsheet programs
// write them: the file is read in that encoding and then like any UTF-8 text.
struct MarkedEncoding {
  const char* name;
  std::string mark;
  bool big_endian;
  bool utf32;

  [[nodiscard]] std::string encode(const std::string& utf8) const {
    return utf32 ? morvanta::utf32(utf8, big_endian) : utf16(utf8, big_endian);
  }
  // A unit that is a surrogate on its own: ill-formed in both encodings.
  [[nodiscard]] std::string lone_surrogate(std::uint32_t value) const {
    std::string out;
    append_unit(out, value, utf32 ? 4 : 2, big_endian);
    return out;
  }
};

void PrintTo(const MarkedEncoding& e, std::ostream* os) { *os << e.name; }

class MarkedTextFiles : public ::testing::TestWithParam<MarkedEncoding> {};

// Blocks of one byte and of a few bytes cut code units and surrogate pairs in every way.
TEST_P(MarkedTextFiles, AreReadInTheEncodingTheirMarkNames) {
  const MarkedEncoding& e = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("export.csv");
  write_file(path,
             e.mark + e.encode("\"Name\",\"E-mail\"\r\n\"Jos\xC3\xA9\",\"jose@example.com\"\r\n"
                               "\"\xF0\x9F\x98\x80\",\"smile@example.org\"\r\n"
                               "\"\xE6\x9D\x8E\",\"li@example.cn\"\r\n"));
  for (std::size_t block_size :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, kLoaderBlockSize}) {
    const LoadResult result = load_emails(path, {.block_size = block_size});
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.addresses, (Emails{"jose@example.com", "smile@example.org", "li@example.cn"}))
        << "blocks of " << block_size;
  }
}

// A text of several blocks with characters outside the BMP, shifted so that addresses,
// code units and surrogate pairs fall across the block boundaries in every way; the odd
// block size cuts code units too.
TEST_P(MarkedTextFiles, ReadingInBlocksGivesTheWholeTextsAddresses) {
  const MarkedEncoding& e = GetParam();
  ScratchDir dir;
  std::mt19937 rng(99);
  const std::string text = drop_ill_formed_utf8(random_address_text(rng, std::size_t{3} << 19));
  std::string body;
  for (std::size_t i = 0; i < text.size(); ++i) {
    body += text[i];
    const bool boundary = i + 1 == text.size() || (text[i + 1] & 0xC0) != 0x80;
    if (boundary && i % 89 == 0) body += "\xF0\x9F\x98\x80";
  }
  for (std::size_t shift = 0; shift < 3; ++shift) {
    const std::string content = std::string(shift, ' ') + body;
    const std::string path = dir.file("big.txt");
    write_file(path, e.mark + e.encode(content));
    for (std::size_t block_size : {kLoaderBlockSize, kLoaderBlockSize + 1}) {
      const LoadResult result = load_emails(path, {.block_size = block_size});
      ASSERT_FALSE(result.error) << *result.error;
      ASSERT_EQ(result.addresses, distinct_of(content))
          << "shift " << shift << ", blocks of " << block_size;
    }
  }
}

// A last code unit cut short and surrogates without their other half are dropped; the
// text around them is read as usual.
TEST_P(MarkedTextFiles, CutUnitsAndUnpairedSurrogatesAreDropped) {
  const MarkedEncoding& e = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("odd.txt");
  write_file(path, e.mark + e.encode("ann") + e.lone_surrogate(0xD83D) + e.encode("@x.org, ") +
                       e.lone_surrogate(0xDE00) + e.encode("bob@y.com ") +
                       e.lone_surrogate(0xD800) + e.encode("cy@z.net") +
                       e.lone_surrogate(0xDBFF).substr(1));
  for (std::size_t block_size : {std::size_t{1}, std::size_t{3}, kLoaderBlockSize}) {
    const LoadResult result = load_emails(path, {.block_size = block_size});
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.addresses, (Emails{"ann@x.org", "bob@y.com", "cy@z.net"}))
        << "blocks of " << block_size;
  }
}

// A run longer than the tail the loader holds in a UTF-16 or UTF-32 file: its match is
// skipped and counted, the addresses around it kept; blocks of an odd size cut code units
// in the middle of the run.
TEST_P(MarkedTextFiles, TextLongerThanAnAddressIsSkippedAndCounted) {
  const MarkedEncoding& e = GetParam();
  ScratchDir dir;
  const std::string local(1 << 20, 'a');
  const std::string path = dir.file("long.txt");
  write_file(path, e.mark + e.encode("x \xF0\x9F\x98\x80" + local +
                                     "@b.cc y@z.org \xF0\x9F\x98\x80" + local + " q@r.st"));
  const LoadResult result = load_emails(path, {.max_held = 16 << 10, .block_size = 4099});
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.addresses, (Emails{"y@z.org", "q@r.st"}));
  EXPECT_EQ(result.skipped, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, MarkedTextFiles,
    ::testing::Values(MarkedEncoding{"Utf16Le", "\xFF\xFE", false, false},
                      MarkedEncoding{"Utf16Be", "\xFE\xFF", true, false},
                      MarkedEncoding{"Utf32Le", std::string("\xFF\xFE\0\0", 4), false, true},
                      MarkedEncoding{"Utf32Be", std::string("\0\0\xFE\xFF", 4), true, true}),
    [](const ::testing::TestParamInfo<MarkedEncoding>& param_info) {
      return std::string(param_info.param.name);
    });

#ifdef _WIN32
constexpr const char* kNoByteNamesOnWindows =
    "Windows names files in UTF-16: no file name there is bytes that are no UTF-8";
#endif

class FilesInAnyFolder : public ::testing::TestWithParam<FolderCase> {};

// The file is opened by its native name, whatever its folder's name: the PDF helper gets
// that name too.
TEST_P(FilesInAnyFolder, GiveTheirAddresses) {
  const FolderCase& c = GetParam();
#ifdef _WIN32
  if (c.folder == kNonUtf8FolderName) GTEST_SKIP() << kNoByteNamesOnWindows;
#endif
  ScratchDir dir;
  const fs::path folder = dir.path() / c.folder;
  fs::create_directory(folder);
  write_file(folder / c.file_name, c.content);
  ::testing::internal::CaptureStdout();
  const Emails found = load_emails(folder / c.file_name).addresses;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(found, (Emails{"ann@x.org", "bob@y.com"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FilesInAnyFolder, ::testing::ValuesIn(folder_cases()),
                         [](const ::testing::TestParamInfo<FolderCase>& param_info) {
                           return param_info.param.name;
                         });

// A path that is no UTF-8 shows readably wherever an error names a file: in the console
// line, in the extension of an unsupported file and in the PDF helper's path. Its bytes
// are escaped, so that the line stays UTF-8 text.
TEST(LoadFailures, ShowAnyPathReadably) {
#ifdef _WIN32
  GTEST_SKIP() << kNoByteNamesOnWindows;
#endif
  ScratchDir dir;
  const fs::path folder = dir.path() / kNonUtf8FolderName;
  fs::create_directory(folder);
  const std::string shown = (dir.path() / kNonUtf8FolderShown).string();

  const LoadResult gone = load_emails(folder / "gone.txt");
  EXPECT_TRUE(gone.addresses.empty());
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(load_error_line(folder / "gone.txt", *gone.error),
            "Error reading file " + shown + "/gone.txt: No such file or directory");

  write_file(folder / "list.T\xFFxt", "a@b.cc");
  EXPECT_EQ(load_emails(folder / "list.T\xFFxt").error, "Unsupported file format: .t\\xFFxt");

  write_file(folder / "doc.pdf", make_pdf({"a@b.cc"}));
  LoadOptions options;
  options.pdf.helper = folder / "helper";
  EXPECT_EQ(load_emails(folder / "doc.pdf", options).error,
            "The PDF reader " + shown + "/helper is missing");
}

TEST(PdfFiles, GiveTheAddressesOfEveryPage) {
  ScratchDir dir;
  const std::string path = dir.file("doc.PDF");
  write_file(path, make_pdf({"Contact ann@x.org or bob@y.com.", "Again ann@x.org and cut john@exa",
                             "mple.com end"}));
  EXPECT_EQ(load_emails(path).addresses, (Emails{"ann@x.org", "bob@y.com"}));
}

// A page whose text holds a run far longer than an address can be, and longer than the
// page text that is held: its match is skipped and counted, the other addresses of that
// page and of the pages around it are kept.
TEST(PdfFiles, TextLongerThanAnAddressIsSkippedAndCounted) {
  ScratchDir dir;
  const std::string path = dir.file("run.pdf");
  // Small type, so that the whole run lies on the page.
  const std::string run = "BT /F1 0.1 Tf 20 700 Td (" + std::string(4000, 'a') +
                          "@ok.test) Tj ET BT /F1 12 Tf 72 600 Td (same@page.com) Tj ET";
  write_file(path, make_raw_pdf({{"BT /F1 12 Tf 72 720 Td (first@page.com) Tj ET"},
                                 {run},
                                 {"BT /F1 12 Tf 72 720 Td (last@page.com) Tj ET"}}));
  LoadOptions options;
  options.max_held = 1000;
  const LoadResult result = load_emails(path, options);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.addresses, (Emails{"first@page.com", "same@page.com", "last@page.com"}));
  EXPECT_EQ(result.skipped, 1u);
}

TEST(PdfFiles, OwnerPasswordOnlyIsRead) {
  EXPECT_EQ(load_emails(kFixtures + "/owner-password-only.pdf").addresses,
            (Emails{"secret@example.com", "owner@example.org"}));
}

// The first page of the documents below, whose address is dropped when a later page fails.
const RawPdfPage kFirstPage{"BT /F1 12 Tf 72 720 Td (first@page.com) Tj ET"};

// 256,000 words drawn at the same place: the PDF library's text layout takes time that
// grows with their square, minutes in all.
RawPdfPage overlapping_words() {
  std::string words;
  for (int i = 0; i < 1000; ++i) words += "1 0 0 1 72 720 Tm (w" + std::to_string(i) + " ) Tj ";
  return {"BT /F1 12 Tf", words, 256, "ET"};
}

// Forms nested 40 deep, each drawing the next twice: 2^40 texts, growing memory for hours.
RawPdfPage nested_forms() {
  RawPdfPage page{"/X Do"};
  for (int depth = 0; depth < 39; ++depth)
    page.forms.push_back("q 1 0 0 1 0.01 0.01 cm /X Do Q q 1 0 0 1 0.02 0 cm /X Do Q");
  page.forms.push_back("BT /F1 12 Tf 72 720 Td (deep@forms.org) Tj ET");
  return page;
}

// An array of 50 million numbers, which the library builds whole before it looks at it:
// gigabytes within seconds.
RawPdfPage huge_array() {
  std::string numbers;
  for (int i = 0; i < (1 << 17); ++i) numbers += "1 ";
  return {"BT /F1 12 Tf [", numbers, 200, "] TJ ET"};
}

PdfReadOptions page_time(std::chrono::milliseconds limit) {
  PdfReadOptions options;
  options.page_time = limit;
  return options;
}

PdfReadOptions open_time(std::chrono::milliseconds limit) {
  PdfReadOptions options;
  options.open_time = limit;
  return options;
}

PdfReadOptions memory_only(std::size_t bytes) {
  PdfReadOptions options;
  options.memory = bytes;
  options.page_time = std::chrono::minutes(10);  // so that only the memory bound can end it
  return options;
}

struct BoundCase {
  const char* name;
  RawPdfPage page;
  PdfReadOptions options;
  std::string error;
  // Why Wine cannot show the case, where it is skipped; null where it can.
  const char* not_under_wine = nullptr;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class PdfBounds : public ::testing::TestWithParam<BoundCase> {};

// A page that would keep the reader busy for minutes or take gigabytes fails under its
// bound, shortened here, with its number; the earlier pages' addresses are dropped.
TEST_P(PdfBounds, PageBeyondItsBoundFailsTheLoadWithItsOwnText) {
  const BoundCase& c = GetParam();
  if (c.not_under_wine != nullptr && running_under_wine()) GTEST_SKIP() << c.not_under_wine;
  ScratchDir dir;
  const std::string path = dir.file("slow.pdf");
  write_file(path, make_raw_pdf({kFirstPage, c.page}));
  LoadOptions options;
  options.pdf = c.options;
  const LoadResult result = load_emails(path, options);
  EXPECT_TRUE(result.addresses.empty());
  EXPECT_EQ(result.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfBounds,
    ::testing::Values(BoundCase{"OverlappingWords", overlapping_words(),
                                page_time(std::chrono::milliseconds(1500)),
                                "Page 2 took longer than 1.5 s to read"},
                      BoundCase{"NestedForms", nested_forms(), page_time(std::chrono::seconds(1)),
                                "Page 2 took longer than 1 s to read"},
                      BoundCase{"HugeArray", huge_array(), memory_only(std::size_t{128} << 20),
                                "Page 2 needs more than 128 MB of memory to read",
                                "Wine does not hold a process to its job's memory limit"}),
    [](const ::testing::TestParamInfo<BoundCase>& param_info) {
      return std::string(param_info.param.name);
    });

class PdfSharedReading : public ::testing::TestWithParam<unsigned> {};

// A document read by several helpers, each taking every n-th page, gives its addresses in
// page order, as one helper does; a page beyond its bound fails with its own number,
// whichever helper reads it.
TEST_P(PdfSharedReading, GivesWhatOneHelperGives) {
  ScratchDir dir;
  const std::string path = dir.file("doc.pdf");
  write_file(path, make_pdf({"p1@x.org", "p2@x.org and p1@x.org", "cut john@exa", "mple.com",
                             "p5@x.org", "", "p7@x.org p2@x.org"}));
  LoadOptions options;
  options.pdf.shared_min_size = 0;
  options.pdf.readers = GetParam();
  // The reading tells its pages read of the seven, in order, ending with all seven.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
    progress.emplace_back(done, total);
  };
  const LoadResult result = load_emails(path, options);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.addresses, (Emails{"p1@x.org", "p2@x.org", "p5@x.org", "p7@x.org"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{7}, std::uint64_t{7}));
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
  options.progress = nullptr;

  const std::string slow = dir.file("slow.pdf");
  write_file(slow, make_raw_pdf({kFirstPage, nested_forms()}));
  options.pdf.page_time = std::chrono::seconds(1);
  const LoadResult failed = load_emails(slow, options);
  EXPECT_TRUE(failed.addresses.empty());
  EXPECT_EQ(failed.error, "Page 2 took longer than 1 s to read");
}

INSTANTIATE_TEST_SUITE_P(Readers, PdfSharedReading, ::testing::Values(1u, 2u, 3u));

// Without a shortened bound the real ones hold: a document of a few ordinary pages is read
// whole, whatever the bounds that ended the cases above.
TEST(PdfBounds, OrdinaryPagesStayFarBelowTheBounds) {
  ScratchDir dir;
  const std::string path = dir.file("ordinary.pdf");
  std::vector<std::string> pages;
  for (int i = 0; i < 50; ++i)
    pages.push_back("Page " + std::to_string(i) + " p" + std::to_string(i) + "@x.org");
  write_file(path, make_pdf(pages));
  const LoadResult result = load_emails(path);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.addresses.size(), 50u);
  EXPECT_EQ(result.addresses.front(), "p0@x.org");
  EXPECT_EQ(result.addresses.back(), "p49@x.org");
}

// A stop request ends a reading under way, the helper's included, as cancelled;
// a request made before the reading starts ends it before any block or page.
TEST(LoadCancel, StopEndsTheReadingWithItsText) {
  ScratchDir dir;
  const std::string pdf = dir.file("forms.pdf");
  write_file(pdf, make_raw_pdf({kFirstPage, nested_forms()}));
  const std::string text = dir.file("list.txt");
  write_file(text, "a@b.cc");
  {
    std::stop_source source;
    LoadOptions options;
    options.stop = source.get_token();
    std::jthread stopper([&source] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      source.request_stop();
    });
    const LoadResult result = load_emails(pdf, options);
    EXPECT_TRUE(result.addresses.empty());
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.error, ReadingCancelled().what());
  }
  // The text file in one pass and in parallel pieces.
  for (const auto& [path, parallel_min_size] :
       {std::pair{pdf, kPieceScanMinSize}, std::pair{text, kPieceScanMinSize},
        std::pair{text, std::uint64_t{0}}}) {
    std::stop_source source;
    source.request_stop();
    LoadOptions options;
    options.stop = source.get_token();
    options.parallel_min_size = parallel_min_size;
    const LoadResult result = load_emails(path, options);
    EXPECT_TRUE(result.addresses.empty()) << path;
    EXPECT_TRUE(result.cancelled) << path;
    EXPECT_EQ(result.error, ReadingCancelled().what()) << path;
  }
}

struct HelperCase {
  const char* name;
  std::string script;  // the helper's shell script; empty: no helper at all
  PdfReadOptions options;
  std::string error;  // "{helper}" stands for the helper's path
};

void PrintTo(const HelperCase& c, std::ostream* os) { *os << c.name; }

class PdfHelperFailures : public ::testing::TestWithParam<HelperCase> {};

// What the reader says when its helper is missing, dies, or breaks the protocol.
TEST_P(PdfHelperFailures, EndTheLoadWithTheirReason) {
  const HelperCase& c = GetParam();
#ifdef _WIN32
  if (!c.script.empty())
    GTEST_SKIP() << "the helper's stand-in is a shell script, which Windows does not run";
#endif
  ScratchDir dir;
  const std::string path = dir.file("doc.pdf");
  write_file(path, make_pdf({"a@b.cc"}));
  const std::string helper = dir.file("helper");
  if (!c.script.empty()) {
    write_file(helper, "#!/bin/sh\n" + c.script + "\n");
    fs::permissions(helper, fs::perms::owner_all);
  }
  LoadOptions options;
  options.pdf = c.options;
  options.pdf.helper = helper;
  const LoadResult result = load_emails(path, options);
  EXPECT_TRUE(result.addresses.empty());
  std::string error = c.error;
  if (const auto at = error.find("{helper}"); at != std::string::npos) error.replace(at, 8, helper);
  EXPECT_EQ(result.error, error);
}

// The frame that says a document of one page is open, in printf's octal escapes.
const std::string kOpenedOnePage = R"(printf 'O\010\000\000\000\001\000\000\000\000\000\000\000')";

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHelperFailures,
    ::testing::Values(
        HelperCase{"Missing", "", {}, "The PDF reader {helper} is missing"},
        HelperCase{"Crashes",
                   "kill -SEGV $$",
                   {},
                   "The PDF reader stopped while opening the document with signal 11"},
        HelperCase{"FailsOnAPage",
                   kOpenedOnePage + "; exit 1",
                   {},
                   "The PDF reader stopped on page 1 with exit status 1"},
        HelperCase{"LibraryRunsOutOfMemory",
                   kOpenedOnePage + "; echo 'Out of memory' >&2; kill -ABRT $$",
                   {},
                   "Page 1 needs more than 1024 MB of memory to read"},
        HelperCase{"Garbage",
                   "printf 'garbage, not frames'",
                   {},
                   "The PDF reader sent output that cannot be read"},
        HelperCase{"SilentWhileOpening", "exec sleep 60", open_time(std::chrono::milliseconds(300)),
                   "Opening the PDF document took longer than 0.3 s"}),
    [](const ::testing::TestParamInfo<HelperCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct FailureCase {
  const char* name;
  std::string file_name;
  std::string content;  // written unless the case makes its own file
  std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, GiveTheConsoleLineAndNoAddresses) {
  const FailureCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir.file(c.file_name);
  if (c.content == "<folder>")
    fs::create_directory(path);
  else if (c.content == "<fifo>")
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in its file system";
#else
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
  else if (c.content == "<fixture>")
    path = kFixtures + "/" + c.file_name;
  else if (c.content != "<missing>")
    write_file(path, c.content);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const LoadResult result = load_emails(path);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result.addresses.empty());
  ASSERT_TRUE(result.error);
  EXPECT_EQ(load_error_line(path, *result.error), "Error reading file " + path + ": " + c.error);
  EXPECT_FALSE(result.cancelled);
  // The callers print the line where they choose; the reading itself prints nothing.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "") << "nothing else reaches the console";
}

const std::string kPdf = make_pdf({"first@page.com", "second@page.com"});

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"MissingFile", "gone.txt", "<missing>", "No such file or directory"},
        FailureCase{"Folder", "folder.csv", "<folder>", "Is a directory"},
        FailureCase{"Fifo", "pipe.txt", "<fifo>", "Not a regular file"},
        FailureCase{"OtherExtension", "list.docx", "a@b.cc", "Unsupported file format: .docx"},
        FailureCase{"NoExtension", "emails", "a@b.cc", "Unsupported file format: "},
        FailureCase{"NameIsOnlyTxt", ".txt", "a@b.cc", "Unsupported file format: "},
        FailureCase{"MissingPdf", "gone.pdf", "<missing>", "No such file or directory"},
        FailureCase{"EmptyPdf", "empty.pdf", "", "Not a readable PDF document"},
        FailureCase{"TextAsPdf", "fake.pdf", "just a@b.cc text", "Not a readable PDF document"},
        FailureCase{"TruncatedPdf", "cut.pdf", kPdf.substr(0, kPdf.size() / 2),
                    "Not a readable PDF document"},
        FailureCase{"PasswordProtectedPdf", "password-protected.pdf", "<fixture>",
                    "The PDF document is protected by a password"},
        FailureCase{"UnreadablePageDropsEarlierPages", "pages.pdf",
                    make_pdf({"found@first.page"}, true), "Cannot read the text of page 2"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(LoadFailures, UnreadableFileGivesItsReason) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::string path = dir.file("locked.txt");
  write_file(path, "a@b.cc");
#ifdef _WIN32
  // Permission bits are no access control on Windows (they set the read-only attribute):
  // a file that another handle holds without sharing cannot be opened, and says so.
  const HANDLE held = ::CreateFileW(fs::path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const LoadResult result = load_emails(path);
  ::CloseHandle(held);
  EXPECT_TRUE(result.addresses.empty());
  EXPECT_EQ(result.error, "Permission denied");
#else
  fs::permissions(path, fs::perms::none);
  if (::geteuid() != 0) {
    EXPECT_EQ(load_emails(path).error, "Permission denied");
    return;
  }
  // Permissions do not bind root: read as the unprivileged user in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const LoadResult result = load_emails(path);
    ::_exit(result.addresses.empty() && result.error == "Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop privileges; 1: wrong result";
#endif
}

}  // namespace

}  // namespace morvanta

#include "utils/text/piece_scanner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_matches.h"
#include "random_text.h"
#include "scratch_dir.h"
#include "utils/files/email_loader.h"
#include "utils/text/email_extractor.h"
#include "utils/text/utf8.h"

namespace morvanta {

namespace {

using Emails = std::vector<std::string>;

// The distinct addresses of a whole text, first-found order, from one pass, but for those
// longer than an address can be.
Emails one_pass(const std::string& raw) {
  return first_found(
      bounded(extract_emails_from_text(drop_ill_formed_utf8(raw)), kMaxAddressLength).kept);
}

OpenReadAt reading(const std::string& text) {
  return [&text]() -> ReadAt {
    return [&text](std::uint64_t offset, char* buffer, std::size_t size) {
      if (offset >= text.size()) return std::size_t{0};
      const std::size_t n = std::min(size, text.size() - static_cast<std::size_t>(offset));
      std::copy_n(text.data() + offset, n, buffer);
      return n;
    };
  };
}

PieceScanOptions scan_options(std::size_t piece_size, unsigned threads,
                              std::size_t max_overhang = kPieceMaxOverhang,
                              std::size_t max_address = kMaxAddressLength) {
  PieceScanOptions options;
  options.piece_size = piece_size;
  options.threads = threads;
  options.max_overhang = max_overhang;
  options.max_address = max_address;
  return options;
}

Emails in_pieces(const std::string& text, std::size_t piece_size, unsigned threads,
                 std::size_t max_overhang = kPieceMaxOverhang) {
  Emails found;
  EXPECT_EQ(scan_in_pieces(text.size(), reading(text),
                           scan_options(piece_size, threads, max_overhang), found)
                .outcome,
            PieceScanOutcome::kDone);
  return found;
}

struct BoundaryCase {
  const char* name;
  std::string text;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class PieceBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

// Every piece size up to beyond the text's length, so that each boundary falls on every
// byte of the case, on one thread and on several.
TEST_P(PieceBoundaries, GiveWhatOnePassGives) {
  const std::string& text = GetParam().text;
  const Emails expected = one_pass(text);
  for (std::size_t piece = 1; piece <= text.size() + 1; ++piece)
    for (unsigned threads : {1u, 3u})
      EXPECT_EQ(in_pieces(text, piece, threads), expected) << "piece " << piece << ", " << threads;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceBoundaries,
    ::testing::Values(BoundaryCase{"Separated", "a@b.cc x@y.org, a@b.cc;q@r.io"},
                      BoundaryCase{"RepeatsAcrossPiecesKeepFirstFoundOrder",
                                   "z@z.io a@b.cc z@z.io a@b.cc m@n.de"},
                      BoundaryCase{"NoSeparatorAtAll", "first.last+tag@sub.example.com"},
                      BoundaryCase{"MatchesMeetWithoutASeparator", " a@b.cc-x@d.ee.f@g.hh "},
                      BoundaryCase{"CharacterCutByABoundary",
                                   "\xC3\xA9tienne@mail.fr \xC3\xA9 b@c.dd\xC3\xA9x@y.zz"},
                      BoundaryCase{"IllFormedBytesJoinTheirNeighbours",
                                   "a\xFF@b.cc x\x80y@e\xC3.fr q@w\xF0\x9F.ee"},
                      BoundaryCase{"CutSequenceBeforeASeparator", "a@b.cc\xE2\x82 x@y.zz\xF0"},
                      BoundaryCase{"DomainEndingInDigitsOrOneLetter",
                                   "a@b.c1 a@b.cc1 u@v.w x@y.zz.q"},
                      BoundaryCase{"Empty", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PieceScan, RandomTextsGiveWhatOnePassGives) {
  std::mt19937 rng(29);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_address_text(rng, 1 + rng() % 400);
    const std::size_t piece = 1 + rng() % 64;
    const unsigned threads = 1 + static_cast<unsigned>(rng() % 4);
    ASSERT_EQ(in_pieces(text, piece, threads), one_pass(text))
        << "round " << round << ", piece " << piece << ", " << threads << " threads";
  }
}

// How long the stalled reader below waits for the other pieces before it gives up; only a
// scan that waits for the stalled thread ever takes this long.
constexpr auto kStallLimit = std::chrono::seconds(30);

// The first piece's reading stalls until every other piece has been read: the other threads
// must read, scan and add those without waiting for the stalled one, as they must when it
// is pre-empted on a busy machine, and the result still keeps first-found order.
TEST(PieceScan, StalledThreadDoesNotHoldUpTheOthers) {
  std::mt19937 rng(41);
  const std::string text = random_address_text(rng, 4000);
  constexpr std::size_t kPiece = 64;
  const std::size_t pieces = (text.size() + kPiece - 1) / kPiece;
  struct Progress {
    std::mutex mutex;
    std::condition_variable read;
    std::set<std::uint64_t> starts;  // of the pieces read, but the first
  };
  auto progress = std::make_shared<Progress>();
  bool stalled_too_long = false;
  const OpenReadAt open = [&]() -> ReadAt {
    return [&, progress](std::uint64_t offset, char* buffer, std::size_t size) {
      std::unique_lock lock(progress->mutex);
      if (offset == 0) {
        if (!progress->read.wait_for(lock, kStallLimit,
                                     [&] { return progress->starts.size() == pieces - 1; }))
          stalled_too_long = true;
      } else if (offset % kPiece == 0) {
        progress->starts.insert(offset);
        progress->read.notify_all();
      }
      const std::size_t n = std::min(size, text.size() - static_cast<std::size_t>(offset));
      std::copy_n(text.data() + offset, n, buffer);
      return n;
    };
  };
  PieceScanOptions options;
  options.piece_size = kPiece;
  options.threads = 4;
  Emails found;
  EXPECT_EQ(scan_in_pieces(text.size(), open, options, found).outcome, PieceScanOutcome::kDone);
  EXPECT_FALSE(stalled_too_long);
  EXPECT_EQ(found, one_pass(text));
}

// A run of address characters that reaches further past a piece's end than the overhang
// is read on in steps and followed: the result is still that of one pass, the matches too
// long to be addresses counted, also when the run crosses many pieces and holds short
// matches that only its end settles.
TEST(PieceScan, RunLongerThanTheOverhangIsFollowedToItsEnd) {
  std::string glued;
  for (int i = 0; i < 300; ++i) glued += "g" + std::to_string(i) + "@b.cc.";
  const std::vector<std::string> texts = {
      "a@b.cc " + std::string(100, 'x') + "@run.org q@r.st",
      "a@b.cc " + std::string(100000, 'x') + "@run.org q@r.st " + std::string(50000, 'y'),
      "x@a.bc" + std::string(100000, '7') + " y@z.org",
      "\xC3\xA9" + std::string(70000, 'x') + "\xFF@a.bc" + std::string(70000, '-') + "x@y.zz",
      glued + " " + glued,
  };
  for (const std::string& text : texts) {
    for (const std::size_t max_address : {std::size_t{12}, kMaxAddressLength}) {
      const BoundedMatches expected =
          bounded(extract_emails_from_text(drop_ill_formed_utf8(text)), max_address);
      for (const std::size_t overhang : {std::size_t{0}, std::size_t{32}, std::size_t{5000}}) {
        Emails found;
        const PieceScanResult scan = scan_in_pieces(
            text.size(), reading(text), scan_options(1000, 3, overhang, max_address), found);
        EXPECT_EQ(scan.outcome, PieceScanOutcome::kDone);
        EXPECT_EQ(found, first_found(expected.kept))
            << text.substr(0, 20) << " overhang " << overhang << " max_address " << max_address;
        EXPECT_EQ(scan.skipped, expected.skipped)
            << text.substr(0, 20) << " overhang " << overhang << " max_address " << max_address;
      }
    }
  }

  const std::string& text = texts[1];
  ScratchDir dir;
  const std::string path = dir.file("run.txt");
  std::ofstream(path, std::ios::binary) << text;
  LoadOptions options;
  options.parallel_min_size = 0;
  options.pieces.piece_size = 16;
  options.pieces.max_overhang = 32;
  const LoadResult result = load_emails(path, options);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.addresses, (Emails{"a@b.cc", "q@r.st"}));
  EXPECT_EQ(result.skipped, 1u);
}

// The pieces skip what one pass skips, whatever their size and the threads.
TEST(PieceScan, RandomTextsSkipWhatOnePassSkips) {
  std::mt19937 rng(71);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_address_text(rng, 1 + rng() % 400);
    const std::size_t max_address = 6 + rng() % 12;
    const BoundedMatches expected =
        bounded(extract_emails_from_text(drop_ill_formed_utf8(text)), max_address);
    const std::size_t piece = 1 + rng() % 64;
    const std::size_t overhang = rng() % 24;
    const unsigned threads = 1 + static_cast<unsigned>(rng() % 4);
    Emails found;
    const PieceScanResult scan = scan_in_pieces(
        text.size(), reading(text), scan_options(piece, threads, overhang, max_address), found);
    ASSERT_EQ(found, first_found(expected.kept)) << "round " << round;
    ASSERT_EQ(scan.skipped, expected.skipped) << "round " << round;
  }
}

TEST(PieceScan, ReadErrorOfAnyThreadEndsTheScanWithIt) {
  const std::string text(4096, ' ');
  PieceScanOptions options;
  options.piece_size = 64;
  options.threads = 4;
  const OpenReadAt failing = [] {
    return [](std::uint64_t offset, char*, std::size_t size) -> std::size_t {
      if (offset >= 1024) throw std::runtime_error("disk gone");
      return size;
    };
  };
  Emails found;
  EXPECT_THROW(scan_in_pieces(text.size(), failing, options, found), std::runtime_error);
  // A file shorter than its size said.
  EXPECT_THROW(scan_in_pieces(text.size() + 10, reading(text), options, found), std::runtime_error);
}

TEST(PieceScan, StopRequestEndsTheScan) {
  const std::string text(4096, ' ');
  std::stop_source source;
  source.request_stop();
  PieceScanOptions options;
  options.piece_size = 64;
  options.stop = source.get_token();
  Emails found;
  EXPECT_EQ(scan_in_pieces(text.size(), reading(text), options, found).outcome,
            PieceScanOutcome::kStopped);
}

class LoadProgressReports : public ::testing::TestWithParam<std::uint64_t> {};

// In one pass and in pieces: reports never go back, never pass the size, and the last
// tells the whole file read.
TEST_P(LoadProgressReports, RiseToTheFileSize) {
  std::mt19937 rng(5);
  const std::string text = random_address_text(rng, 20000);
  ScratchDir dir;
  const std::string path = dir.file("list.txt");
  std::ofstream(path, std::ios::binary) << text;
  LoadOptions options;
  options.parallel_min_size = GetParam();
  options.block_size = 100;
  options.pieces.piece_size = 100;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    reports.emplace_back(done, total);
  };
  const LoadResult result = load_emails(path, options);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.addresses, one_pass(text));
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, text.size());
    EXPECT_LE(reports[i].first, text.size());
    if (i > 0) {
      EXPECT_GE(reports[i].first, reports[i - 1].first);
    }
  }
  EXPECT_EQ(reports.back().first, text.size());
}

INSTANTIATE_TEST_SUITE_P(OnePassAndPieces, LoadProgressReports,
                         ::testing::Values(std::uint64_t{UINT64_MAX}, std::uint64_t{0}));

}  // namespace

}  // namespace morvanta

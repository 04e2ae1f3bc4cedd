#include "utils/files/pdf_frame_parser.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

using namespace std::string_literals;
using pdf_text_protocol::Frame;
using pdf_text_protocol::FrameAssembler;
using pdf_text_protocol::FrameStatus;
using pdf_text_protocol::kHeaderSize;
using pdf_text_protocol::kMaxPayload;

// A header with any kind octet and any size, in the helper's byte order.
std::string header(char kind, std::uint32_t size) {
  std::string out(kHeaderSize, '\0');
  out[0] = kind;
  std::memcpy(out.data() + 1, &size, sizeof size);
  return out;
}

std::string frame(Frame kind, const std::string& payload = {}) {
  const auto head =
      pdf_text_protocol::frame_header(kind, static_cast<std::uint32_t>(payload.size()));
  return std::string(head.data(), head.size()) + payload;
}

std::string page_count(std::uint64_t pages) {
  std::string out(sizeof pages, '\0');
  std::memcpy(out.data(), &pages, sizeof pages);
  return out;
}

struct Expected {
  Frame kind;
  std::string payload;
  bool operator==(const Expected&) const = default;
};

void PrintTo(const Expected& e, std::ostream* os) {
  *os << static_cast<char>(e.kind) << ":" << testing::PrintToString(e.payload);
}

struct FrameCase {
  const char* name;
  std::string output;            // what the helper wrote
  std::vector<Expected> frames;  // the frames read from it, in order
  FrameStatus end;               // what follows the last frame
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Feeds output to an assembler in pieces of the given sizes (the last one repeated) and
// returns its frames and the status that ended them.
std::pair<std::vector<Expected>, FrameStatus> assemble(std::string_view output,
                                                       const std::vector<std::size_t>& pieces) {
  FrameAssembler assembler;
  std::vector<Expected> frames;
  std::size_t at = 0;
  for (std::size_t k = 0;; ++k) {
    for (;;) {
      const pdf_text_protocol::ParsedFrame parsed = assembler.next();
      if (parsed.status == FrameStatus::kMalformed) return {frames, FrameStatus::kMalformed};
      if (parsed.status == FrameStatus::kIncomplete) break;
      frames.push_back({parsed.kind, std::string(parsed.payload)});
    }
    if (at == output.size()) return {frames, FrameStatus::kIncomplete};
    const std::size_t want = pieces[std::min(k, pieces.size() - 1)];
    const std::size_t given = std::min(want, output.size() - at);
    // The room is larger than what arrives, as a read of the pipe often fills less.
    const std::span<char> room = assembler.room(want + 3);
    std::memcpy(room.data(), output.data() + at, given);
    assembler.received(given);
    at += given;
  }
}

// Every place inside a short output; in a long one, the places near its two ends (where
// its headers stand in the cases here) and a sample between (a long payload's cuts all
// read alike).
std::vector<std::size_t> cut_places(std::size_t size) {
  constexpr std::size_t kEveryPlaceUpTo = 512;
  constexpr std::size_t kNear = 2 * kHeaderSize;
  std::vector<std::size_t> places;
  for (std::size_t cut = 1; cut < size; ++cut)
    if (size <= kEveryPlaceUpTo || cut < kNear || size - cut < kNear || cut % 4099 == 0)
      places.push_back(cut);
  return places;
}

class FrameParsing : public ::testing::TestWithParam<FrameCase> {};

// The output read at once, byte by byte, and cut in two at every place gives the same
// frames, and the assembler never holds more than a frame and what one read brought.
TEST_P(FrameParsing, WholeBytewiseAndEverySplitGiveTheSameFrames) {
  const FrameCase& c = GetParam();
  const std::string_view output = c.output;

  std::vector<Expected> whole;
  FrameStatus end = FrameStatus::kIncomplete;
  for (std::string_view rest = output;;) {
    const pdf_text_protocol::ParsedFrame parsed = pdf_text_protocol::parse_frame(rest);
    end = parsed.status;
    if (parsed.status != FrameStatus::kFrame) {
      EXPECT_EQ(parsed.size, 0u);
      EXPECT_TRUE(parsed.payload.empty());
      break;
    }
    EXPECT_EQ(parsed.size, kHeaderSize + parsed.payload.size());
    whole.push_back({parsed.kind, std::string(parsed.payload)});
    rest.remove_prefix(parsed.size);
  }
  EXPECT_EQ(whole, c.frames);
  EXPECT_EQ(end, c.end);

  EXPECT_EQ(assemble(output, {output.size() + 1}), std::make_pair(c.frames, c.end));
  EXPECT_EQ(assemble(output, {1}), std::make_pair(c.frames, c.end));
  for (const std::size_t cut : cut_places(output.size()))
    EXPECT_EQ(assemble(output, {cut, output.size()}), std::make_pair(c.frames, c.end))
        << "cut at " << cut;
}

const std::string kLongText(kMaxPayload, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, FrameParsing,
    ::testing::Values(
        FrameCase{"Nothing", "", {}, FrameStatus::kIncomplete},
        FrameCase{"OneDocument",
                  frame(Frame::kOpened, page_count(2)) + frame(Frame::kText, "a@b.cc ") +
                      frame(Frame::kText, "c@d.ee") + frame(Frame::kPageEnd) +
                      frame(Frame::kPageEnd) + frame(Frame::kDone),
                  {{Frame::kOpened, page_count(2)},
                   {Frame::kText, "a@b.cc "},
                   {Frame::kText, "c@d.ee"},
                   {Frame::kPageEnd, ""},
                   {Frame::kPageEnd, ""},
                   {Frame::kDone, ""}},
                  FrameStatus::kIncomplete},
        FrameCase{"EveryKind",
                  frame(Frame::kNotReadable) + frame(Frame::kLocked) + frame(Frame::kPageMissing) +
                      frame(Frame::kText, "\0\xFF"s),
                  {{Frame::kNotReadable, ""},
                   {Frame::kLocked, ""},
                   {Frame::kPageMissing, ""},
                   {Frame::kText, "\0\xFF"s}},
                  FrameStatus::kIncomplete},
        FrameCase{"LargestPayload",
                  frame(Frame::kText, kLongText) + frame(Frame::kDone),
                  {{Frame::kText, kLongText}, {Frame::kDone, ""}},
                  FrameStatus::kIncomplete},
        FrameCase{"PayloadTooLarge",
                  frame(Frame::kPageEnd) + header('T', kMaxPayload + 1) + "x",
                  {{Frame::kPageEnd, ""}},
                  FrameStatus::kMalformed},
        FrameCase{"SizeWithItsHighBitSet", header('T', 0x80000000u), {}, FrameStatus::kMalformed},
        FrameCase{"UnknownKind",
                  frame(Frame::kDone) + header('X', 0),
                  {{Frame::kDone, ""}},
                  FrameStatus::kMalformed},
        FrameCase{"NulKind", header('\0', 0), {}, FrameStatus::kMalformed},
        // A header is judged only when whole: output that ends inside one is a helper that
        // stopped, not output that breaks the protocol.
        FrameCase{"CutHeaderOfAnUnknownKind", "X\0\0"s, {}, FrameStatus::kIncomplete},
        FrameCase{"CutHeader",
                  frame(Frame::kPageEnd) + header('T', 4).substr(0, 3),
                  {{Frame::kPageEnd, ""}},
                  FrameStatus::kIncomplete},
        FrameCase{"CutPayload",
                  frame(Frame::kText, "a@b.cc").substr(0, kHeaderSize + 3),
                  {},
                  FrameStatus::kIncomplete},
        FrameCase{"MalformedAfterAWholeFrameInTheSameRead",
                  frame(Frame::kText, "ab") + header('T', kMaxPayload + 1),
                  {{Frame::kText, "ab"}},
                  FrameStatus::kMalformed}),
    [](const ::testing::TestParamInfo<FrameCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(FrameAssembler, HoldsNoMoreThanOneFrameAndOneRead) {
  std::string output;
  for (int k = 0; k < 40; ++k) output += frame(Frame::kText, std::string(1000, 'a'));
  FrameAssembler assembler;
  constexpr std::size_t kRead = 777;
  for (std::size_t at = 0; at < output.size(); at += kRead) {
    const std::span<char> room = assembler.room(kRead);
    const std::size_t given = std::min(kRead, output.size() - at);
    std::memcpy(room.data(), output.data() + at, given);
    assembler.received(given);
    EXPECT_LE(assembler.pending(), kHeaderSize + 1000 + kRead);
    while (assembler.next().status == FrameStatus::kFrame) {
    }
  }
  EXPECT_EQ(assembler.pending(), 0u);
}

TEST(PageCount, IsExactlyOneCount) {
  struct Case {
    std::string payload;
    std::optional<std::uint64_t> pages;
  };
  const std::vector<Case> cases = {{page_count(0), 0},
                                   {page_count(3), 3},
                                   {page_count(UINT64_MAX), UINT64_MAX},
                                   {"", std::nullopt},
                                   {page_count(3).substr(0, 7), std::nullopt},
                                   {page_count(3) + "\0"s, std::nullopt}};
  for (const Case& c : cases)
    EXPECT_EQ(pdf_text_protocol::parse_page_count(c.payload), c.pages)
        << testing::PrintToString(c.payload);
}

}  // namespace

}  // namespace morvanta

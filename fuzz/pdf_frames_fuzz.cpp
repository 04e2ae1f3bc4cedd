// Checks the reader of the PDF helper's frames on arbitrary output: fed in pieces through
// the assembler it gives the frames that parsing the whole gives, every frame keeps the
// protocol's bounds and is exactly the bytes it took, the assembler holds no more than one
// frame and one read, and a stop on malformed output is where the whole says.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "utils/files/pdf_frame_parser.h"

using namespace morvanta;

namespace {

namespace protocol = pdf_text_protocol;

[[noreturn]] void report(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct Read {
  protocol::Frame kind;
  std::string payload;
  bool operator==(const Read&) const = default;
};

}  // namespace

// The first octet seeds the sizes of the pieces (1 to 64 octets, or a whole read of
// kMaxPayload when its lowest bit is set); the rest is the helper's output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<Read> whole;
  protocol::FrameStatus whole_end = protocol::FrameStatus::kIncomplete;
  std::size_t taken = 0;
  for (std::string_view rest = output;;) {
    const protocol::ParsedFrame frame = protocol::parse_frame(rest);
    whole_end = frame.status;
    if (frame.status != protocol::FrameStatus::kFrame) {
      if (frame.size != 0 || !frame.payload.empty()) report("no frame, yet a size");
      if (frame.status == protocol::FrameStatus::kMalformed && rest.size() < protocol::kHeaderSize)
        report("a cut header called malformed");
      break;
    }
    if (frame.payload.size() > protocol::kMaxPayload) report("payload above the bound");
    if (frame.size != protocol::kHeaderSize + frame.payload.size())
      report("size is not the frame's");
    if (frame.payload.data() != rest.data() + protocol::kHeaderSize)
      report("payload not after header");
    const auto head =
        protocol::frame_header(frame.kind, static_cast<std::uint32_t>(frame.payload.size()));
    if (std::string_view(head.data(), head.size()) != rest.substr(0, protocol::kHeaderSize))
      report("header does not encode back to the octets it came from");
    if (frame.kind == protocol::Frame::kOpened) {
      const auto pages = protocol::parse_page_count(frame.payload);
      if (pages.has_value() != (frame.payload.size() == sizeof(std::uint64_t)))
        report("page count of the wrong size taken");
    }
    whole.push_back({frame.kind, std::string(frame.payload)});
    rest.remove_prefix(frame.size);
    taken += frame.size;
  }
  if (taken > output.size()) report("frames took more than there was");

  const bool whole_reads = (data[0] & 1) != 0;
  std::uint32_t seed = data[0];
  protocol::FrameAssembler assembler;
  std::vector<Read> pieced;
  protocol::FrameStatus pieced_end = protocol::FrameStatus::kIncomplete;
  for (std::size_t at = 0;;) {
    protocol::ParsedFrame frame;
    while ((frame = assembler.next()).status == protocol::FrameStatus::kFrame)
      pieced.push_back({frame.kind, std::string(frame.payload)});
    pieced_end = frame.status;
    if (frame.status == protocol::FrameStatus::kMalformed || at == output.size()) break;
    seed = seed * 1103515245u + 12345u;
    const std::size_t want = whole_reads ? protocol::kMaxPayload : 1 + (seed >> 16) % 64;
    const std::size_t given = std::min(want, output.size() - at);
    const std::span<char> room = assembler.room(want);
    if (room.size() != want) report("room of the wrong size");
    std::memcpy(room.data(), output.data() + at, given);
    assembler.received(given);
    at += given;
    if (assembler.pending() > protocol::kHeaderSize + protocol::kMaxPayload + want)
      report("the assembler holds more than a frame and a read");
  }
  if (pieced != whole) report("pieces give other frames than the whole");
  if (pieced_end != whole_end) report("pieces end otherwise than the whole");
  return 0;
}

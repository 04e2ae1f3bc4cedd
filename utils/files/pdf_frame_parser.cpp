#include "utils/files/pdf_frame_parser.h"

#include <cstring>

namespace morvanta {

namespace pdf_text_protocol {

namespace {

bool is_frame(Frame kind) {
  switch (kind) {
    case Frame::kOpened:
    case Frame::kNotReadable:
    case Frame::kLocked:
    case Frame::kText:
    case Frame::kPageEnd:
    case Frame::kPageMissing:
    case Frame::kDone:
      return true;
  }
  return false;
}

}  // namespace

ParsedFrame parse_frame(std::string_view bytes) noexcept {
  // The header is judged only once it is whole, so that a helper that ends within its
  // first bytes is told by how it ended rather than by a header it never finished.
  if (bytes.size() < kHeaderSize) return {};
  const auto kind = static_cast<Frame>(bytes[0]);
  std::uint32_t size = 0;
  std::memcpy(&size, bytes.data() + 1, sizeof size);
  if (!is_frame(kind) || size > kMaxPayload) return {FrameStatus::kMalformed};
  if (bytes.size() - kHeaderSize < size) return {};
  return {FrameStatus::kFrame, kind, bytes.substr(kHeaderSize, size), kHeaderSize + size};
}

std::optional<std::uint64_t> parse_page_count(std::string_view payload) noexcept {
  std::uint64_t pages = 0;
  if (payload.size() != sizeof pages) return std::nullopt;
  std::memcpy(&pages, payload.data(), sizeof pages);
  return pages;
}

std::span<char> FrameAssembler::room(std::size_t size) {
  // What the last frame took is dropped first, so the buffer holds at most one frame and
  // one read.
  buffer_.erase(0, consumed_);
  consumed_ = 0;
  room_from_ = buffer_.size();
  buffer_.resize(room_from_ + size);
  return {buffer_.data() + room_from_, size};
}

void FrameAssembler::received(std::size_t size) noexcept {
  if (room_from_ + size < buffer_.size()) buffer_.resize(room_from_ + size);
  room_from_ = buffer_.size();
}

ParsedFrame FrameAssembler::next() noexcept {
  const ParsedFrame frame = parse_frame(std::string_view(buffer_).substr(consumed_));
  if (frame.status == FrameStatus::kFrame) consumed_ += frame.size;
  return frame;
}

}  // namespace pdf_text_protocol

}  // namespace morvanta

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/files/pdf_text_protocol.h"

namespace morvanta {

// The frames of morvanta-pdftext's output (utils/files/pdf_text_protocol.h), read apart from the
// pipe they come through: the helper reads untrusted documents and may be made to write
// anything, so every byte of its output is judged here before the loader acts on it.

namespace pdf_text_protocol {

enum class FrameStatus {
  kFrame,       // a whole frame stands at the front
  kIncomplete,  // the bytes end inside a frame (or are empty): more must come
  kMalformed,   // the header names no known kind, or a payload above kMaxPayload
};

struct ParsedFrame {
  FrameStatus status = FrameStatus::kIncomplete;
  Frame kind{};
  std::string_view payload{};  // inside the bytes given; empty unless kFrame
  std::size_t size = 0;        // bytes the frame takes, header included; 0 unless kFrame
};

// Returns the frame at the front of bytes, or whether more bytes must come or the header
// cannot be one. Reads at most kHeaderSize + kMaxPayload bytes. Never fails.
[[nodiscard]] ParsedFrame parse_frame(std::string_view bytes) noexcept;

// Returns the page count that a kOpened frame's payload carries, or nothing when the
// payload is not exactly one std::uint64_t. Never fails.
[[nodiscard]] std::optional<std::uint64_t> parse_page_count(std::string_view payload) noexcept;

// Gathers the helper's output as it arrives and gives its frames one by one. It holds at
// most one frame and the bytes of one read beyond it.
class FrameAssembler {
 public:
  // Returns room for up to `size` more bytes at the end of what has arrived; received()
  // then says how many were put there. Throws std::bad_alloc only.
  [[nodiscard]] std::span<char> room(std::size_t size);
  // Keeps the first `size` bytes of the room last given and drops the rest.
  void received(std::size_t size) noexcept;

  // Returns the next whole frame, or kIncomplete / kMalformed. A frame's payload stays
  // valid until the next call of next() or room(). Never fails.
  [[nodiscard]] ParsedFrame next() noexcept;

  // Returns how many bytes have arrived that no frame given out has taken.
  [[nodiscard]] std::size_t pending() const noexcept { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  std::size_t consumed_ = 0;  // bytes at the front taken by the frame given out last
  std::size_t room_from_ = 0;
};

}  // namespace pdf_text_protocol

}  // namespace morvanta

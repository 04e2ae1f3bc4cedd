#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta {

// The size of the blocks that TextBlocks fills.
inline constexpr std::size_t kTextBlockSize = std::size_t{1} << 20;

// Texts laid end to end in blocks, each text whole inside one piece of memory (a text
// longer than a block gets blocks of its own), each found again by the 32-bit offset that
// append gave it. Blocks are added as they fill, so that nothing is ever copied to grow,
// and drain gives them back one by one as it reads them.
class TextBlocks {
 public:
  // block_size is rounded up to a power of two; tests make it small.
  explicit TextBlocks(std::size_t block_size = kTextBlockSize);

  // Appends text; returns its offset. Throws std::bad_alloc, also when the offsets would
  // pass 4 GiB.
  std::uint32_t append(std::string_view text);

  // Returns the first byte of the text at offset, which append gave. Never fails.
  [[nodiscard]] const char* at(std::uint32_t offset) const noexcept {
    return bases_[offset >> shift_] + (offset & mask_);
  }

  // Passes the offset and the text of each text to on_text, in the order appended, given
  // the lengths of all of them in that order. Throws what on_text throws.
  template <typename OnText>
  void for_each(std::span<const std::uint32_t> lengths, OnText&& on_text) const {
    std::uint64_t end = 0;
    std::size_t blocks = 0;
    for (const std::uint32_t length : lengths) {
      const std::uint64_t offset = place(end, blocks, length);
      if (offset == blocks_end(blocks)) blocks += blocks_for(length);
      const auto at_offset = static_cast<std::uint32_t>(offset);
      on_text(at_offset, std::string_view(at(at_offset), length));
      end = offset + length;
    }
  }

  // As for_each, passing only the texts, and releasing each piece of memory once every
  // text in it has been passed on; the store is empty afterwards, also when on_text
  // throws.
  template <typename OnText>
  void drain(std::span<const std::uint32_t> lengths, OnText&& on_text) {
    struct Emptied {
      TextBlocks& blocks;
      ~Emptied() { blocks.clear(); }
    };
    const Emptied emptied{*this};
    for_each(lengths, [&](std::uint32_t offset, std::string_view text) {
      release_before(offset >> shift_);
      on_text(text);
    });
  }

  // Releases every block. Never fails.
  void clear() noexcept;

 private:
  // Where a text of `length` bytes goes, with `end` the offset after the last text and
  // `blocks` blocks made: right after the last text when the blocks have room for it, else
  // at the start of the next block.
  [[nodiscard]] std::uint64_t place(std::uint64_t end, std::size_t blocks,
                                    std::size_t length) const {
    if (blocks > 0 && length <= blocks_end(blocks) - end) return end;
    return blocks_end(blocks);
  }
  [[nodiscard]] std::uint64_t blocks_end(std::size_t blocks) const {
    return static_cast<std::uint64_t>(blocks) << shift_;
  }
  [[nodiscard]] std::size_t blocks_for(std::size_t length) const {
    return std::max<std::size_t>(1, (length + block_size_ - 1) >> shift_);
  }
  // Gives back the pieces of memory wholly before `block`.
  void release_before(std::size_t block) noexcept;

  std::size_t block_size_;
  unsigned shift_;
  std::uint64_t mask_;
  std::vector<char*> bases_;  // each block's first byte
  // The pieces of memory, each with the index of its first block: one block, or the blocks
  // of a text longer than one.
  std::vector<std::pair<std::size_t, std::unique_ptr<char[]>>> pieces_;
  std::size_t released_ = 0;  // pieces given back by drain, from the first
  std::uint64_t end_ = 0;     // the offset after the last text
};

}  // namespace morvanta

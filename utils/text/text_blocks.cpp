/*
 * Places each text at the offset that place() computes, adding blocks when the text does not fit
 * in the space left. The same function drives for_each, so the lengths alone, given in append
 * order, retrace every offset. bases_ finds a block's memory by index, while pieces_ owns it.
 */
#include "utils/text/text_blocks.h"

#include <bit>
#include <cstring>
#include <new>

namespace morvanta {

namespace {

// Offsets are 32 bits wide: every text must end at or below this.
constexpr std::uint64_t kMaxEnd = UINT32_MAX;

}  // namespace

TextBlocks::TextBlocks(std::size_t block_size)
    : block_size_(std::bit_ceil(std::max<std::size_t>(block_size, 1))),
      shift_(static_cast<unsigned>(std::countr_zero(block_size_))),
      mask_(block_size_ - 1) {}

std::uint32_t TextBlocks::append(std::string_view text) {
  const std::uint64_t offset = place(end_, bases_.size(), text.size());
  if (offset > kMaxEnd || text.size() > kMaxEnd - offset) throw std::bad_alloc();
  // An empty text also gets here when the last block is exactly full, so that its offset has a
  // base for at().
  if (offset == blocks_end(bases_.size())) {
    const std::size_t count = blocks_for(text.size());
    if (blocks_end(bases_.size() + count) > kMaxEnd + 1) throw std::bad_alloc();
    // Not zeroed: a page of the block counts as used only once a text is written to it.
    auto memory = std::make_unique_for_overwrite<char[]>(count * block_size_);
    // Both reserves come before the first push, so a failed allocation leaves bases_ and pieces_
    // in step.
    bases_.reserve(bases_.size() + count);
    pieces_.reserve(pieces_.size() + 1);
    for (std::size_t k = 0; k < count; ++k) bases_.push_back(memory.get() + k * block_size_);
    pieces_.emplace_back(bases_.size() - count, std::move(memory));
  }
  if (!text.empty())
    std::memcpy(bases_[offset >> shift_] + (offset & mask_), text.data(), text.size());
  end_ = offset + text.size();
  return static_cast<std::uint32_t>(offset);
}

void TextBlocks::release_before(std::size_t block) noexcept {
  // A piece goes only when the next one starts at or before block, so the last piece stays until
  // clear().
  while (released_ + 1 < pieces_.size() && pieces_[released_ + 1].first <= block) {
    pieces_[released_].second.reset();
    ++released_;
  }
}

void TextBlocks::clear() noexcept {
  bases_ = std::vector<char*>();
  pieces_ = std::vector<std::pair<std::size_t, std::unique_ptr<char[]>>>();
  released_ = 0;
  end_ = 0;
}

}  // namespace morvanta

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/text_blocks.h"

namespace morvanta {

// A set of addresses that remembers the order in which they were first added. Two
// addresses are the same only when they are equal byte for byte. Built for many lookups of
// few distinct addresses: the texts lie end to end in blocks and an open-addressing table
// holds their places, so that a lookup usually touches one slot and one stretch of a block.
// Memory per address: its text, 4 bytes of length and 24 to 48 bytes of table.
class AddressSet {
 public:
  // block_size: of the blocks that hold the texts (see TextBlocks); tests make it small.
  explicit AddressSet(std::size_t block_size = kTextBlockSize) : texts_(block_size) {}

  // Adds address unless it is present; returns whether it was added. Throws only
  // std::bad_alloc, also when the texts would pass 4 GiB.
  bool insert(std::string_view address);

  // As insert, with the address's hash already computed by hash(address).
  bool insert(std::string_view address, std::uint64_t hash);

  // Returns the hash that the set files address under. Never fails.
  static std::uint64_t hash(std::string_view address) noexcept;

  // Adds each of addresses that is not present, in order. Faster than one insert after
  // another: the table slots and texts that the batch needs are fetched ahead. Throws only
  // std::bad_alloc.
  void insert_all(std::span<const std::string_view> addresses);

  // Returns the number of distinct addresses added.
  [[nodiscard]] std::size_t size() const { return lengths_.size(); }

  // Returns the addresses in the order first added and leaves the set empty, giving back
  // its memory as the list grows. Throws only std::bad_alloc.
  std::vector<std::string> take();

 private:
  // 12 bytes. The tag, the hash's upper half, picks the slot, and tells nearly all other
  // texts apart without touching theirs.
  struct Slot {
    std::uint32_t offset = 0;          // of the text in texts_
    std::uint32_t length_and_one = 0;  // the text's length plus one; 0 for a free slot
    std::uint32_t tag = 0;
  };

  void grow();
  void reserve(std::size_t count);
  bool insert_hashed(std::string_view address, std::uint64_t hash);

  TextBlocks texts_;                    // every distinct address, in order added
  std::vector<std::uint32_t> lengths_;  // their lengths, in the same order
  std::vector<Slot> slots_;             // size a power of two, at most half full
};

}  // namespace morvanta

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A set of addresses that remembers the order in which they were first added. Two
// addresses are the same only when they are equal byte for byte. Built for many lookups of
// few distinct addresses: the texts lie end to end in one buffer and an open-addressing
// table holds their hashes and places, so that a lookup usually touches one slot and one
// stretch of the buffer.
class AddressSet {
 public:
  // Adds address unless it is present; returns whether it was added. Throws only
  // std::bad_alloc, also when the texts would pass 4 GiB.
  bool insert(std::string_view address);

  // As insert, with the address's hash already computed by hash(address).
  bool insert(std::string_view address, std::uint64_t hash);

  // Returns the hash that the set files address under. Never fails.
  static std::uint64_t hash(std::string_view address);

  // Adds each of addresses that is not present, in order. Faster than one insert after
  // another: the table slots and texts that the batch needs are fetched ahead. Throws only
  // std::bad_alloc.
  void insert_all(std::span<const std::string_view> addresses);

  // Returns the number of distinct addresses added.
  [[nodiscard]] std::size_t size() const { return lengths_.size(); }

  // Returns the addresses in the order first added and leaves the set empty. Throws only
  // std::bad_alloc.
  std::vector<std::string> take();

 private:
  // 16 bytes, so that four share a cache line.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;          // of the text in texts_
    std::uint32_t length_and_one = 0;  // the text's length plus one; 0 for a free slot
  };

  void grow();
  void reserve(std::size_t count);
  bool insert_hashed(std::string_view address, std::uint64_t hash);

  std::string texts_;                   // every distinct address, in order added
  std::vector<std::uint32_t> lengths_;  // their lengths, in the same order
  std::vector<Slot> slots_;             // size a power of two, at most half full
};

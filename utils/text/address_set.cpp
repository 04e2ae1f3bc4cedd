#include "utils/text/address_set.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace morvanta {

namespace {

constexpr std::size_t kInitialSlots = 1024;
// insert_all fetches ahead for this many addresses at a time.
constexpr std::size_t kPrefetchBatch = 32;

inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// A fast 64-bit hash of the bytes, eight at a time, with a final mix so that every input
// bit reaches the low bits that pick the slot.
std::uint64_t hash_bytes(std::string_view text) noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  std::uint64_t last = 0;
  std::memcpy(&last, p, n);
  h = (h ^ last) * 0x94D049BB133111EBULL;
  h ^= h >> 32;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  return h;
}

// The part of a hash that a slot keeps, its upper half, also picks the slot: so a growing
// table finds each slot's new place from the slot alone.
std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
std::size_t home(std::uint32_t tag, std::size_t mask) { return tag & mask; }

}  // namespace

bool AddressSet::insert(std::string_view address) {
  reserve(size() + 1);
  return insert_hashed(address, hash_bytes(address));
}

bool AddressSet::insert(std::string_view address, std::uint64_t hash) {
  reserve(size() + 1);
  return insert_hashed(address, hash);
}

std::uint64_t AddressSet::hash(std::string_view address) noexcept { return hash_bytes(address); }

void AddressSet::insert_all(std::span<const std::string_view> addresses) {
  reserve(size() + addresses.size());
  std::uint64_t hashes[kPrefetchBatch];
  for (std::size_t first = 0; first < addresses.size(); first += kPrefetchBatch) {
    const std::size_t count = std::min(kPrefetchBatch, addresses.size() - first);
    const std::size_t mask = slots_.size() - 1;
    // Each lookup would wait for memory twice, for its slot and then for the text that the
    // slot points to; asking for all of them first lets those waits overlap.
    for (std::size_t k = 0; k < count; ++k) {
      hashes[k] = hash_bytes(addresses[first + k]);
      prefetch(&slots_[home(tag_of(hashes[k]), mask)]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const Slot& slot = slots_[home(tag_of(hashes[k]), mask)];
      if (slot.length_and_one != 0) prefetch(texts_.at(slot.offset));
    }
    for (std::size_t k = 0; k < count; ++k) insert_hashed(addresses[first + k], hashes[k]);
  }
}

void AddressSet::reserve(std::size_t count) {
  while (count * 2 > slots_.size()) grow();
}

bool AddressSet::insert_hashed(std::string_view address, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = tag_of(hash);
  for (std::size_t i = home(tag, mask);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.length_and_one == 0) {
      if (address.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
      // The length first: a text in the blocks without its length would put drain out of step.
      lengths_.push_back(static_cast<std::uint32_t>(address.size()));
      std::uint32_t offset = 0;
      try {
        offset = texts_.append(address);
      } catch (...) {
        lengths_.pop_back();
        throw;
      }
      slot = {offset, static_cast<std::uint32_t>(address.size() + 1), tag};
      return true;
    }
    if (slot.tag == tag && slot.length_and_one == address.size() + 1 &&
        std::memcmp(texts_.at(slot.offset), address.data(), address.size()) == 0)
      return false;
  }
}

std::vector<std::string> AddressSet::take() {
  // The set is empty from here on, however this ends; the table is not needed for this,
  // and its memory goes before the list's grows, as does each block of texts once its
  // addresses are in the list.
  std::vector<std::uint32_t> lengths;
  lengths.swap(lengths_);
  std::vector<Slot>().swap(slots_);
  std::vector<std::string> out;
  try {
    out.reserve(lengths.size());
  } catch (...) {
    texts_.clear();
    throw;
  }
  texts_.drain(lengths, [&out](std::string_view text) { out.emplace_back(text); });
  return out;
}

void AddressSet::grow() {
  // Tags are 32 bits: they pick among at most 2^32 slots.
  if (slots_.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  std::vector<Slot> old;
  old.swap(slots_);
  try {
    slots_.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{});
  } catch (...) {
    slots_.swap(old);
    throw;
  }
  const std::size_t mask = slots_.size() - 1;
  // Walked in the old table's order, the new places advance with it through the two
  // halves of the new table, so that it is written nearly in order.
  for (const Slot& slot : old) {
    if (slot.length_and_one == 0) continue;
    std::size_t i = home(slot.tag, mask);
    while (slots_[i].length_and_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace morvanta

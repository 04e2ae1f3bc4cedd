/*
 * Keeps distinct addresses end to end in texts_, their lengths in lengths_, and finds them by hash
 * through slots_. Every insertion ends in insert_hashed, which relies on reserve having run first:
 * a table at most half full always has the free slot that stops its probing. take copies the texts
 * out and empties all three.
 */
#include "utils/address_set.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// A power of two, and growth only doubles it, so size minus one works as a mask.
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
std::uint64_t hash_bytes(std::string_view text) {
  // The length is mixed in because the tail is padded with zeros: "a" and "a" plus a zero byte
  // would otherwise hash alike.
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

}  // namespace

bool AddressSet::insert(std::string_view address) {
  reserve(size() + 1);
  return insert_hashed(address, hash_bytes(address));
}

// A hash from elsewhere would break the set: an equal address filed under another hash is not
// found and goes in twice.
bool AddressSet::insert(std::string_view address, std::uint64_t hash) {
  reserve(size() + 1);
  return insert_hashed(address, hash);
}

std::uint64_t AddressSet::hash(std::string_view address) { return hash_bytes(address); }

void AddressSet::insert_all(std::span<const std::string_view> addresses) {
  // Room for the whole span is made at once, so the table cannot move between fetching a slot and
  // using it.
  reserve(size() + addresses.size());
  std::uint64_t hashes[kPrefetchBatch];
  for (std::size_t first = 0; first < addresses.size(); first += kPrefetchBatch) {
    const std::size_t count = std::min(kPrefetchBatch, addresses.size() - first);
    const std::size_t mask = slots_.size() - 1;
    // Each lookup would wait for memory twice, for its slot and then for the text that the
    // slot points to; asking for all of them first lets those waits overlap.
    for (std::size_t k = 0; k < count; ++k) {
      hashes[k] = hash_bytes(addresses[first + k]);
      prefetch(&slots_[static_cast<std::size_t>(hashes[k]) & mask]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const Slot& slot = slots_[static_cast<std::size_t>(hashes[k]) & mask];
      if (slot.length_and_one != 0) prefetch(texts_.data() + slot.offset);
    }
    // The real lookups run in order, so a repeat within the batch finds the first one.
    for (std::size_t k = 0; k < count; ++k) insert_hashed(addresses[first + k], hashes[k]);
  }
}

void AddressSet::reserve(std::size_t count) {
  while (count * 2 > slots_.size()) grow();
}

bool AddressSet::insert_hashed(std::string_view address, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.length_and_one == 0) {
      constexpr std::size_t kMaxTexts = std::numeric_limits<std::uint32_t>::max();
      // Offsets and length plus one must fit 32 bits. The first test keeps the subtraction in the
      // second from wrapping.
      if (address.size() >= kMaxTexts || texts_.size() > kMaxTexts - address.size())
        throw std::bad_alloc();
      texts_.append(address);
      lengths_.push_back(static_cast<std::uint32_t>(address.size()));
      slot = {hash, static_cast<std::uint32_t>(texts_.size() - address.size()),
              static_cast<std::uint32_t>(address.size() + 1)};
      return true;
    }
    if (slot.hash == hash && slot.length_and_one == address.size() + 1 &&
        std::memcmp(texts_.data() + slot.offset, address.data(), address.size()) == 0)
      return false;
  }
}

std::vector<std::string> AddressSet::take() {
  std::vector<std::string> out;
  out.reserve(lengths_.size());
  std::size_t offset = 0;
  for (std::uint32_t length : lengths_) {
    out.emplace_back(texts_.data() + offset, length);
    offset += length;
  }
  // Emptied only after copying, so a failed allocation above leaves the set intact.
  texts_ = std::string();
  lengths_ = std::vector<std::uint32_t>();
  slots_ = std::vector<Slot>();
  return out;
}

void AddressSet::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.length_and_one == 0) continue;
    // Stored hashes suffice here: entries are already distinct, so no text is read.
    std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
    while (slots_[i].length_and_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

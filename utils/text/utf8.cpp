#include "utils/text/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace morvanta {

namespace {

enum class Sequence { kValid, kIllFormed, kCutShort };

struct Decoded {
  Sequence kind;
  std::size_t length;  // bytes of a valid sequence
};

// Classifies the sequence at the start of bytes[0, size) by the table of well-formed byte
// sequences (Unicode 15, Table 3-7). An ill-formed start is reported so that its first
// byte is dropped: the bytes after it are continuation bytes, which can begin no sequence
// and so are dropped one by one in turn, as the maximal-subpart rule would drop them.
Decoded classify(const unsigned char* bytes, std::size_t size) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {Sequence::kValid, 1};
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // overlong below U+0800
    if (lead == 0xED) second_max = 0x9F;  // surrogates D800..DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // overlong below U+10000
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    return {Sequence::kIllFormed, 1};  // continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= size) return {Sequence::kCutShort, 0};
    const unsigned char low = k == 1 ? second_min : 0x80;
    const unsigned char high = k == 1 ? second_max : 0xBF;
    if (bytes[k] < low || bytes[k] > high) return {Sequence::kIllFormed, 1};
  }
  return {Sequence::kValid, length};
}

// Length of the run of ASCII bytes at the start of bytes[0, size), 32 and then eight at a
// time.
std::size_t ascii_run(const unsigned char* bytes, std::size_t size) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t n = 0;
  while (n + 32 <= size) {
    std::uint64_t words[4];
    std::memcpy(words, bytes + n, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
    n += 32;
  }
  while (n + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, bytes + n, sizeof word);
    if ((word & kHighBits) != 0) break;
    n += 8;
  }
  while (n < size && bytes[n] < 0x80) ++n;
  return n;
}

}  // namespace

std::string Utf8Filter::filter(std::string_view piece) {
  std::string out;
  filter(piece, out);
  return out;
}

void Utf8Filter::filter(std::string_view piece, std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  out.reserve(out.size() + size + held_size_);
  std::size_t pos = 0;

  if (held_size_ > 0) {
    // Complete the held-back sequence with the first bytes of this piece.
    unsigned char joined[4];
    std::memcpy(joined, held_, held_size_);
    const std::size_t taken = std::min(size, sizeof joined - held_size_);
    std::memcpy(joined + held_size_, bytes, taken);
    const Decoded d = classify(joined, held_size_ + taken);
    if (d.kind == Sequence::kCutShort) {
      std::memcpy(held_, joined, held_size_ + taken);
      held_size_ += taken;
      return;
    }
    if (d.kind == Sequence::kValid) {
      out.append(reinterpret_cast<const char*>(joined), d.length);
      pos = d.length - held_size_;
    }
    // Ill-formed: every held byte goes (the ones after the lead are continuation bytes)
    // and this piece is read from its start.
    held_size_ = 0;
  }

  while (pos < size) {
    const std::size_t run = ascii_run(bytes + pos, size - pos);
    out.append(piece.data() + pos, run);
    pos += run;
    if (pos == size) break;
    const Decoded d = classify(bytes + pos, size - pos);
    if (d.kind == Sequence::kCutShort) {
      held_size_ = size - pos;
      std::memcpy(held_, bytes + pos, held_size_);
      break;
    }
    if (d.kind == Sequence::kValid) {
      out.append(piece.data() + pos, d.length);
      pos += d.length;
    } else {
      pos += 1;
    }
  }
}

std::string drop_ill_formed_utf8(std::string_view text) {
  std::string out;
  drop_ill_formed_utf8(text, out);
  return out;
}

void drop_ill_formed_utf8(std::string_view text, std::string& out) {
  out.clear();
  Utf8Filter filter;
  filter.filter(text, out);
  filter.finish();
}

std::size_t utf8_character_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const Decoded d = classify(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return d.kind == Sequence::kValid ? d.length : 0;
}

bool is_well_formed_utf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (true) {
    pos += ascii_run(bytes + pos, size - pos);
    if (pos == size) return true;
    const Decoded d = classify(bytes + pos, size - pos);
    if (d.kind != Sequence::kValid) return false;
    pos += d.length;
  }
}

}  // namespace morvanta

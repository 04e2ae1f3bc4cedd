/*
 * Recognises a byte-order mark and turns text arriving in pieces into UTF-8. UTF-8 input goes
 * straight to the filter; for the other encodings decode first completes a code unit left in
 * partial_, then converts the whole units of the piece, and keeps the leftover bytes for the next
 * call. Besides those bytes, UTF-16 carries a high surrogate from one unit to the next, so pieces
 * must be fed in order and finish called before another text.
 */
#include "utils/text/text_decoder.h"

#include <algorithm>
#include <cstring>

namespace morvanta {

namespace {

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;
constexpr char32_t kLastScalar = 0x10FFFF;

bool is_high_surrogate(char32_t unit) {
  return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast;
}

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For example U+20AC gives E2 82 AC: its top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

ByteOrderMark detect_byte_order_mark(std::string_view start) noexcept {
  // The marks are string_view literals, whose length counts their zero bytes; a plain C string
  // would end at the first one.
  const auto starts_with = [start](std::string_view mark) { return start.starts_with(mark); };
  using namespace std::string_view_literals;
  // UTF-32 first: its little-endian mark begins with the UTF-16 one.
  if (starts_with("\xFF\xFE\x00\x00"sv)) return {TextEncoding::kUtf32Le, 4};
  if (starts_with("\x00\x00\xFE\xFF"sv)) return {TextEncoding::kUtf32Be, 4};
  if (starts_with("\xFF\xFE"sv)) return {TextEncoding::kUtf16Le, 2};
  if (starts_with("\xFE\xFF"sv)) return {TextEncoding::kUtf16Be, 2};
  return {};
}

// Only meaningful for UTF-16 and UTF-32: decode and held deal with UTF-8 before it matters.
std::size_t TextDecoder::unit_size() const {
  return encoding_ == TextEncoding::kUtf16Le || encoding_ == TextEncoding::kUtf16Be ? 2 : 4;
}

char32_t TextDecoder::unit_at(const unsigned char* b) const {
  switch (encoding_) {
    case TextEncoding::kUtf16Le:
      return static_cast<char32_t>(b[0] | (b[1] << 8));
    case TextEncoding::kUtf16Be:
      return static_cast<char32_t>((b[0] << 8) | b[1]);
    case TextEncoding::kUtf32Le:
      // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
      // not fit in a signed int.
      return static_cast<char32_t>(b[0]) | (static_cast<char32_t>(b[1]) << 8) |
             (static_cast<char32_t>(b[2]) << 16) | (static_cast<char32_t>(b[3]) << 24);
    default:
      return (static_cast<char32_t>(b[0]) << 24) | (static_cast<char32_t>(b[1]) << 16) |
             (static_cast<char32_t>(b[2]) << 8) | static_cast<char32_t>(b[3]);
  }
}

std::string TextDecoder::decode(std::string_view piece) {
  if (encoding_ == TextEncoding::kUtf8) return utf8_.filter(piece);
  std::string out;
  // Two bytes of UTF-16 become at most three of UTF-8, and four of UTF-32 at most four, so this
  // covers the piece's own units.
  out.reserve(piece.size() * 2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t pos = 0;
  const std::size_t unit = unit_size();
  // Complete a code unit cut by the previous piece's end.
  if (partial_size_ > 0) {
    // With 4-byte units, 3 bytes held and a piece of 10, this takes 1 byte; 8 of the other 9 are
    // then decoded as whole units and the last is held.
    const std::size_t taken = std::min(piece.size(), unit - partial_size_);
    std::memcpy(partial_ + partial_size_, bytes, taken);
    partial_size_ += taken;
    pos = taken;
    // The piece was too short to complete the unit, and all its bytes are now in partial_.
    if (partial_size_ < unit) return out;
    partial_size_ = 0;
    if (unit == 2)
      take_utf16_unit(unit_at(partial_), out);
    else
      decode_utf32(std::string_view(reinterpret_cast<const char*>(partial_), unit), out);
  }
  const std::size_t whole = (piece.size() - pos) / unit * unit;
  const std::string_view units = piece.substr(pos, whole);
  if (unit == 2)
    decode_utf16(units, out);
  else
    decode_utf32(units, out);
  pos += whole;
  // Less than one unit is left here, so it fits in partial_, which is empty by now.
  partial_size_ = piece.size() - pos;
  std::memcpy(partial_, bytes + pos, partial_size_);
  return out;
}

// Zero can mark "nothing waiting" because a high surrogate is at least 0xD800. For example D83D
// then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
void TextDecoder::take_utf16_unit(char32_t unit, std::string& out) {
  if (high_surrogate_ != 0) {
    const char32_t high = high_surrogate_;
    high_surrogate_ = 0;
    if (is_low_surrogate(unit)) {
      append_utf8(out,
                  0x10000 + ((high - kHighSurrogateFirst) << 10) + (unit - kLowSurrogateFirst));
      return;
    }
    // The high surrogate had no low half: it is dropped and this unit stands on its own.
  }
  if (is_high_surrogate(unit))
    high_surrogate_ = unit;
  else if (!is_low_surrogate(unit))  // a low surrogate without a high one is dropped
    append_utf8(out, unit);
}

void TextDecoder::decode_utf16(std::string_view units, std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(units.data());
  for (std::size_t i = 0; i + 2 <= units.size(); i += 2) take_utf16_unit(unit_at(bytes + i), out);
}

void TextDecoder::decode_utf32(std::string_view units, std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(units.data());
  for (std::size_t i = 0; i + 4 <= units.size(); i += 4) {
    const char32_t value = unit_at(bytes + i);
    // append_utf8 does not check its argument, so surrogates and values past the last scalar must
    // be stopped here.
    if (value <= kLastScalar && !is_high_surrogate(value) && !is_low_surrogate(value))
      append_utf8(out, value);
  }
}

void TextDecoder::finish() {
  utf8_.finish();
  partial_size_ = 0;
  high_surrogate_ = 0;
}

std::size_t TextDecoder::held() const {
  if (encoding_ == TextEncoding::kUtf8) return utf8_.held();
  // A waiting surrogate stands for the two bytes it was read from, so UTF-16 can hold up to 3
  // bytes: the surrogate and half of the next unit.
  return partial_size_ + (high_surrogate_ != 0 ? 2 : 0);
}

}  // namespace morvanta

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/text/utf8.h"

namespace morvanta {

// The encodings a text file is read in: UTF-8 unless the file begins with a UTF-16 or UTF-32
// byte-order mark.
enum class TextEncoding { kUtf8, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be };

// What the first bytes of a file say about its encoding.
struct ByteOrderMark {
  TextEncoding encoding = TextEncoding::kUtf8;
  std::size_t size = 0;  // bytes of the mark, which are not part of the text
};

// The bytes a file must offer, when it has them, for detect_byte_order_mark to decide.
inline constexpr std::size_t kByteOrderMarkMaxSize = 4;

// Returns the encoding named by a UTF-16 or UTF-32 byte-order mark at the start of `start`
// (the file's first kByteOrderMarkMaxSize bytes, or all of a shorter file) and the mark's
// size; FF FE 00 00 is taken as UTF-32. Without such a mark: UTF-8 and size 0 (a UTF-8 mark
// stays in the text as the character U+FEFF). Never fails.
ByteOrderMark detect_byte_order_mark(std::string_view start) noexcept;

// Turns a text in one encoding that arrives in pieces into UTF-8, exactly as if the whole
// text had been decoded at once. UTF-8 goes through Utf8Filter. In UTF-16 and UTF-32, a code
// unit or a surrogate pair cut by a piece's end is held back until the next piece; ill-formed
// units (unpaired surrogates, UTF-32 values that are surrogates or above U+10FFFF) are
// dropped, as ill-formed UTF-8 is.
class TextDecoder {
 public:
  explicit TextDecoder(TextEncoding encoding = TextEncoding::kUtf8) : encoding_(encoding) {}

  // Returns the UTF-8 of piece, after what was held back from the previous piece. Never
  // fails.
  std::string decode(std::string_view piece);

  // Ends the text: what is still held back was cut short and is dropped. The decoder can then
  // start a new text in the same encoding.
  void finish();

  // Returns how many bytes of the text are held back, neither given out nor dropped; a new
  // decoder started that many bytes before the end of what was fed gives the same text from
  // there on.
  [[nodiscard]] std::size_t held() const;

 private:
  void decode_utf16(std::string_view units, std::string& out);
  void decode_utf32(std::string_view units, std::string& out);
  void take_utf16_unit(char32_t unit, std::string& out);
  [[nodiscard]] std::size_t unit_size() const;
  char32_t unit_at(const unsigned char* bytes) const;

  TextEncoding encoding_;
  Utf8Filter utf8_;
  unsigned char partial_[4] = {};  // the bytes of a code unit cut short
  std::size_t partial_size_ = 0;
  char32_t high_surrogate_ = 0;  // a UTF-16 high surrogate waiting for its low half, or 0
};

}  // namespace morvanta

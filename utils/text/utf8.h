#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvanta {

// Drops every ill-formed UTF-8 sequence from a byte stream that arrives in pieces, so that
// the well-formed characters come out exactly as if the whole stream had been filtered at
// once. Ill-formed means what Unicode's well-formedness table excludes: stray continuation
// bytes, overlong forms, surrogates, values above U+10FFFF, bytes F5 to FF and sequences
// cut short.
class Utf8Filter {
 public:
  // Returns the well-formed bytes of piece, after any sequence held back from the previous
  // piece; a sequence that piece ends in the middle of is held back. Never fails but on memory.
  std::string filter(std::string_view piece);

  // As filter above, appending to out, whose capacity is kept for use again.
  void filter(std::string_view piece, std::string& out);

  // Ends the stream and returns nothing more: a sequence still held back was cut short
  // and is dropped. The filter can then start a new stream.
  void finish() { held_size_ = 0; }

  // Returns how many bytes of the stream are held back, not yet given out or dropped.
  [[nodiscard]] std::size_t held() const { return held_size_; }

 private:
  unsigned char held_[4] = {};
  std::size_t held_size_ = 0;
};

// Returns text without its ill-formed UTF-8 sequences (see Utf8Filter). Never fails but on memory.
std::string drop_ill_formed_utf8(std::string_view text);

// Puts into out (its old content replaced, its capacity kept) text without its ill-formed
// UTF-8 sequences. Throws only std::bad_alloc.
void drop_ill_formed_utf8(std::string_view text, std::string& out);

// Returns the length in bytes of the well-formed UTF-8 character that text begins with, or
// 0 when text is empty or begins with a sequence that Utf8Filter drops (ill-formed, or cut
// short by the end of text). Never fails.
std::size_t utf8_character_length(std::string_view text) noexcept;

// Returns whether text holds no sequence that Utf8Filter drops (none ill-formed, none cut
// short by the end of text), so that the filter would give it unchanged. Never fails.
bool is_well_formed_utf8(std::string_view text) noexcept;

}  // namespace morvanta

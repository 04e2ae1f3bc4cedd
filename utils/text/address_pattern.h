#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace morvanta {

// The address pattern, defined here and nowhere else: its character classes and the rule
// that joins them,
//
//   local+ "@" domain+ "." letters{min_last_label,}
//
// matched leftmost and greedy with backtracking. The verifier compiles kPcre2Pattern with
// PCRE2; the extractor builds its octet tables and vector comparisons from the classes.
namespace address_pattern {

// The octets first to last, both included; a single character has first == last.
struct CharRange {
  char first;
  char last;
};

// A character class: the union of its ranges, kept in the order the pattern writes them.
template <std::size_t N>
struct CharClass {
  std::array<CharRange, N> ranges;

  // Returns true when c lies in one of the ranges.
  [[nodiscard]] constexpr bool contains(char c) const noexcept {
    for (const CharRange& range : ranges)
      if (c >= range.first && c <= range.last) return true;
    return false;
  }
};

// Returns the class of a's ranges followed by b's.
template <std::size_t N, std::size_t M>
constexpr CharClass<N + M> operator+(const CharClass<N>& a, const CharClass<M>& b) noexcept {
  CharClass<N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out.ranges[i] = a.ranges[i];
  for (std::size_t i = 0; i < M; ++i) out.ranges[N + i] = b.ranges[i];
  return out;
}

// Returns the class of the single character c.
constexpr CharClass<1> single(char c) noexcept { return {{{{c, c}}}}; }

inline constexpr char kAt = '@';   // between the local part and the domain
inline constexpr char kDot = '.';  // between the labels of the domain

// The letters, of which the last label of the domain consists.
inline constexpr CharClass<2> kLetters{{{{'A', 'Z'}, {'a', 'z'}}}};
// A label of the domain: letters, digits and the hyphen.
inline constexpr auto kLabel = kLetters + CharClass<1>{{{{'0', '9'}}}} + single('-');
// The domain before its last label: labels and the dots between them.
inline constexpr auto kDomain = kLabel + single(kDot);
// The local part: the domain's characters and three more.
inline constexpr auto kLocal = kDomain + single('_') + single('%') + single('+');
// The fewest letters the last label has.
inline constexpr std::size_t kMinLastLabel = 2;

// Returns the class as one flag per octet, indexed by the octet's unsigned value.
template <std::size_t N>
constexpr std::array<bool, 256> octet_table(const CharClass<N>& chars) noexcept {
  std::array<bool, 256> table{};
  for (std::size_t octet = 0; octet < table.size(); ++octet)
    table[octet] = chars.contains(static_cast<char>(static_cast<unsigned char>(octet)));
  return table;
}

namespace detail {

// Appends the pattern's text to a buffer, or only counts it when the buffer is null.
struct Writer {
  char* out = nullptr;
  std::size_t size = 0;

  constexpr void put(char c) noexcept {
    if (out != nullptr) out[size] = c;
    ++size;
  }
  constexpr void put(std::string_view text) noexcept {
    for (const char c : text) put(c);
  }
  // A character outside brackets: the metacharacters of PCRE2 (and of POSIX EREs) escaped.
  constexpr void literal(char c) noexcept {
    if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos) put('\\');
    put(c);
  }
  // A character inside brackets. A hyphen is written last in its class, where it stands
  // for itself in PCRE2 and in POSIX EREs alike.
  constexpr void in_brackets(char c) noexcept {
    if (c == '\\' || c == ']' || c == '[' || c == '^') put('\\');
    put(c);
  }
  template <std::size_t N>
  constexpr void bracket(const CharClass<N>& chars) noexcept {
    put('[');
    bool hyphen = false;
    for (const CharRange& range : chars.ranges) {
      if (range.first == '-' && range.last == '-') {
        hyphen = true;
        continue;
      }
      in_brackets(range.first);
      if (range.last == range.first) continue;
      put('-');
      in_brackets(range.last);
    }
    if (hyphen) put('-');
    put(']');
  }
  constexpr void number(std::size_t value) noexcept {
    if (value >= 10) number(value / 10);
    put(static_cast<char>('0' + value % 10));
  }
};

constexpr void write_pattern(Writer& writer) noexcept {
  writer.bracket(kLocal);
  writer.put('+');
  writer.literal(kAt);
  writer.bracket(kDomain);
  writer.put('+');
  writer.literal(kDot);
  writer.bracket(kLetters);
  writer.put('{');
  writer.number(kMinLastLabel);
  writer.put(",}");
}

constexpr std::size_t pattern_length() noexcept {
  Writer counter;
  write_pattern(counter);
  return counter.size;
}

// The pattern's text with a terminating NUL.
constexpr std::array<char, pattern_length() + 1> pattern_text() noexcept {
  std::array<char, pattern_length() + 1> text{};
  Writer writer{text.data()};
  write_pattern(writer);
  return text;
}

inline constexpr auto kPatternText = pattern_text();

}  // namespace detail

// The rule and the classes as one regular expression, in the syntax shared by PCRE2 and
// POSIX EREs (for the tools the benchmark compares with). NUL-terminated.
inline constexpr std::string_view kPcre2Pattern{detail::kPatternText.data(),
                                                detail::kPatternText.size() - 1};

}  // namespace address_pattern

}  // namespace morvanta

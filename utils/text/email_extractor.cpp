#include "utils/text/email_extractor.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "utils/text/address_pattern.h"

// SSE2 is part of every x86-64 processor; elsewhere (or with MORVANTA_EXTRACTOR_SCALAR)
// the plain loops below do the same work a byte at a time.
#if !defined(MORVANTA_EXTRACTOR_SCALAR) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define MORVANTA_EXTRACTOR_SSE2 1
#endif

namespace morvanta {

namespace {

namespace pattern = address_pattern;

// The scan below relies on these properties of the classes.
static_assert(!pattern::kLocal.contains(pattern::kAt),
              "a match holds exactly one at sign, before its domain");
static_assert(pattern::kDomain.contains(pattern::kDot) && !pattern::kLabel.contains(pattern::kDot),
              "the dot separates labels and belongs to the domain");
static_assert(pattern::kMinLastLabel == 2, "the dot tests read two letters after the dot");

// Character classes of the address pattern, as bit flags per byte.
constexpr std::uint8_t kLocal = 1;   // the local part
constexpr std::uint8_t kDomain = 2;  // the domain before its last label
constexpr std::uint8_t kAlpha = 4;   // the last label
constexpr std::uint8_t kLabel = 8;   // a label of the domain

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    const char octet = static_cast<char>(static_cast<unsigned char>(c));
    std::uint8_t flags = 0;
    if (pattern::kLocal.contains(octet)) flags |= kLocal;
    if (pattern::kDomain.contains(octet)) flags |= kDomain;
    if (pattern::kLetters.contains(octet)) flags |= kAlpha;
    if (pattern::kLabel.contains(octet)) flags |= kLabel;
    table[c] = flags;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

// Every octet of a class is in each wider class, so the flags nest.
static_assert([] {
  for (const std::uint8_t flags : kClasses) {
    if ((flags & kAlpha) != 0 && (flags & kLabel) == 0) return false;
    if ((flags & kLabel) != 0 && (flags & kDomain) == 0) return false;
    if ((flags & kDomain) != 0 && (flags & kLocal) == 0) return false;
  }
  return true;
}());

inline bool has(char c, std::uint8_t flag) {
  return (kClasses[static_cast<unsigned char>(c)] & flag) != 0;
}

#ifdef MORVANTA_EXTRACTOR_SSE2
// Bytes of x within [lo, hi], as a vector mask: shifting the range to the bottom of the
// signed range turns one unsigned range test into one signed comparison.
inline __m128i in_range(__m128i x, char lo, char hi) {
  const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(128 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))));
}

// One comparison of a class's vector test: the bytes in [first, last], of the byte itself
// or, when folded, of the byte with bit 0x20 set, which tests a range and its twin 0x20
// above it (A-Z and a-z) at once.
struct VectorRange {
  char first = 0;
  char last = 0;
  bool folded = false;
};

// A class's ranges as vector comparisons, in the class's order.
template <std::size_t N>
struct VectorTest {
  std::array<VectorRange, N> ranges{};
  std::size_t size = 0;
};

template <std::size_t N>
constexpr VectorTest<N> vector_test(const pattern::CharClass<N>& chars) {
  VectorTest<N> test;
  std::array<bool, N> merged{};
  for (std::size_t i = 0; i < N; ++i) {
    if (merged[i]) continue;
    const int first = static_cast<unsigned char>(chars.ranges[i].first);
    const int last = static_cast<unsigned char>(chars.ranges[i].last);
    // Setting bit 0x20 maps the lower half of a 64-byte block onto its upper half, so a
    // range within one lower half and its twin in the upper half are one range after it.
    bool folded = false;
    if ((first >> 5) == (last >> 5) && (first & 0x20) == 0) {
      for (std::size_t j = i + 1; j < N && !folded; ++j) {
        if (merged[j] || static_cast<unsigned char>(chars.ranges[j].first) != (first | 0x20) ||
            static_cast<unsigned char>(chars.ranges[j].last) != (last | 0x20))
          continue;
        merged[j] = true;
        folded = true;
      }
    }
    const int shift = folded ? 0x20 : 0;
    test.ranges[test.size++] = {static_cast<char>(first | shift), static_cast<char>(last | shift),
                                folded};
  }
  return test;
}

template <const auto& Chars>
inline constexpr auto kVectorTest = vector_test(Chars);

template <const auto& Test, std::size_t I>
inline __m128i range_mask(__m128i x, __m128i folded) {
  constexpr VectorRange range = Test.ranges[I];
  const __m128i bytes = range.folded ? folded : x;
  if constexpr (range.first == range.last) return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(range.first));
  return in_range(bytes, range.first, range.last);
}

template <const auto& Test, std::size_t... I>
inline __m128i class_mask(__m128i x, std::index_sequence<I...> /*ranges*/) {
  const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
  __m128i mask = _mm_setzero_si128();
  ((mask = _mm_or_si128(mask, range_mask<Test, I>(x, folded))), ...);
  return mask;
}

// Bytes of x in the class Chars, as a vector mask.
template <const auto& Chars>
inline __m128i class_mask(__m128i x) {
  return class_mask<kVectorTest<Chars>>(x, std::make_index_sequence<kVectorTest<Chars>.size>());
}

// Returns true when narrow's ranges are the first of wide's.
template <std::size_t N, std::size_t M>
constexpr bool begins_with(const pattern::CharClass<N>& wide, const pattern::CharClass<M>& narrow) {
  if (M > N) return false;
  for (std::size_t i = 0; i < M; ++i)
    if (wide.ranges[i].first != narrow.ranges[i].first ||
        wide.ranges[i].last != narrow.ranges[i].last)
      return false;
  return true;
}

// The ranges of Wide after those of Narrow, which begin Wide's: what a mask of Narrow
// lacks to be one of Wide.
template <const auto& Wide, const auto& Narrow>
constexpr auto ranges_beyond() {
  static_assert(begins_with(Wide, Narrow), "the narrower class's ranges begin the wider's");
  constexpr std::size_t n = Narrow.ranges.size();
  pattern::CharClass<Wide.ranges.size() - n> beyond{};
  for (std::size_t i = 0; i < beyond.ranges.size(); ++i) beyond.ranges[i] = Wide.ranges[n + i];
  return beyond;
}

template <const auto& Wide, const auto& Narrow>
inline constexpr auto kRangesBeyond = ranges_beyond<Wide, Narrow>();

// Bytes of x in the class Wide, from `narrow`, those of x in Narrow.
template <const auto& Wide, const auto& Narrow>
inline __m128i widen(__m128i x, __m128i narrow) {
  return _mm_or_si128(narrow, class_mask<kRangesBeyond<Wide, Narrow>>(x));
}

inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bit i set when p[i] is in the class Chars, for the 16 bytes at p.
template <const auto& Chars>
inline unsigned mask16(const char* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(class_mask<Chars>(load16(p))));
}

// Bit i set when p[i] is a domain character, for the 16 bytes at p.
inline unsigned domain_mask16(const char* p) { return mask16<pattern::kDomain>(p); }

// Bit i set when p[i] is a local-part character, for the 16 bytes at p.
inline unsigned local_mask16(const char* p) { return mask16<pattern::kLocal>(p); }
#endif

#ifdef MORVANTA_EXTRACTOR_SSE2
// Bit i set when p[i] is a dot followed by two letters, for the 16 positions at p (the
// bytes up to p + 17 are read).
inline unsigned label_dot_mask16(const char* p) {
  const __m128i dot = _mm_cmpeq_epi8(load16(p), _mm_set1_epi8(pattern::kDot));
  const __m128i next = class_mask<pattern::kLetters>(load16(p + 1));
  const __m128i after = class_mask<pattern::kLetters>(load16(p + 2));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(dot, _mm_and_si128(next, after))));
}

// The classes of 32 bytes, one bit per byte.
struct Classes32 {
  std::uint32_t local;
  std::uint32_t domain;
  std::uint32_t alpha;
  std::uint32_t dot;
};

inline Classes32 classes32(const char* p) {
  Classes32 out{};
  for (int half = 0; half < 2; ++half) {
    const __m128i x = load16(p + std::ptrdiff_t{16} * half);
    const int shift = 16 * half;
    const auto bits = [&](__m128i mask) {
      return static_cast<std::uint32_t>(_mm_movemask_epi8(mask)) << shift;
    };
    // The classes nest, and each wider one adds its own ranges to the narrower's mask.
    const __m128i alpha = class_mask<pattern::kLetters>(x);
    const __m128i domain = widen<pattern::kDomain, pattern::kLetters>(x, alpha);
    out.local |= bits(widen<pattern::kLocal, pattern::kDomain>(x, domain));
    out.domain |= bits(domain);
    out.alpha |= bits(alpha);
    out.dot |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(pattern::kDot)));
  }
  return out;
}
#endif

// The last dot in [first, run_end - 2) that two letters follow, or run_end if none.
inline std::size_t last_label_dot(const char* data, std::size_t first, std::size_t run_end) {
  if (run_end < first + 3) return run_end;
  std::size_t top = run_end - 2;  // dots below top remain to be tried
#ifdef MORVANTA_EXTRACTOR_SSE2
  while (top >= first + 16) {
    const unsigned found = label_dot_mask16(data + top - 16);
    if (found != 0) return top - 17 + static_cast<std::size_t>(std::bit_width(found));
    top -= 16;
  }
#endif
  for (std::size_t d = top; d-- > first;)
    if (data[d] == pattern::kDot && has(data[d + 1], kAlpha) && has(data[d + 2], kAlpha)) return d;
  return run_end;
}

// Start of the run of local-part characters that ends at end, not before floor.
inline std::size_t local_run_start(const char* data, std::size_t floor, std::size_t end) {
  std::size_t pos = end;
#ifdef MORVANTA_EXTRACTOR_SSE2
  while (pos >= floor + 16) {
    const unsigned outside = ~local_mask16(data + pos - 16) & 0xFFFFu;
    if (outside != 0) return pos - 16 + static_cast<std::size_t>(std::bit_width(outside));
    pos -= 16;
  }
#endif
  while (pos > floor && has(data[pos - 1], kLocal)) --pos;
  return pos;
}

// End of the run of domain characters that starts at begin.
inline std::size_t domain_run_end(const char* data, std::size_t begin, std::size_t size) {
  std::size_t pos = begin;
#ifdef MORVANTA_EXTRACTOR_SSE2
  while (pos + 16 <= size) {
    const unsigned outside = ~domain_mask16(data + pos) & 0xFFFFu;
    if (outside != 0) return pos + static_cast<std::size_t>(std::countr_zero(outside));
    pos += 16;
  }
#endif
  while (pos < size && has(data[pos], kDomain)) ++pos;
  return pos;
}

// Scans text for matches, calling on_match(begin, end) for each in order; returns the
// offset from which a later scan must resume (see scan_addresses).
template <typename OnMatch>
std::size_t scan(std::string_view text, bool complete, OnMatch&& on_match) {
  // Every match has exactly one "@", and "@" is in none of the classes. So the match that
  // uses a given "@" starts where the run of local-part characters before it starts (or at
  // the end of the previous match, whichever is later), and the greedy local part ends
  // exactly at that "@". The domain is the run of domain characters after the "@"; the
  // backtracking of domain+ settles on the last dot of that run that has at least one
  // character before it and two letters after it, and letters{2,} then takes every letter
  // after that dot. Match starts grow with their "@", so trying each "@" in turn
  // gives the leftmost match each time. Each byte is looked at a bounded number of times.
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t floor = 0;  // end of the previous match: no match starts before it
  std::size_t search = 0;
  while (search < size) {
    const void* found = std::memchr(data + search, pattern::kAt, size - search);
    if (found == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    // An "@" with no local-part character right before it starts nothing, nor does any
    // "@" right after it. Told apart at once, a run of "@" costs one look per byte rather
    // than a search and the 64 bytes of classes below for each.
    if (at == floor || !has(data[at - 1], kLocal)) {
      search = at + 1;
      while (search < size && data[search] == pattern::kAt) ++search;
      continue;
    }

#ifdef MORVANTA_EXTRACTOR_SSE2
    // Most addresses fit in the 32 bytes either side of their "@": settle them from the
    // class bits of those bytes alone, the same rules as below in bit operations.
    if (at >= floor + 32 && at + 33 <= size) {
      const Classes32 after = classes32(data + at + 1);
      const std::uint32_t outside_domain = ~after.domain;
      if (outside_domain != 0) {
        // Bit j stands for the byte at + 1 + j; the domain run is bits [0, run).
        const int run = std::countr_zero(outside_domain);
        std::uint32_t dots = after.dot & (after.alpha >> 1) & (after.alpha >> 2) & ~1u;
        dots &= run >= 3 ? (1u << (run - 2)) - 1 : 0u;  // two letters inside the run
        if (dots == 0) {  // no match uses this "@", whatever stands before it
          search = at + 1 + static_cast<std::size_t>(run);
          continue;
        }
        const std::uint32_t outside_local = ~classes32(data + at - 32).local;
        if (outside_local != 0) {
          const std::size_t local =
              at - 32 + static_cast<std::size_t>(std::bit_width(outside_local));
          const int dot = static_cast<int>(std::bit_width(dots)) - 1;
          const int letters = std::countr_zero(~after.alpha >> (dot + 1));
          const std::size_t end = at + 1 + static_cast<std::size_t>(dot + 1 + letters);
          on_match(local, end);
          floor = end;
          search = end;
          continue;
        }
      }
    }
#endif

    // Not at: the byte before the "@" is a local-part character.
    const std::size_t local = local_run_start(data, floor, at);

    const std::size_t run_end = domain_run_end(data, at + 1, size);
    if (run_end == size && !complete) return local;  // more domain characters may follow

    // The last dot with a character between it and the "@" and two letters after it.
    const std::size_t dot = last_label_dot(data, at + 2, run_end);
    if (dot == run_end) {  // no match uses this "@"; the next "@" is at run_end or later
      search = run_end;
      continue;
    }
    std::size_t end = dot + 1;
    while (end < run_end && has(data[end], kAlpha)) ++end;
    on_match(local, end);
    floor = end;
    search = end;
  }

  if (complete) return size;
  // The trailing run of local-part characters may become the local part of a later "@".
  return local_run_start(data, floor, size);
}

#ifdef MORVANTA_EXTRACTOR_SSE2
// Bit i set when p[i] is of the given kind, for the 16 bytes at p.
inline unsigned kind_mask16(const char* p, AddressChars kind) {
  switch (kind) {
    case AddressChars::kLocal:
      return local_mask16(p);
    case AddressChars::kLabel:
      return mask16<pattern::kLabel>(p);
    case AddressChars::kLetters:
      return mask16<pattern::kLetters>(p);
    case AddressChars::kUnsplit: {
      const __m128i x = load16(p);
      const __m128i at = _mm_cmpeq_epi8(x, _mm_set1_epi8(pattern::kAt));
      // The top bit of each byte: set outside ASCII.
      return local_mask16(p) | static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(at, x)));
    }
  }
  return 0;
}
#endif

inline bool is_kind(char c, AddressChars kind) {
  switch (kind) {
    case AddressChars::kLocal:
      return has(c, kLocal);
    case AddressChars::kLabel:
      return has(c, kLabel);
    case AddressChars::kLetters:
      return has(c, kAlpha);
    case AddressChars::kUnsplit:
      return has(c, kLocal) || c == pattern::kAt || static_cast<unsigned char>(c) >= 0x80;
  }
  return false;
}

}  // namespace

std::size_t leading_run(std::string_view text, AddressChars kind) noexcept {
  std::size_t pos = 0;
#ifdef MORVANTA_EXTRACTOR_SSE2
  while (pos + 16 <= text.size()) {
    const unsigned outside = ~kind_mask16(text.data() + pos, kind) & 0xFFFFu;
    if (outside != 0) return pos + static_cast<std::size_t>(std::countr_zero(outside));
    pos += 16;
  }
#endif
  while (pos < text.size() && is_kind(text[pos], kind)) ++pos;
  return pos;
}

AddressScan scan_addresses(std::string_view text, bool complete) {
  AddressScan result;
  result.resume = scan_addresses(text, complete, result.matches);
  return result;
}

std::size_t scan_addresses(std::string_view text, bool complete,
                           std::vector<AddressSpan>& matches) {
  matches.clear();
  return scan(text, complete, [&](std::size_t begin, std::size_t end) {
    matches.push_back({begin, end});
  });
}

std::vector<std::string> extract_emails_from_text(std::string_view text) {
  std::vector<std::string> emails;
  scan(text, true, [&](std::size_t begin, std::size_t end) {
    emails.emplace_back(text.data() + begin, end - begin);
  });
  return emails;
}

}  // namespace morvanta

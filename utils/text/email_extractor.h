#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// The longest text that can be an address: RFC 5321 allows a local part of at most 64
// octets (section 4.5.3.1.1) and a domain of at most 255 (4.5.3.1.2), 64 + 1 + 255 in all.
// A longer match of the pattern is no address anyone has, and the readers of files and
// streams skip it rather than hold it. The path limit of 4.5.3.1.3 (256 octets with the
// angle brackets) is tighter, but it belongs to the verifier, which judges what it is
// given: a match up to this length still reaches it and gets its verdict.
inline constexpr std::size_t kMaxAddressLength = 64 + 1 + 255;

// One match of the address pattern, as byte offsets [begin, end) into the scanned text.
struct AddressSpan {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const AddressSpan&, const AddressSpan&) = default;
};

// What a scan of a piece of text found: the matches that no later text can change, and
// the offset of the undecided tail that must be scanned again once more text follows.
struct AddressScan {
  std::vector<AddressSpan> matches;
  std::size_t resume = 0;
};

// Kinds of character of the address pattern (utils/text/address_pattern.h): the local part's,
// a domain label's (the domain's characters but the dot), the letters; and
// the bytes that may lie inside or next to an address in any text: the local part's
// characters, "@" and every byte outside ASCII (the rest of ASCII splits a text into parts
// that can be scanned apart).
enum class AddressChars { kLocal, kLabel, kLetters, kUnsplit };

// Returns how many bytes at the start of text are characters of the given kind. Never fails.
std::size_t leading_run(std::string_view text, AddressChars kind) noexcept;

// Returns every match of the address pattern (address_pattern::kPcre2Pattern) in text,
// left to right, each the leftmost
// match at or after the end of the previous one, greedy with backtracking; duplicates
// included. Never fails but on memory; works on bytes, so any non-ASCII byte ends an address.
std::vector<std::string> extract_emails_from_text(std::string_view text);

// Returns the match spans of text. When complete is false more text may follow, and the
// scan stops before the first match that the following text could still change: resume
// is then the start of the tail to carry over (the scan of tail + more text gives the
// remaining matches). When complete is true, resume is text.size(). Never fails but on memory.
AddressScan scan_addresses(std::string_view text, bool complete);

// As scan_addresses above, putting the matches into matches (its old content replaced, its
// capacity kept for use again) and returning resume. Throws only std::bad_alloc.
std::size_t scan_addresses(std::string_view text, bool complete, std::vector<AddressSpan>& matches);

}  // namespace morvanta

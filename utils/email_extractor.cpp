#include "utils/email_extractor.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Character classes of the address pattern, as bit flags per byte.
constexpr std::uint8_t kLocal = 1;   // [A-Za-z0-9._%+-]: the local part
constexpr std::uint8_t kDomain = 2;  // [A-Za-z0-9.-]: the domain before its last label
constexpr std::uint8_t kAlpha = 4;   // [A-Za-z]: the last label

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    std::uint8_t flags = 0;
    if (alpha || digit || c == '.' || c == '-') flags |= kLocal | kDomain;
    if (c == '_' || c == '%' || c == '+') flags |= kLocal;
    if (alpha) flags |= kAlpha;
    table[static_cast<std::size_t>(c)] = flags;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

inline bool has(char c, std::uint8_t flag) {
  return (kClasses[static_cast<unsigned char>(c)] & flag) != 0;
}

}  // namespace

AddressScan scan_addresses(std::string_view text, bool complete) {
  // Every match has exactly one "@", and "@" is in none of the classes. So the match that
  // uses a given "@" starts where the run of local-part characters before it starts (or at
  // the end of the previous match, whichever is later), and the greedy local part ends
  // exactly at that "@". The domain is the run of domain characters after the "@"; the
  // backtracking of [A-Za-z0-9.-]+ settles on the last dot of that run that has at least
  // one character before it and two letters after it, and [A-Za-z]{2,} then takes every
  // letter after that dot. Match starts grow with their "@", so trying each "@" in turn
  // gives the leftmost match each time. Each byte is looked at a bounded number of times.
  AddressScan scan;
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t floor = 0;  // end of the previous match: no match starts before it
  std::size_t search = 0;
  while (search < size) {
    const void* found = std::memchr(data + search, '@', size - search);
    if (found == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data);

    std::size_t local = at;
    while (local > floor && has(data[local - 1], kLocal)) --local;
    if (local == at) {  // nothing before the "@" can start a local part
      search = at + 1;
      continue;
    }

    std::size_t run_end = at + 1;
    while (run_end < size && has(data[run_end], kDomain)) ++run_end;
    if (run_end == size && !complete) {  // more domain characters may follow
      scan.resume = local;
      return scan;
    }

    // The last dot with a character between it and the "@" and two letters after it.
    std::size_t dot = run_end;
    for (std::size_t k = run_end; k >= at + 5; --k) {
      if (data[k - 3] == '.' && has(data[k - 2], kAlpha) && has(data[k - 1], kAlpha)) {
        dot = k - 3;
        break;
      }
    }
    if (dot == run_end) {  // no match uses this "@"; the next "@" is at run_end or later
      search = run_end;
      continue;
    }
    std::size_t end = dot + 1;
    while (end < run_end && has(data[end], kAlpha)) ++end;
    scan.matches.push_back({local, end});
    floor = end;
    search = end;
  }

  if (complete) {
    scan.resume = size;
    return scan;
  }
  // The trailing run of local-part characters may become the local part of a later "@".
  std::size_t tail = size;
  while (tail > floor && has(data[tail - 1], kLocal)) --tail;
  scan.resume = tail;
  return scan;
}

std::vector<std::string> extract_emails_from_text(std::string_view text) {
  const AddressScan scan = scan_addresses(text, true);
  std::vector<std::string> emails;
  emails.reserve(scan.matches.size());
  for (const AddressSpan& span : scan.matches)
    emails.emplace_back(text.substr(span.begin, span.end - span.begin));
  return emails;
}

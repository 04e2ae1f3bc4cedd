#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvanta {

// What the readers of files and streams make of a list of matches: those no longer than
// max_address, in order, and the count of the longer ones, which they skip.
struct BoundedMatches {
  std::vector<std::string> kept;
  std::uint64_t skipped = 0;

  friend bool operator==(const BoundedMatches&, const BoundedMatches&) = default;
};

inline void PrintTo(const BoundedMatches& m, std::ostream* os) {
  *os << m.skipped << " skipped, " << m.kept.size() << " kept:";
  for (std::size_t i = 0; i < m.kept.size() && i < 8; ++i)
    *os << " " << m.kept[i].substr(0, 40) << (m.kept[i].size() > 40 ? "..." : "");
}

inline BoundedMatches bounded(std::vector<std::string> matches, std::size_t max_address) {
  BoundedMatches out;
  for (std::string& match : matches) {
    if (match.size() > max_address)
      ++out.skipped;
    else
      out.kept.push_back(std::move(match));
  }
  return out;
}

// Returns the distinct members of list, each once, in the order first found.
inline std::vector<std::string> first_found(std::vector<std::string> list) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (std::string& item : list)
    if (seen.insert(item).second) out.push_back(std::move(item));
  return out;
}

}  // namespace morvanta

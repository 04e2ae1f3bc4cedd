#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// What is known of an address's domain beside its verdict, from the compiled-in lists
// (utils/text/domain_lists.h). It never changes a verdict.
struct DomainFlags {
  bool disposable = false;     // a throwaway-mail domain
  bool free_provider = false;  // a free-mail provider's domain
  // The common free-mail domain the address likely meant, when its domain is a near miss.
  std::optional<std::string> suggestion;

  friend bool operator==(const DomainFlags&, const DomainFlags&) = default;
};

// Returns the flags of the domain of `email`, the text after its last "@" compared in
// ASCII lower case; all false and no suggestion when there is no "@". Never fails but on
// memory.
DomainFlags domain_flags_of(std::string_view email);

// Returns the common free-mail domain that `domain` (lower case) is a near miss of: within
// kSuggestionMaxEdits edits (kSuggestionShortMaxEdits for a domain whose first label is
// shorter than kSuggestionShortLabel), counting an exchange of two neighbouring characters
// as one edit, and not itself a free-mail domain (a throwaway one may be a typo). The closest wins,
// the more used on a tie. Nothing when there is none.
std::optional<std::string> suggest_domain(std::string_view domain);

// Returns the number of insertions, deletions, substitutions and exchanges of neighbouring
// characters that turn `a` into `b` (each character moved at most once), or limit + 1 when
// that number exceeds `limit`.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit);

inline constexpr std::size_t kSuggestionMaxEdits = 2;
inline constexpr std::size_t kSuggestionShortMaxEdits = 1;
inline constexpr std::size_t kSuggestionShortLabel = 5;

}  // namespace morvanta

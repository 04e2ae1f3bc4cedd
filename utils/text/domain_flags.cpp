#include "utils/text/domain_flags.h"

#include <algorithm>
#include <vector>

#include "utils/text/ascii.h"
#include "utils/text/domain_lists.h"

namespace morvanta {

namespace {

bool in_sorted(std::span<const std::string_view> list, std::string_view domain) {
  return std::binary_search(list.begin(), list.end(), domain);
}

// The edits allowed between a domain and the common domain `common`: fewer for a short
// first label, where two edits reach too many unrelated names.
std::size_t allowed_edits(std::string_view common) {
  return common.find('.') < kSuggestionShortLabel ? kSuggestionShortMaxEdits : kSuggestionMaxEdits;
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t longer = std::max(a.size(), b.size());
  const std::size_t shorter = std::min(a.size(), b.size());
  if (longer - shorter > limit) return limit + 1;
  // Three rows of the optimal string alignment table (Damerau's distance restricted so that
  // no substring is edited twice): the row before last, the last and the current.
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> before(width), last(width), current(width);
  for (std::size_t j = 0; j < width; ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({last[j] + 1, current[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, current);
  }
  return std::min(last[b.size()], limit + 1);
}

std::optional<std::string> suggest_domain(std::string_view domain) {
  // A throwaway domain may well be a typo of a common one, registered to catch its mail:
  // only a free-mail provider's own domain is taken as meant.
  if (domain.empty() || in_sorted(free_email_domains(), domain)) return std::nullopt;
  std::optional<std::string_view> best;
  std::size_t best_edits = kSuggestionMaxEdits + 1;
  for (const std::string_view common : common_free_domains()) {
    const std::size_t allowed = std::min(allowed_edits(common), best_edits - 1);
    const std::size_t edits = edit_distance(domain, common, allowed);
    // A distance of 0 cannot come here: every common domain is in the free-mail list.
    if (edits <= allowed) {
      best = common;
      best_edits = edits;
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

DomainFlags domain_flags_of(std::string_view email) {
  DomainFlags flags;
  const std::size_t at = email.rfind('@');
  if (at == std::string_view::npos) return flags;
  const std::string domain = ascii::to_lower(email.substr(at + 1));
  flags.disposable = in_sorted(disposable_domains(), domain);
  flags.free_provider = in_sorted(free_email_domains(), domain);
  flags.suggestion = suggest_domain(domain);
  return flags;
}

}  // namespace morvanta

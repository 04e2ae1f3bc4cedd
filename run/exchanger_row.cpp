/*
 * Collects lowercased names in a set until it holds length_ of them.
 */
#include "run/exchanger_row.h"

#include "utils/text/ascii.h"

namespace morvanta {

bool ExchangerRow::add(const std::string& exchanger) {
  std::lock_guard lock(mutex_);
  if (told_) return false;
  exchangers_.insert(ascii::to_lower(exchanger));
  // A repeat adds nothing: at length 2, "A", "a", "B" completes on "B".
  if (exchangers_.size() < length_) return false;
  told_ = true;
  exchangers_.clear();
  return true;
}

void ExchangerRow::end() noexcept {
  std::lock_guard lock(mutex_);
  exchangers_.clear();
}

}  // namespace morvanta

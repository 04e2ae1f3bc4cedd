#include "utils/text/incremental_extractor.h"

#include <utility>

#include "utils/text/address_pattern.h"

namespace morvanta {

namespace {

constexpr std::uint64_t kNoRestart = UINT64_MAX;

// Letters after a dot that make it the dot before the last label.
constexpr int kLastLabel = static_cast<int>(address_pattern::kMinLastLabel);

constexpr auto kLetters = address_pattern::octet_table(address_pattern::kLetters);
constexpr auto kDomain = address_pattern::octet_table(address_pattern::kDomain);
constexpr auto kLocal = address_pattern::octet_table(address_pattern::kLocal);

bool is_alpha(char c) { return kLetters[static_cast<unsigned char>(c)]; }
bool is_domain(char c) { return kDomain[static_cast<unsigned char>(c)]; }
bool is_local(char c) { return kLocal[static_cast<unsigned char>(c)]; }

}  // namespace

IncrementalExtractor::IncrementalExtractor(std::size_t max_held, std::size_t max_address)
    : max_held_(max_held), max_address_(max_address) {}

void IncrementalExtractor::feed(std::string_view piece, const OnAddress& on_address) {
  const std::uint64_t base = fed_;
  fed_ += piece.size();
  process(piece, base, on_address);
}

void IncrementalExtractor::finish(const OnAddress& on_address) {
  if (mode_ == Mode::kHolding) {
    for (const AddressSpan& span : scan_addresses(held_, true).matches)
      give(std::string_view(held_).substr(span.begin, span.end - span.begin), on_address);
  } else if (phase_ == Phase::kDomain && best_dot_ != kNone) {
    // The end of the text ends the domain; what follows the match holds no "@".
    settle(best_end_ != kNone ? best_end_ : fed_, on_address);
  }
  reset();
}

std::vector<std::string> IncrementalExtractor::feed(std::string_view piece) {
  std::vector<std::string> out;
  feed(piece, [&](std::string_view address) { out.emplace_back(address); });
  return out;
}

std::vector<std::string> IncrementalExtractor::finish() {
  std::vector<std::string> out;
  finish([&](std::string_view address) { out.emplace_back(address); });
  return out;
}

void IncrementalExtractor::reset() {
  fed_ = 0;
  mode_ = Mode::kHolding;
  held_.clear();
  held_begin_ = 0;
  start_following(0);
  recent_.clear();
}

void IncrementalExtractor::give(std::string_view match, const OnAddress& on_address) {
  if (match.size() > max_address_) {
    ++skipped_;
    return;
  }
  on_address(match);
}

// The candidate's match ends at end: it is given out from the candidate's prefix, which
// holds all of it when it is short enough to be an address.
void IncrementalExtractor::settle(std::uint64_t end, const OnAddress& on_address) {
  const std::uint64_t length = end - start_;
  if (prefix_lost_ || length > max_address_ || length > prefix_.size()) {
    ++skipped_;
    return;
  }
  on_address(std::string_view(prefix_).substr(0, static_cast<std::size_t>(length)));
}

void IncrementalExtractor::start_following(std::uint64_t start) {
  phase_ = Phase::kLocal;
  start_ = start;
  at_ = last_dot_ = best_dot_ = best_end_ = kNone;
  letters_after_dot_ = 0;
  prefix_.clear();
  prefix_lost_ = false;
}

// Starts the candidate that begins at start, before the piece at hand (which begins at
// base, and of which walked bytes have been walked). Its text so far is the latest
// walked: the end of recent_ and the start of the piece. When that is longer than an
// address, no match of the candidate can be given out, so none of it needs keeping.
void IncrementalExtractor::follow_from(std::uint64_t start, std::string_view piece,
                                       std::uint64_t base, std::size_t walked) {
  start_following(start);
  const std::uint64_t before = base - start;
  if (before + walked > max_address_ || before > recent_.size()) {
    prefix_lost_ = true;
    return;
  }
  prefix_.assign(recent_, recent_.size() - static_cast<std::size_t>(before));
  prefix_.append(piece.substr(0, walked));
}

// Keeps the latest max_address bytes of the text walked while following.
void IncrementalExtractor::remember(std::string_view walked) {
  if (walked.size() >= max_address_) {
    recent_.assign(walked.substr(walked.size() - max_address_));
    return;
  }
  recent_.append(walked);
  if (recent_.size() > max_address_) recent_.erase(0, recent_.size() - max_address_);
}

void IncrementalExtractor::process(std::string_view piece, std::uint64_t base,
                                   const OnAddress& on_address) {
  std::string walked;  // owns a tail that was too long to hold while it is followed
  while (true) {
    if (mode_ == Mode::kHolding) {
      held_.append(piece);
      const AddressScan scan = scan_addresses(held_, false);
      for (const AddressSpan& span : scan.matches)
        give(std::string_view(held_).substr(span.begin, span.end - span.begin), on_address);
      held_.erase(0, scan.resume);
      held_begin_ += scan.resume;
      if (held_.size() <= max_held_) return;
      // Too long to hold: follow it character by character instead.
      walked = std::move(held_);
      held_.clear();
      held_.shrink_to_fit();
      piece = walked;
      base = held_begin_;
      mode_ = Mode::kFollowing;
      start_following(base);
      recent_.clear();
    }
    const std::uint64_t restart = follow(piece, base, on_address);
    if (restart == kNoRestart) return;
    // The next candidate starts inside this piece: back to the fast scanner from there.
    piece.remove_prefix(static_cast<std::size_t>(restart - base));
    base = restart;
    mode_ = Mode::kHolding;
    held_.clear();
    held_begin_ = restart;
    start_following(restart);
    recent_.clear();
  }
}

// Follows the candidate over piece, which starts at offset base of the text. A match is
// settled as the scanner settles it: the local part runs from start_ to the "@", the
// domain is the run of domain characters after it, cut after the letters that follow its
// last dot with one character before it and two letters after it. Returns the offset
// where the next candidate starts when that lies in this piece, else kNoRestart.
std::uint64_t IncrementalExtractor::follow(std::string_view piece, std::uint64_t base,
                                           const OnAddress& on_address) {
  const auto keep = [this](char c) {
    if (!prefix_lost_ && prefix_.size() < max_address_) prefix_.push_back(c);
  };
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (prefix_lost_ || prefix_.size() >= max_address_) {
      // With nothing more to keep, a stretch of characters that changes nothing is passed
      // at once: local-part characters before the "@", label characters while no dot is
      // pending, and letters after a dot already settled by two.
      const std::string_view rest = piece.substr(i);
      if (phase_ == Phase::kLocal)
        i += leading_run(rest, AddressChars::kLocal);
      else if (last_dot_ == kNone && (best_dot_ == kNone || best_end_ != kNone))
        i += leading_run(rest, AddressChars::kLabel);
      else if (last_dot_ != kNone && letters_after_dot_ >= kLastLabel)
        i += leading_run(rest, AddressChars::kLetters);
      if (i == piece.size()) break;
    }
    const char c = piece[i];
    const std::uint64_t pos = base + i;
    if (phase_ == Phase::kDomain) {
      if (c == address_pattern::kDot) {
        if (best_dot_ != kNone && best_end_ == kNone) best_end_ = pos;
        last_dot_ = pos;
        letters_after_dot_ = 0;
        keep(c);
        continue;
      }
      if (is_alpha(c)) {
        if (last_dot_ != kNone && letters_after_dot_ < kLastLabel &&
            ++letters_after_dot_ == kLastLabel && last_dot_ >= at_ + 2) {
          best_dot_ = last_dot_;
          best_end_ = kNone;
        }
        keep(c);
        continue;
      }
      if (is_domain(c)) {  // a digit or a hyphen
        if (best_dot_ != kNone && best_end_ == kNone) best_end_ = pos;
        last_dot_ = kNone;
        keep(c);
        continue;
      }
      // The domain ends here. The rest of its run after the match (or all of it, when
      // nothing matched) consists of local-part characters and starts the next candidate.
      std::uint64_t next = at_ + 1;
      if (best_dot_ != kNone) {
        next = best_end_ != kNone ? best_end_ : pos;
        settle(next, on_address);
      }
      if (next >= base) return next;
      follow_from(next, piece, base, i);
    }
    keep(c);
    if (is_local(c)) continue;
    if (c == address_pattern::kAt && start_ < pos) {
      phase_ = Phase::kDomain;
      at_ = pos;
      continue;
    }
    return pos + 1;
  }
  remember(piece);
  return kNoRestart;
}

}  // namespace morvanta

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/email_extractor.h"

namespace morvanta {

// Finds the addresses of a text that arrives in pieces: exactly the matches that
// extract_emails_from_text gives for the whole text, but for those longer than
// max_address, which are skipped and counted (no address is that long). Between pieces it
// holds at most max_held + 2 * max_address bytes of the text, however long a run of
// address characters goes on. Normally it keeps only the undecided tail, the part of the
// text that may still become part of an address; a tail longer than max_held (a run of
// address characters megabytes long) is followed instead, keeping only its first and its
// latest max_address bytes, which hold every match of it short enough to be given out.
class IncrementalExtractor {
 public:
  // Tails up to this size are kept in memory. No text needs a longer one: the runs of
  // address characters in real text are far shorter, and a longer run is followed.
  static constexpr std::size_t kDefaultMaxHeld = std::size_t{1} << 20;

  // Starts on an empty text.
  explicit IncrementalExtractor(std::size_t max_held = kDefaultMaxHeld,
                                std::size_t max_address = kMaxAddressLength);

  // Receives each address found, in text order; the view is valid only during the call.
  using OnAddress = std::function<void(std::string_view)>;

  // Adds piece to the text and passes each address that it completes to on_address.
  // Throws what on_address throws, and std::bad_alloc.
  void feed(std::string_view piece, const OnAddress& on_address);

  // Ends the text and passes each address that the end completes to on_address; the
  // extractor then starts on a new, empty text. Throws what on_address throws.
  void finish(const OnAddress& on_address);

  // As feed above, returning the addresses instead.
  std::vector<std::string> feed(std::string_view piece);

  // As finish above, returning the addresses instead.
  std::vector<std::string> finish();

  // Returns how many matches longer than max_address were skipped since the extractor
  // was made, over every text it was fed.
  [[nodiscard]] std::uint64_t skipped() const { return skipped_; }

  // Returns the number of bytes of the text held in memory.
  [[nodiscard]] std::size_t held() const { return held_.size() + prefix_.size() + recent_.size(); }

 private:
  enum class Mode { kHolding, kFollowing };
  enum class Phase { kLocal, kDomain };
  static constexpr std::uint64_t kNone = UINT64_MAX;

  void process(std::string_view piece, std::uint64_t base, const OnAddress& on_address);
  std::uint64_t follow(std::string_view piece, std::uint64_t base, const OnAddress& on_address);
  void give(std::string_view match, const OnAddress& on_address);
  void settle(std::uint64_t end, const OnAddress& on_address);
  void start_following(std::uint64_t start);
  void follow_from(std::uint64_t start, std::string_view piece, std::uint64_t base,
                   std::size_t walked);
  void remember(std::string_view walked);
  void reset();

  std::size_t max_held_;
  std::size_t max_address_;
  std::uint64_t fed_ = 0;  // bytes fed since the text began
  std::uint64_t skipped_ = 0;

  Mode mode_ = Mode::kHolding;
  // Holding: the undecided tail, which begins at held_begin_.
  std::string held_;
  std::uint64_t held_begin_ = 0;
  // Following: the candidate that began at start_. Of its text only the first max_address
  // bytes are kept (prefix_), unless it was already longer than that when it began
  // (prefix_lost_); of the text walked while following, the latest max_address bytes
  // before the piece at hand (recent_), from which a candidate that begins in the middle
  // of the run gets its prefix.
  Phase phase_ = Phase::kLocal;
  std::uint64_t start_ = 0;
  std::string prefix_;
  bool prefix_lost_ = false;
  std::string recent_;
  std::uint64_t at_ = kNone;        // its "@"
  std::uint64_t last_dot_ = kNone;  // latest dot of the domain that may still qualify
  int letters_after_dot_ = 0;       // letters right after last_dot_, counted up to 2
  std::uint64_t best_dot_ = kNone;  // latest dot followed by two letters
  std::uint64_t best_end_ = kNone;  // end of the letters after best_dot_, once known
};

}  // namespace morvanta

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Finds the addresses of a text that arrives in pieces, with exactly the matches that
// extract_emails_from_text gives for the whole text, while holding at most max_held bytes
// of it between pieces. Normally it keeps only the undecided tail: the part of the text
// that may still become part of an address. A tail longer than max_held (a run of
// address characters megabytes long) is followed without being kept; should it turn out
// to be an address after all, the address is asked back from the text's source.
class IncrementalExtractor {
 public:
  // Returns the bytes [begin, end) of the text, counted from the first byte fed; throws
  // when the source cannot give them.
  using Reread = std::function<std::string(std::uint64_t begin, std::uint64_t end)>;

  // Tails up to this size are kept in memory.
  static constexpr std::size_t kDefaultMaxHeld = std::size_t{16} << 20;

  // Starts on an empty text. reread is called only for addresses longer than max_held.
  explicit IncrementalExtractor(Reread reread, std::size_t max_held = kDefaultMaxHeld);

  // Receives each address found, in text order; the view is valid only during the call.
  using OnAddress = std::function<void(std::string_view)>;

  // Adds piece to the text and passes each address that it completes to on_address.
  // Throws what reread or on_address throw.
  void feed(std::string_view piece, const OnAddress& on_address);

  // Ends the text and passes each address that the end completes to on_address; the
  // extractor then starts on a new, empty text. Throws what reread or on_address throw.
  void finish(const OnAddress& on_address);

  // As feed above, returning the addresses instead.
  std::vector<std::string> feed(std::string_view piece);

  // As finish above, returning the addresses instead.
  std::vector<std::string> finish();

  // Returns the earliest offset that a later call may ask reread for.
  [[nodiscard]] std::uint64_t earliest_reread() const;

  // Returns the number of bytes of the text held in memory.
  [[nodiscard]] std::size_t held() const { return held_.size(); }

 private:
  enum class Mode { kHolding, kFollowing };
  enum class Phase { kLocal, kDomain };
  static constexpr std::uint64_t kNone = UINT64_MAX;

  void process(std::string_view piece, std::uint64_t base, const OnAddress& on_address);
  std::uint64_t follow(std::string_view piece, std::uint64_t base, const OnAddress& on_address);
  void start_following(std::uint64_t start);
  void reset();

  Reread reread_;
  std::size_t max_held_;
  std::uint64_t fed_ = 0;  // bytes fed since the text began

  Mode mode_ = Mode::kHolding;
  // Holding: the undecided tail, which begins at held_begin_.
  std::string held_;
  std::uint64_t held_begin_ = 0;
  // Following: the candidate that began at start_, not kept in memory.
  Phase phase_ = Phase::kLocal;
  std::uint64_t start_ = 0;
  std::uint64_t at_ = kNone;        // its "@"
  std::uint64_t last_dot_ = kNone;  // latest dot of the domain that may still qualify
  int letters_after_dot_ = 0;       // letters right after last_dot_, counted up to 2
  std::uint64_t best_dot_ = kNone;  // latest dot followed by two letters
  std::uint64_t best_end_ = kNone;  // end of the letters after best_dot_, once known
};

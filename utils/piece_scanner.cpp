#include "utils/piece_scanner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "utils/address_set.h"
#include "utils/ascii.h"
#include "utils/email_extractor.h"
#include "utils/utf8.h"

namespace {

// A piece that ends inside a run of address characters reads on in steps of this size.
constexpr std::size_t kOverhangStep = 4096;

// A thread that finds no shard to take yields this many times before it sleeps.
constexpr unsigned kYieldsBeforeSleep = 16;

// Finished pieces waiting to be added, per thread, at most; bounds the memory they take.
constexpr std::size_t kWaitingPiecesPerThread = 2;

// A byte that splits the text into parts that can be scanned apart: no address contains
// it (it is ASCII, neither a local-part character nor "@"), and the UTF-8 filter keeps it
// and ends any sequence before it, so what the filter drops on either side does not
// depend on the other side.
bool is_separator(char c) {
  const bool local = ascii::is_alpha(c) || ascii::is_digit(c) || c == '.' || c == '-' || c == '_' ||
                     c == '%' || c == '+';
  return static_cast<unsigned char>(c) < 0x80 && !local && c != '@';
}

std::size_t find_separator(std::string_view bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i)
    if (is_separator(bytes[i])) return i;
  return std::string_view::npos;
}

void read_exactly(const ReadAt& read, std::uint64_t offset, char* buffer, std::size_t size) {
  while (size > 0) {
    const std::size_t n = read(offset, buffer, size);
    if (n == 0) throw std::runtime_error("The file changed while it was read");
    offset += n;
    buffer += n;
    size -= n;
  }
}

// An address found in a piece: its text (in the reader's buffers) and its hash.
struct Entry {
  std::string_view text;
  std::uint64_t hash;
};

// One thread's reading of pieces; its buffers are kept from piece to piece.
class PieceReader {
 public:
  PieceReader(ReadAt read, std::uint64_t size, const PieceScanOptions& options)
      : read_(std::move(read)), size_(size), options_(options) {}

  // Piece k owns the text from the first separator at or after its start (the file's
  // start for the first piece) to the first separator at or after its end, or nothing
  // when its own bytes hold no separator. The parts so owned cover the text end to end
  // and meet at separators. Returns false when the end of the part lies more than
  // max_overhang past the piece. Fills out with the piece's addresses, repeats included,
  // in text order; they stay valid until the next call.
  bool scan(std::size_t k, std::vector<Entry>& out) {
    out.clear();
    const std::uint64_t begin = static_cast<std::uint64_t>(k) * options_.piece_size;
    const std::uint64_t end = std::min<std::uint64_t>(begin + options_.piece_size, size_);
    const auto own = static_cast<std::size_t>(end - begin);
    buffer_.resize(own);
    read_exactly(read_, begin, buffer_.data(), own);
    std::size_t first = 0;
    if (k > 0) {
      first = find_separator(buffer_, 0);
      if (first == std::string_view::npos) return true;
    }
    std::size_t last = buffer_.size();
    std::uint64_t at = end;
    while (at < size_) {
      const std::size_t over = buffer_.size() - own;
      if (over > options_.max_overhang) return false;
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(
          std::min(kOverhangStep, options_.max_overhang + 1 - over), size_ - at));
      const std::size_t old = buffer_.size();
      buffer_.resize(old + step);
      read_exactly(read_, at, buffer_.data() + old, step);
      at += step;
      const std::size_t found = find_separator(buffer_, old);
      if (found != std::string_view::npos) {
        last = found;
        break;
      }
      last = buffer_.size();
    }
    std::string_view text = std::string_view(buffer_).substr(first, last - first);
    if (!is_well_formed_utf8(text)) {
      drop_ill_formed_utf8(text, filtered_);
      text = filtered_;
    }
    scan_addresses(text, true, spans_);
    for (const AddressSpan& span : spans_) {
      const std::string_view address = text.substr(span.begin, span.end - span.begin);
      out.push_back({address, AddressSet::hash(address)});
    }
    return true;
  }

 private:
  ReadAt read_;
  std::uint64_t size_;
  const PieceScanOptions& options_;
  std::string buffer_;
  std::string filtered_;
  std::vector<AddressSpan> spans_;
};

// The distinct set is split by hash into this many shards. Each shard takes the pieces in
// text order, but different shards work on different pieces at once, so that finding which
// addresses are new is spread over the threads.
constexpr int kShardBits = 6;
constexpr std::size_t kShards = std::size_t{1} << kShardBits;

// The top bits pick the shard; the set picks slots by the bottom ones.
std::size_t shard_of(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - kShardBits));
}

// What the threads share: which piece comes next, the distinct set's shards and how many
// pieces each has taken, the new addresses of finished pieces that wait to be added in
// order, and why the scan ended early.
struct SharedScan {
  std::mutex mutex;
  std::condition_variable piece_ready;  // the calling thread waits here for the next piece
  std::condition_variable window_free;  // threads wait here for room to claim a piece
  std::size_t next = 0;                 // the next piece to claim
  std::size_t added = 0;                // pieces added to the result so far
  std::vector<std::vector<std::string>> waiting;
  std::vector<bool> ready;  // per place in waiting
  AddressSet shards[kShards];
  // Pieces that each shard has taken. A thread waiting for one yields a few times first,
  // then sleeps on shard_taken; a thread that moves a count on wakes the sleepers.
  std::atomic<std::size_t> shard_pieces[kShards] = {};
  std::condition_variable shard_taken;
  std::atomic<unsigned> sleepers = 0;
  bool run_too_long = false;
  bool stopped = false;
  std::exception_ptr error;
  std::atomic<bool> end_now = false;  // set, under the mutex, with any of the three above

  bool ending() const { return run_too_long || stopped || error != nullptr; }
  // Marks the scan as ending; the caller holds the mutex and has set one of the reasons.
  void end() {
    end_now = true;
    piece_ready.notify_all();
    window_free.notify_all();
    shard_taken.notify_all();
  }
};

// Returns the addresses of piece k (entries, its addresses in text order) that neither an
// earlier piece nor an earlier entry holds, in text order, once every shard has taken the
// piece; an empty list when the scan ends first.
std::vector<std::string> take_new(SharedScan& shared, std::size_t k,
                                  const std::vector<Entry>& entries) {
  // The entries of each shard, in order: a counting sort by shard.
  std::size_t starts[kShards + 1] = {};
  for (const Entry& e : entries) ++starts[shard_of(e.hash) + 1];
  for (std::size_t s = 0; s < kShards; ++s) starts[s + 1] += starts[s];
  std::vector<std::uint32_t> order(entries.size());
  {
    std::size_t fill[kShards];
    std::copy(starts, starts + kShards, fill);
    for (std::size_t i = 0; i < entries.size(); ++i)
      order[fill[shard_of(entries[i].hash)]++] = static_cast<std::uint32_t>(i);
  }
  std::vector<char> fresh(entries.size(), 0);
  bool pending[kShards];
  std::fill(pending, pending + kShards, true);
  unsigned idle = 0;  // sweeps in a row that found no shard to take
  for (std::size_t left = kShards; left > 0;) {
    bool took = false;
    for (std::size_t s = 0; s < kShards; ++s) {
      // Shard s is this thread's alone while its count is k: the thread of piece k - 1 has
      // let it go, and the thread of piece k + 1 waits for k + 1.
      if (!pending[s] || shared.shard_pieces[s].load() != k) continue;
      AddressSet& shard = shared.shards[s];
      for (std::size_t j = starts[s]; j < starts[s + 1]; ++j) {
        const Entry& e = entries[order[j]];
        fresh[order[j]] = shard.insert(e.text, e.hash) ? 1 : 0;
      }
      shared.shard_pieces[s].store(k + 1);
      pending[s] = false;
      --left;
      took = true;
    }
    if (took) {
      idle = 0;
      // A sleeper counts itself before it looks at the counts, and the counts were moved
      // before this looks at the sleepers: one of the two sees the other.
      if (shared.sleepers.load() > 0) {
        { const std::lock_guard lock(shared.mutex); }
        shared.shard_taken.notify_all();
      }
      continue;
    }
    if (shared.end_now.load()) return {};
    if (++idle <= kYieldsBeforeSleep) {
      std::this_thread::yield();
      continue;
    }
    std::unique_lock lock(shared.mutex);
    ++shared.sleepers;
    shared.shard_taken.wait(lock, [&] {
      if (shared.end_now.load()) return true;
      for (std::size_t s = 0; s < kShards; ++s)
        if (pending[s] && shared.shard_pieces[s].load() == k) return true;
      return false;
    });
    --shared.sleepers;
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (fresh[i] != 0) out.emplace_back(entries[i].text);
  return out;
}

void scan_pieces(SharedScan& shared, const OpenReadAt& open, std::uint64_t size, std::size_t count,
                 const PieceScanOptions& options) {
  try {
    PieceReader reader(open(), size, options);
    std::vector<Entry> entries;
    while (true) {
      std::size_t k = 0;
      {
        std::unique_lock lock(shared.mutex);
        shared.window_free.wait(lock, [&] {
          return shared.ending() || shared.next >= count ||
                 shared.next < shared.added + shared.waiting.size();
        });
        if (shared.ending() || shared.next >= count) return;
        k = shared.next++;
      }
      bool whole = !options.stop.stop_requested();
      if (whole) whole = reader.scan(k, entries);
      if (!whole) {
        const std::lock_guard lock(shared.mutex);
        (options.stop.stop_requested() ? shared.stopped : shared.run_too_long) = true;
        shared.end();
        return;
      }
      std::vector<std::string> fresh = take_new(shared, k, entries);
      const std::lock_guard lock(shared.mutex);
      if (shared.ending()) return;
      shared.waiting[k % shared.waiting.size()] = std::move(fresh);
      shared.ready[k % shared.waiting.size()] = true;
      shared.piece_ready.notify_one();
    }
  } catch (...) {
    const std::lock_guard lock(shared.mutex);
    if (!shared.error) shared.error = std::current_exception();
    shared.end();
  }
}

}  // namespace

PieceScanOutcome scan_in_pieces(std::uint64_t size, const OpenReadAt& open,
                                const PieceScanOptions& options, std::vector<std::string>& found) {
  const std::size_t piece_size = std::max<std::size_t>(options.piece_size, 1);
  PieceScanOptions settled = options;
  settled.piece_size = piece_size;
  const auto count = static_cast<std::size_t>((size + piece_size - 1) / piece_size);
  unsigned threads = options.threads;
  if (threads == 0)
    threads = std::clamp(std::thread::hardware_concurrency(), 1u, kPieceScanMaxThreads);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));

  auto shared = std::make_unique<SharedScan>();
  shared->waiting.resize(std::size_t{threads} * kWaitingPiecesPerThread);
  shared->ready.assign(shared->waiting.size(), false);
  {
    std::vector<std::jthread> workers;
    // Ends the workers however this block is left: they find no piece left to claim.
    struct EndWorkers {
      SharedScan& shared;
      ~EndWorkers() {
        const std::lock_guard lock(shared.mutex);
        shared.next = SIZE_MAX;
        shared.window_free.notify_all();
      }
    };
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] { scan_pieces(*shared, open, size, count, settled); });
    const EndWorkers end_workers{*shared};
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<std::string> fresh;
      {
        std::unique_lock lock(shared->mutex);
        const std::size_t place = k % shared->waiting.size();
        shared->piece_ready.wait(lock, [&] { return shared->ending() || shared->ready[place]; });
        if (shared->ending()) break;
        fresh = std::move(shared->waiting[place]);
        shared->waiting[place] = {};
        shared->ready[place] = false;
        shared->added = k + 1;
        shared->window_free.notify_one();  // room for one more piece
      }
      found.insert(found.end(), std::make_move_iterator(fresh.begin()),
                   std::make_move_iterator(fresh.end()));
      if (options.on_piece)
        options.on_piece(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(k + 1) * piece_size, size));
    }
  }
  if (shared->error) std::rethrow_exception(shared->error);
  if (shared->run_too_long) return PieceScanOutcome::kRunTooLong;
  if (shared->stopped) return PieceScanOutcome::kStopped;
  return PieceScanOutcome::kDone;
}

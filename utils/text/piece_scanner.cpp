#include "utils/text/piece_scanner.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "utils/text/address_set.h"
#include "utils/text/email_extractor.h"
#include "utils/text/incremental_extractor.h"
#include "utils/text/utf8.h"

namespace morvanta {

namespace {

// A piece that ends inside a run of address characters reads on in steps of this size.
constexpr std::size_t kOverhangStep = 4096;
// A run longer than the overhang is read on in steps of this size.
constexpr std::size_t kStreamStep = std::size_t{1} << 16;
// The addresses of such a run go to the shards in batches of this many.
constexpr std::size_t kStreamBatch = 4096;

// Returns the first separator in bytes at or after from, or npos: a byte that splits the
// text into parts that can be scanned apart. No address contains it (it is ASCII, neither
// a local-part character nor "@"), and the UTF-8 filter keeps it and ends any sequence
// before it, so what the filter drops on either side does not depend on the other side.
std::size_t find_separator(std::string_view bytes, std::size_t from) {
  if (from >= bytes.size()) return std::string_view::npos;
  const std::size_t at = from + leading_run(bytes.substr(from), AddressChars::kUnsplit);
  return at < bytes.size() ? at : std::string_view::npos;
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

// An address found in a piece: its text (in the reader's buffers), its hash, and its place:
// a number that rises with the address's place in the whole text, the same in whichever
// order the pieces are scanned.
struct Entry {
  std::string_view text;
  std::uint64_t hash;
  std::uint64_t place;
};

// Receives a batch of a piece's addresses, valid only during the call.
using AddEntries = std::function<void(const std::vector<Entry>&)>;

// One thread's reading of pieces; its buffers are kept from piece to piece.
class PieceReader {
 public:
  PieceReader(ReadAt read, std::uint64_t size, const PieceScanOptions& options)
      : read_(std::move(read)), size_(size), options_(options) {}

  // Piece k owns the text from the first separator at or after its start (the file's
  // start for the first piece) to the first separator at or after its end, or nothing
  // when its own bytes hold no separator. The parts so owned cover the text end to end
  // and meet at separators. Passes the part's addresses, repeats included, in text order
  // to add, in one batch or, for a part that reaches more than max_overhang past the
  // piece, in several. Returns false when a stop request ends such a part early.
  bool scan(std::size_t k, const AddEntries& add) {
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
      if (over >= options_.max_overhang) return stream(begin + first, first, at, add);
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(
          std::min(kOverhangStep, options_.max_overhang - over), size_ - at));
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
    entries_.clear();
    for (const AddressSpan& span : spans_) {
      if (span.end - span.begin > options_.max_address) {
        ++skipped_;
        continue;
      }
      const std::string_view address = text.substr(span.begin, span.end - span.begin);
      // The filter only drops bytes, so this is at most the address's offset in the file,
      // which lies before where the next piece's part starts.
      entries_.push_back({address, AddressSet::hash(address), begin + first + span.begin});
    }
    add(entries_);
    return true;
  }

  // Returns how many matches were skipped for their length, over every piece scanned.
  [[nodiscard]] std::uint64_t skipped() const { return skipped_; }

 private:
  // Scans the rest of a part whose run of address characters goes on past the overhang:
  // the buffer's bytes from first on, then the file from at on, up to the next separator,
  // through the UTF-8 filter and the incremental extractor, which holds no more than the
  // overhang of it. The part begins at offset part of the file; its addresses get the
  // places part, part + 1, ... in their order, which stay below the end of the part (each
  // address takes several of its bytes). Returns false on a stop request.
  bool stream(std::uint64_t part, std::size_t first, std::uint64_t at, const AddEntries& add) {
    Utf8Filter filter;
    IncrementalExtractor extractor(options_.max_overhang, options_.max_address);
    std::uint64_t given = 0;
    const auto flush = [&] {
      entries_.clear();
      std::size_t offset = 0;
      for (const std::size_t length : lengths_) {
        const std::string_view address = std::string_view(store_).substr(offset, length);
        entries_.push_back({address, AddressSet::hash(address), part + given++});
        offset += length;
      }
      if (!entries_.empty()) add(entries_);
      store_.clear();
      lengths_.clear();
    };
    const auto on_address = [&](std::string_view address) {
      store_.append(address);
      lengths_.push_back(address.size());
      if (lengths_.size() == kStreamBatch) flush();
    };
    const auto feed = [&](std::string_view bytes) {
      filtered_.clear();
      filter.filter(bytes, filtered_);
      extractor.feed(filtered_, on_address);
    };
    feed(std::string_view(buffer_).substr(first));
    while (at < size_) {
      if (options_.stop.stop_requested()) return false;
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamStep, size_ - at));
      buffer_.resize(step);
      read_exactly(read_, at, buffer_.data(), step);
      at += step;
      const std::size_t found = find_separator(buffer_, 0);
      feed(std::string_view(buffer_).substr(0, found));
      if (found != std::string_view::npos) break;
    }
    filter.finish();  // a separator or the end of the file ends any sequence
    extractor.finish(on_address);
    flush();
    skipped_ += extractor.skipped();
    return true;
  }

  ReadAt read_;
  std::uint64_t size_;
  const PieceScanOptions& options_;
  std::string buffer_;
  std::string filtered_;
  std::vector<AddressSpan> spans_;
  std::vector<Entry> entries_;
  std::string store_;  // the addresses of a streamed part's batch, end to end
  std::vector<std::size_t> lengths_;
  std::uint64_t skipped_ = 0;
};

// The distinct set is split by hash into this many shards, each under a lock of its own, so
// that threads adding different pieces at once seldom meet.
constexpr int kShardBits = 6;
constexpr std::size_t kShards = std::size_t{1} << kShardBits;
static_assert(kShards == 64, "the shards still to be taken are one bit each of a 64-bit word");

// The top bits pick the shard; the table picks slots by the bottom ones.
std::size_t shard_of(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - kShardBits));
}

// One shard of the distinct set: each address once, with the earliest place in the text
// where it was found. Pieces may be added in any order; the earliest place decides where
// the address goes in the result, so the result does not depend on which thread came first.
class FirstPlaces {
 public:
  // Adds address, found at place, unless present; when present, keeps the earlier of the
  // two places. Throws only std::bad_alloc, also when the texts would pass 4 GiB.
  void add(std::string_view address, std::uint64_t hash, std::uint64_t place) {
    if ((records_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t check = hash >> 32 << 32;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        if (address.size() >= kMaxTexts || texts_.size() > kMaxTexts - address.size() ||
            records_.size() >= kMaxTexts - 1)
          throw std::bad_alloc();
        records_.push_back({place, static_cast<std::uint32_t>(texts_.size()),
                            static_cast<std::uint32_t>(address.size())});
        texts_.append(address);
        slots_[i] = check | records_.size();
        return;
      }
      if ((slot >> 32 << 32) != check) continue;
      Record& record = records_[(slot & kIndexMask) - 1];
      if (record.length == address.size() &&
          std::memcmp(texts_.data() + record.offset, address.data(), address.size()) == 0) {
        record.place = std::min(record.place, place);
        return;
      }
    }
  }

  // Returns the number of distinct addresses added.
  [[nodiscard]] std::size_t size() const { return records_.size(); }

  // Orders the addresses by their earliest place and drops the lookup table; no add may
  // follow. Never fails.
  void order_by_place() noexcept {
    slots_ = std::vector<std::uint64_t>();
    std::sort(records_.begin(), records_.end(),
              [](const Record& a, const Record& b) { return a.place < b.place; });
  }

  // After order_by_place: the earliest place of the i-th address.
  [[nodiscard]] std::uint64_t place(std::size_t i) const { return records_[i].place; }

  // After order_by_place: the i-th address goes to position rank of the result; its place
  // is not asked for again. Never fails.
  void set_rank(std::size_t i, std::uint64_t rank) noexcept { records_[i].place = rank; }

  // Once every address has its rank: puts each into out at first + its rank, then
  // releases the shard's memory, so that the texts of the shards are given up as the
  // result's grow. Throws only std::bad_alloc.
  void move_into(std::vector<std::string>& out, std::size_t first) {
    for (const Record& record : records_)
      out[first + static_cast<std::size_t>(record.place)].assign(texts_, record.offset,
                                                                 record.length);
    // Assigning an empty string would keep the buffer (it is copied into, not swapped).
    std::string().swap(texts_);
    records_ = std::vector<Record>();
  }

 private:
  static constexpr std::size_t kMaxTexts = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint64_t kIndexMask = 0xFFFFFFFFULL;
  static constexpr std::size_t kInitialSlots = 256;

  struct Record {
    std::uint64_t place;   // the earliest; once merged, the rank in the result
    std::uint32_t offset;  // of the text in texts_
    std::uint32_t length;
  };

  void grow() {
    slots_.assign(slots_.empty() ? kInitialSlots : slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t r = 0; r < records_.size(); ++r) {
      const std::uint64_t hash =
          AddressSet::hash(std::string_view(texts_).substr(records_[r].offset, records_[r].length));
      std::size_t i = static_cast<std::size_t>(hash) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = (hash >> 32 << 32) | (r + 1);
    }
  }

  std::string texts_;                 // every distinct address, in the order added
  std::vector<Record> records_;       // in the order added, until order_by_place
  std::vector<std::uint64_t> slots_;  // the hash's top half and the record's index plus one;
                                      // 0 for a free slot; a power of two, at most half full
};

// What the threads share: which piece comes next, the shards and their locks, which
// pieces are added, how many matches were skipped, and why the scan ended early.
struct SharedScan {
  std::atomic<std::size_t> next = 0;  // the next piece to claim
  FirstPlaces shards[kShards];
  std::mutex shard_locks[kShards];
  std::mutex mutex;                     // guards what follows
  std::condition_variable piece_added;  // the calling thread waits here for the next piece
  std::vector<bool> added;              // per piece
  bool stopped = false;
  std::exception_ptr error;
  std::atomic<bool> end_now = false;  // set with either of the two above, or when the caller leaves
  std::atomic<std::uint64_t> skipped = 0;
  std::size_t scanning = 0;                 // workers that may still add pieces
  std::condition_variable scanned;          // workers wait here for the others to stop adding
  std::atomic<std::size_t> next_shard = 0;  // the next shard to put in order

  [[nodiscard]] bool ending() const { return stopped || error != nullptr; }
  // Marks the scan as ending; the caller holds the mutex and has set one of the reasons.
  void end() {
    end_now = true;
    piece_added.notify_all();
  }
};

// Adds the addresses of one piece (entries) to the shards. No thread ever waits for a
// particular other one: a shard that another thread holds is skipped and come back to,
// and a thread blocks on a lock only when every shard it still needs is held, each for the
// short time that adding one piece's addresses takes.
void add_piece(SharedScan& shared, std::size_t k, const std::vector<Entry>& entries,
               std::vector<std::uint32_t>& order) {
  // The entries of each shard: a counting sort by shard.
  std::size_t starts[kShards + 1] = {};
  for (const Entry& e : entries) ++starts[shard_of(e.hash) + 1];
  for (std::size_t s = 0; s < kShards; ++s) starts[s + 1] += starts[s];
  order.resize(entries.size());
  {
    std::size_t fill[kShards];
    std::copy(starts, starts + kShards, fill);
    for (std::size_t i = 0; i < entries.size(); ++i)
      order[fill[shard_of(entries[i].hash)]++] = static_cast<std::uint32_t>(i);
  }
  std::uint64_t pending = 0;
  for (std::size_t s = 0; s < kShards; ++s)
    if (starts[s + 1] > starts[s]) pending |= std::uint64_t{1} << s;
  const auto add_shard = [&](std::size_t s) {
    FirstPlaces& shard = shared.shards[s];
    for (std::size_t j = starts[s]; j < starts[s + 1]; ++j) {
      const Entry& e = entries[order[j]];
      shard.add(e.text, e.hash, e.place);
    }
    pending &= ~(std::uint64_t{1} << s);
  };
  while (pending != 0) {
    bool took = false;
    // Threads start their sweeps at different shards, so that they seldom meet.
    for (std::size_t i = 0; i < kShards; ++i) {
      const std::size_t s = (k + i) % kShards;
      if ((pending >> s & 1) == 0) continue;
      const std::unique_lock lock(shared.shard_locks[s], std::try_to_lock);
      if (!lock.owns_lock()) continue;
      add_shard(s);
      took = true;
    }
    if (!took) {
      const auto s = static_cast<std::size_t>(std::countr_zero(pending));
      const std::lock_guard lock(shared.shard_locks[s]);
      add_shard(s);
    }
  }
}

void scan_pieces(SharedScan& shared, const OpenReadAt& open, std::uint64_t size, std::size_t count,
                 const PieceScanOptions& options) {
  try {
    PieceReader reader(open(), size, options);
    // Counts what the reader skipped however the loop is left.
    struct CountSkipped {
      SharedScan& shared;
      const PieceReader& reader;
      ~CountSkipped() { shared.skipped += reader.skipped(); }
    };
    const CountSkipped count_skipped{shared, reader};
    std::vector<std::uint32_t> order;
    while (!shared.end_now.load()) {
      const std::size_t k = shared.next.fetch_add(1);
      if (k >= count) return;
      const auto add = [&](const std::vector<Entry>& entries) {
        add_piece(shared, k, entries, order);
      };
      if (options.stop.stop_requested() || !reader.scan(k, add)) {
        const std::lock_guard lock(shared.mutex);
        shared.stopped = true;
        shared.end();
        return;
      }
      const std::lock_guard lock(shared.mutex);
      shared.added[k] = true;
      shared.piece_added.notify_one();
    }
  } catch (...) {
    const std::lock_guard lock(shared.mutex);
    if (!shared.error) shared.error = std::current_exception();
    shared.end();
  }
}

// Puts the shards that no thread has claimed yet in the order of their places, one at a
// time. Never fails.
void order_shards(SharedScan& shared) noexcept {
  for (std::size_t s; (s = shared.next_shard.fetch_add(1)) < kShards;)
    shared.shards[s].order_by_place();
}

// Scans and adds pieces; once every worker has stopped adding, helps to put the shards in
// order, so that the calling thread is left only the merge.
void work(SharedScan& shared, const OpenReadAt& open, std::uint64_t size, std::size_t count,
          const PieceScanOptions& options) {
  scan_pieces(shared, open, size, count, options);
  {
    std::unique_lock lock(shared.mutex);
    if (--shared.scanning == 0) shared.scanned.notify_all();
    shared.scanned.wait(lock, [&] { return shared.scanning == 0; });
    if (shared.ending()) return;
  }
  order_shards(shared);
}

// Appends the addresses of every shard to found, in the order of their earliest places:
// each shard is put in that order (those that the workers left), a merge of the shards
// gives each address its rank, and then the shards move their addresses to their ranks
// one after the other, each giving up its memory once done. The workers have ended.
void merge_shards(SharedScan& shared, std::vector<std::string>& found) {
  order_shards(shared);
  std::size_t total = 0;
  for (const FirstPlaces& shard : shared.shards) total += shard.size();
  // A heap of the next address of each shard that has one left, the earliest on top.
  using Next = std::pair<std::uint64_t, std::size_t>;  // its place and its shard
  std::vector<Next> heap;
  std::size_t taken[kShards] = {};
  for (std::size_t s = 0; s < kShards; ++s)
    if (shared.shards[s].size() > 0) heap.emplace_back(shared.shards[s].place(0), s);
  const auto later = std::greater<Next>();
  std::make_heap(heap.begin(), heap.end(), later);
  for (std::uint64_t rank = 0; !heap.empty(); ++rank) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const std::size_t s = heap.back().second;
    FirstPlaces& shard = shared.shards[s];
    shard.set_rank(taken[s]++, rank);
    if (taken[s] < shard.size()) {
      heap.back().first = shard.place(taken[s]);
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  const std::size_t first = found.size();
  found.resize(first + total);
  for (FirstPlaces& shard : shared.shards) shard.move_into(found, first);
}

}  // namespace

PieceScanResult scan_in_pieces(std::uint64_t size, const OpenReadAt& open,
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
  shared->added.assign(count, false);
  shared->scanning = threads;
  {
    std::vector<std::jthread> workers;
    // Ends the workers however this block is left: they claim no further piece.
    struct EndWorkers {
      SharedScan& shared;
      ~EndWorkers() { shared.end_now = true; }
    };
    workers.reserve(threads);
    const EndWorkers end_workers{*shared};
    for (unsigned t = 0; t < threads; ++t) {
      try {
        workers.emplace_back([&] { work(*shared, open, size, count, settled); });
      } catch (const std::system_error&) {
        // No more threads to be had (the system's limit, or no memory for a stack): those
        // started scan every piece between them.
        break;
      }
    }
    const bool alone = workers.empty();
    {
      // The threads never started count as done adding; with none, this one scans.
      const std::lock_guard lock(shared->mutex);
      shared->scanning -= threads - workers.size() - (alone ? 1 : 0);
      if (shared->scanning == 0) shared->scanned.notify_all();
    }
    if (alone) work(*shared, open, size, count, settled);
    for (std::size_t k = 0; k < count; ++k) {
      {
        std::unique_lock lock(shared->mutex);
        shared->piece_added.wait(lock, [&] { return shared->ending() || shared->added[k]; });
        if (shared->ending()) break;
      }
      if (options.on_piece)
        options.on_piece(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(k + 1) * piece_size, size));
    }
  }
  if (shared->error) std::rethrow_exception(shared->error);
  if (shared->stopped) return {PieceScanOutcome::kStopped, shared->skipped};
  merge_shards(*shared, found);
  return {PieceScanOutcome::kDone, shared->skipped};
}

}  // namespace morvanta

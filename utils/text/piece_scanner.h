#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "utils/text/email_extractor.h"

namespace morvanta {

// UTF-8 files at least this large are scanned in parallel pieces.
inline constexpr std::uint64_t kPieceScanMinSize = std::uint64_t{8} << 20;

// The size of one piece.
inline constexpr std::size_t kPieceSize = std::size_t{1} << 19;

// How far past its end a piece reads into memory to finish the run of address characters
// that its end cuts; the rest of a longer run is read on in steps and followed by the
// incremental extractor, in bounded memory.
inline constexpr std::size_t kPieceMaxOverhang = std::size_t{1} << 20;

// The most threads that scan pieces at once.
inline constexpr unsigned kPieceScanMaxThreads = 8;

// Reads up to size bytes at offset of the file into buffer; returns how many, fewer only
// at the end of the file; throws on a read error.
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t size)>;

// Returns a ReadAt of its own for one thread (each thread reads through its own); throws
// when the file cannot be opened again.
using OpenReadAt = std::function<ReadAt()>;

// How a text is scanned in pieces. The defaults are the program's; tests shrink them.
struct PieceScanOptions {
  std::size_t piece_size = kPieceSize;
  std::size_t max_overhang = kPieceMaxOverhang;
  // Matches longer than this are skipped and counted, not kept.
  std::size_t max_address = kMaxAddressLength;
  // The threads that scan; 0 stands for one per core, at most kPieceScanMaxThreads.
  unsigned threads = 0;
  // Ends the scan early (see scan_in_pieces).
  std::stop_token stop{};
  // Called on the calling thread, after each piece is added, with the bytes read so far.
  std::function<void(std::uint64_t done)> on_piece{};
};

// How scan_in_pieces ended.
enum class PieceScanOutcome { kDone, kStopped };

// What scan_in_pieces did: how it ended, and how many matches it skipped for being longer
// than max_address.
struct PieceScanResult {
  PieceScanOutcome outcome = PieceScanOutcome::kDone;
  std::uint64_t skipped = 0;
};

// Appends to found the distinct addresses of the UTF-8 text held by the first size bytes of a
// file, exactly those and in the order that one pass over the whole text would find them
// first (drop_ill_formed_utf8, then extract_emails_from_text), but for the matches longer
// than max_address, which are skipped and counted. The pieces are scanned on several
// threads, each of them through a ReadAt from open, in any order: each address keeps the
// earliest place where it was found, and the addresses are put in that order at the end,
// so that no thread waits for a particular other one and memory stays within one piece and
// its overhang per thread plus the addresses. Returns kDone, or kStopped on a stop request
// (found is then left as it was). Throws what open and its readers throw, std::bad_alloc,
// and std::runtime_error when the file holds fewer than size bytes.
PieceScanResult scan_in_pieces(std::uint64_t size, const OpenReadAt& open,
                               const PieceScanOptions& options, std::vector<std::string>& found);

}  // namespace morvanta

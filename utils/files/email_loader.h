#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "utils/files/pdf_text_reader.h"
#include "utils/text/incremental_extractor.h"
#include "utils/text/piece_scanner.h"

namespace morvanta {

// The longest undecided tail of a text file that the loader keeps in memory.
inline constexpr std::size_t kLoaderMaxHeld = IncrementalExtractor::kDefaultMaxHeld;

// A text file is read in blocks of this size.
inline constexpr std::size_t kLoaderBlockSize = std::size_t{1} << 20;

// The least time between two progress reports of a text file's reading.
inline constexpr std::chrono::milliseconds kLoadProgressInterval{50};

// Receives how far the reading of a file has come: bytes of a text file read and its size,
// or pages of a PDF document read and its page count.
using LoadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// How a file is read. The defaults are the program's; tests shrink them.
struct LoadOptions {
  // The longest undecided tail kept between blocks (see IncrementalExtractor).
  std::size_t max_held = kLoaderMaxHeld;
  // Matches of the address pattern longer than this are no addresses: they are skipped.
  std::size_t max_address = kMaxAddressLength;
  // The size of the blocks a text file is read in.
  std::size_t block_size = kLoaderBlockSize;
  // UTF-8 text files of at least this size are scanned in parallel pieces.
  std::uint64_t parallel_min_size = kPieceScanMinSize;
  // How they are cut and how many threads scan them (its stop, on_piece and max_address
  // are not used).
  PieceScanOptions pieces{};
  // Told, on the calling thread, how far the reading has come (a text file: bytes read of
  // its size; a PDF document: pages read of its pages): at most every
  // kLoadProgressInterval and once at its end, with done equal to total.
  LoadProgress progress{};
  // The bounds of reading a PDF document.
  PdfReadOptions pdf{};
  // Ends the reading early: the load then fails as cancelled (LoadResult::cancelled).
  std::stop_token stop{};
};

// What reading one file of addresses gave.
struct LoadResult {
  // The distinct addresses, each once, in the order first found; empty on failure.
  std::vector<std::string> addresses;
  // Why the file could not be read; empty when it was read.
  std::optional<std::string> error;
  // How many matches of the address pattern were skipped for being longer than any
  // address can be (LoadOptions::max_address): texts of address characters that run on,
  // which no one has as an address.
  std::uint64_t skipped = 0;
  // The reading was stopped (LoadOptions::stop) before its end; error then holds
  // ReadingCancelled's text.
  bool cancelled = false;
};

// Returns the distinct addresses found in the file at path, or the reason it could not be
// read (then with no addresses at all), and how many matches it skipped for their length.
// The file is opened by its native name, whatever bytes (or, on Windows, UTF-16 units) it
// holds. ".txt" and ".csv" files are read in blocks, so that memory grows with the
// distinct addresses, not with the file's size or its longest run: as UTF-16 or UTF-32 when they
// begin with that byte-order mark, else as UTF-8; ill-formed sequences are dropped. ".pdf"
// files are read page by page in a helper process, each page bounded in time and memory
// (see read_pdf_addresses). Any other extension (see file_extension) fails with
// "Unsupported file format: {extension}". Never throws.
LoadResult load_emails(const std::filesystem::path& path, const LoadOptions& options = {});

// Returns the console line of a failure to read the file at path: "Error reading file
// {path}: {error}", the path as path_text shows it, without a line end. Throws only
// std::bad_alloc.
[[nodiscard]] std::string load_error_line(const std::filesystem::path& path,
                                          const std::string& error);

// Returns the extension of path's last component: from its last "." on, lower-cased (A-Z
// only), as path_text shows it; empty when the name has no "." other than leading ones.
// Never fails.
std::string file_extension(const std::filesystem::path& path);

// Returns the distinct addresses in the text that `stream` gives until its end, read as a
// ".txt" file is by load_emails (by its byte-order mark, ill-formed sequences dropped, in
// blocks, matches longer than options.max_address skipped and counted), or the reason it
// could not be read (then with no addresses at all). The stream is read once and left
// open; of options, only max_held, max_address and block_size are used. Never throws.
LoadResult load_emails_from_stream(std::FILE* stream, const LoadOptions& options = {});

}  // namespace morvanta

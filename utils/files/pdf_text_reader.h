#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "utils/files/reading_cancelled.h"

namespace morvanta {

// The bounds of reading one PDF document. The PDF library's text layout takes time that
// grows with the square of the pieces of text drawn in one place, and a document of nested
// forms can keep it busy, and growing, for hours; these bounds end such a document while
// leaving real ones far below them (bench/extraction/pdf_import measures real-world-like
// documents: their slowest pages take at most a few tenths of a second, an A0 sheet of 1.3
// million characters about 1 s, and the reading's address space stays below 150 MB).
//
// The time one page's text may take, counted from the end of the previous page.
inline constexpr std::chrono::milliseconds kPdfPageTimeLimit{20'000};
// The time opening the document may take: a damaged file is scanned whole to rebuild its
// cross-reference table, at about 170 MB/s from the disk cache.
inline constexpr std::chrono::milliseconds kPdfOpenTimeLimit{60'000};
// The address space of the process that reads the document.
inline constexpr std::size_t kPdfMemoryLimit = std::size_t{1} << 30;

// Documents of at least this size are read by several helpers at once, each taking every
// n-th page; smaller ones take longer to open n times than to read once.
inline constexpr std::uint64_t kPdfSharedMinSize = std::uint64_t{1} << 20;
// The most helpers that read one document at once; each is bounded on its own.
inline constexpr unsigned kPdfMaxReaders = 4;

// How a PDF document is read. The defaults are the program's; tests shorten them.
struct PdfReadOptions {
  std::chrono::milliseconds page_time = kPdfPageTimeLimit;
  std::chrono::milliseconds open_time = kPdfOpenTimeLimit;
  std::size_t memory = kPdfMemoryLimit;
  // The helper program that extracts the text; empty: morvanta-pdftext where
  // helper_program_path finds it.
  std::filesystem::path helper{};
  // Documents of at least this size are read by several helpers (see kPdfSharedMinSize).
  std::uint64_t shared_min_size = kPdfSharedMinSize;
  // How many; 0 stands for one per core, at most kPdfMaxReaders.
  unsigned readers = 0;
};

// Reads the PDF document at path page by page in helper processes bounded by options (a
// large document in several at once, each bounded on its own, each taking every n-th page), and
// passes each address found on a page to on_address, in page order (an address cut by a
// page's end is not found). max_held bounds the text of one page kept in memory, and
// matches longer than max_address are skipped (see IncrementalExtractor); returns how many
// were. Throws std::runtime_error with the reason the document cannot be
// read: a page that takes longer than its time or needs more memory than the bound fails
// with its number ("Page 3 took longer than 20 s to read"), as does a page that cannot be
// had; a stop request throws ReadingCancelled. Addresses already passed on stay
// passed on. The helper gets path as its native name (on Windows through the wide command
// line), so that any name reaches it unchanged. `on_pages`, when given, is told how many
// pages have been read of how many: once the document is open, then after each page.
std::uint64_t read_pdf_addresses(
    const std::filesystem::path& path, const PdfReadOptions& options, std::size_t max_held,
    std::size_t max_address, const std::stop_token& stop,
    const std::function<void(std::string_view)>& on_address,
    const std::function<void(std::uint64_t read, std::uint64_t pages)>& on_pages = {});

}  // namespace morvanta

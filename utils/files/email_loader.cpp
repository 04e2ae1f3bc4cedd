#include "utils/files/email_loader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "utils/files/reading_cancelled.h"
#include "utils/text/address_set.h"
#include "utils/text/ascii.h"
#include "utils/text/errno_text.h"
#include "utils/text/incremental_extractor.h"
#include "utils/text/path_text.h"
#include "utils/text/text_decoder.h"

namespace morvanta {

namespace {

namespace fs = std::filesystem;

// Collects the addresses that a block gives and adds them to the set in batches, which
// lets the set fetch ahead what it needs.
class AddressBatch {
 public:
  explicit AddressBatch(AddressSet& set) : set_(set) {}

  void add(std::string_view address) {
    text_.append(address);
    lengths_.push_back(address.size());
    if (lengths_.size() == kBatchSize) flush();
  }

  void flush() {
    views_.clear();
    std::size_t offset = 0;
    for (std::size_t length : lengths_) {
      views_.emplace_back(text_.data() + offset, length);
      offset += length;
    }
    set_.insert_all(views_);
    text_.clear();
    lengths_.clear();
  }

 private:
  static constexpr std::size_t kBatchSize = 1024;
  AddressSet& set_;
  std::string text_;
  std::vector<std::size_t> lengths_;
  std::vector<std::string_view> views_;
};

// A failure to read the file, carrying the text that the console line shows.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading. Anything else is refused before it is opened: a pipe
// or a device could block the open or never end. The name goes to the system as it is:
// bytes on POSIX, UTF-16 on Windows, where the narrow fopen would take the ANSI code page.
File open_for_reading(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) throw ReadError(error.message());
  if (fs::is_directory(status)) throw ReadError(errno_text(EISDIR));
  if (!fs::is_regular_file(status)) throw ReadError("Not a regular file");
  errno = 0;
#ifdef _WIN32
  File file(::_wfopen(path.c_str(), L"rb"));
#else
  File file(std::fopen(path.c_str(), "rb"));
#endif
  if (!file) throw ReadError(errno_text(errno));
  return file;
}

// Reads up to size bytes; returns how many, 0 at the end; throws ReadError on a read
// error (a folder, for one, opens but cannot be read).
std::size_t read_block(std::FILE* file, char* buffer, std::size_t size) {
  errno = 0;
  const std::size_t n = std::fread(buffer, 1, size, file);
  if (n == 0 && std::ferror(file)) throw ReadError(errno_text(errno));
  return n;
}

void seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  const int rc = _fseeki64(file, static_cast<long long>(offset), SEEK_SET);
#else
  const int rc = fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (rc != 0) throw ReadError(errno_text(errno));
}

// Passes the progress of a reading on, at most every kLoadProgressInterval and at its end.
class ProgressThrottle {
 public:
  ProgressThrottle(const LoadProgress& progress, std::uint64_t total)
      : progress_(progress), total_(total) {}

  void report(std::uint64_t done) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kLoadProgressInterval) return;
    last_ = now;
    progress_(std::min(done, total_), total_);
  }

  void finish() {
    if (progress_) progress_(total_, total_);
  }

 private:
  const LoadProgress& progress_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_{};
};

// Scans a UTF-8 file of the given size in parallel pieces, each thread reading through its
// own handle.
LoadResult load_in_pieces(const fs::path& path, std::uint64_t size, const LoadOptions& options,
                          ProgressThrottle& progress) {
  PieceScanOptions pieces = options.pieces;
  pieces.max_address = options.max_address;
  pieces.stop = options.stop;
  pieces.on_piece = [&progress](std::uint64_t done) { progress.report(done); };
  const OpenReadAt open = [&path]() -> ReadAt {
    auto file = std::make_shared<File>(open_for_reading(path));
    // Whole pieces go straight into the caller's buffer.
    std::setvbuf(file->get(), nullptr, _IONBF, 0);
    return [file](std::uint64_t offset, char* buffer, std::size_t length) {
      seek_to(file->get(), offset);
      return read_block(file->get(), buffer, length);
    };
  };
  LoadResult result;
  const PieceScanResult scan = scan_in_pieces(size, open, pieces, result.addresses);
  if (scan.outcome == PieceScanOutcome::kStopped) throw ReadingCancelled();
  result.skipped = scan.skipped;
  return result;
}

// Reads the first bytes of a file, as many as a byte-order mark may take, or all of a
// shorter file.
std::string read_start(std::FILE* file) {
  std::string start(kByteOrderMarkMaxSize, '\0');
  std::size_t n = 0;
  while (n < start.size()) {
    const std::size_t got = read_block(file, start.data() + n, start.size() - n);
    if (got == 0) break;
    n += got;
  }
  start.resize(n);
  return start;
}

// Reads a text in blocks, in the encoding its byte-order mark names (UTF-8 without one),
// after the first bytes `start` that were read to find the mark: the decoder carries a
// character cut by a block's end to the next block, and the extractor the tail that may
// still become an address, so the result is that of reading the whole text at once.
// `read` fills a block and returns its size, 0 at the end; `after_block` is told the bytes
// read so far.
template <typename Read, typename AfterBlock>
LoadResult load_blocks(const std::string& start, const LoadOptions& options, Read&& read,
                       AfterBlock&& after_block) {
  const ByteOrderMark mark = detect_byte_order_mark(start);
  TextDecoder decoder(mark.encoding);
  IncrementalExtractor extractor(options.max_held, options.max_address);
  AddressSet found;
  AddressBatch batch(found);
  const auto add = [&batch](std::string_view address) { batch.add(address); };
  // The mark is no part of the text; the bytes read after it are.
  extractor.feed(decoder.decode(std::string_view(start).substr(mark.size)), add);
  std::uint64_t done = start.size();
  std::string buffer(std::max<std::size_t>(options.block_size, 1), '\0');
  while (true) {
    if (options.stop.stop_requested()) throw ReadingCancelled();
    const std::size_t n = read(buffer.data(), buffer.size());
    if (n == 0) break;
    done += n;
    extractor.feed(decoder.decode(std::string_view(buffer.data(), n)), add);
    after_block(done);
  }
  decoder.finish();  // a character cut short by the end of the text is dropped
  extractor.finish(add);
  batch.flush();
  LoadResult result;
  result.addresses = found.take();
  result.skipped = extractor.skipped();
  return result;
}

// Reads a text or CSV file: a large UTF-8 one in parallel pieces, any other in blocks.
LoadResult load_text_file(const fs::path& path, const LoadOptions& options) {
  File file = open_for_reading(path);
  const std::string start = read_start(file.get());
  const ByteOrderMark mark = detect_byte_order_mark(start);
  std::error_code size_error;
  const std::uint64_t size = fs::file_size(path, size_error);
  ProgressThrottle progress(options.progress, size_error ? 0 : size);
  LoadResult result;
  bool read = false;
  if (!size_error && mark.encoding == TextEncoding::kUtf8 && size >= options.parallel_min_size) {
    try {
      result = load_in_pieces(path, size, options, progress);
      read = true;
    } catch (const std::bad_alloc&) {
      // Under a limit on the address space (ulimit -v, prlimit --as) the threads' stacks and
      // buffers can take what is left: one pass, with the threads gone, needs little beside
      // the addresses. When those are what does not fit, it fails the same way.
    }
  }
  if (!read) {
    result = load_blocks(
        start, options,
        [&file](char* buffer, std::size_t length) {
          return read_block(file.get(), buffer, length);
        },
        [&progress](std::uint64_t done) { progress.report(done); });
  }
  progress.finish();
  return result;
}

// Reads a PDF document page by page in the helper process that bounds its time and memory.
LoadResult load_pdf_file(const fs::path& path, const LoadOptions& options) {
  // Tell a missing or unreadable file by its own reason before the helper sees it.
  {
    File file = open_for_reading(path);
    char probe;
    read_block(file.get(), &probe, 1);
  }
  AddressSet found;
  AddressBatch batch(found);
  // Pages read of the document's pages, known once it is open.
  std::optional<ProgressThrottle> progress;
  LoadResult result;
  result.skipped = read_pdf_addresses(
      path, options.pdf, options.max_held, options.max_address, options.stop,
      [&batch](std::string_view address) { batch.add(address); },
      [&](std::uint64_t read, std::uint64_t pages) {
        if (!progress) progress.emplace(options.progress, pages);
        progress->report(read);
      });
  batch.flush();
  if (progress) progress->finish();
  result.addresses = found.take();
  return result;
}

// Returns what read() gives, or the failure it throws as a result: its reason as the error,
// a cancellation marked as one, and no addresses with either.
template <typename Read>
LoadResult reported(Read&& read) {
  LoadResult result;
  try {
    result = read();
  } catch (const ReadingCancelled& cancelled) {
    result.error = cancelled.what();
    result.cancelled = true;
  } catch (const std::bad_alloc&) {
    result.error = "Not enough memory";
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  if (result.error) result.addresses.clear();
  return result;
}

}  // namespace

std::string file_extension(const fs::path& path) {
  // The native name, so that a Windows name outside the ANSI code page is not converted.
  const fs::path::string_type name = path.filename().native();
  const std::size_t first = name.find_first_not_of('.');
  if (first == fs::path::string_type::npos) return {};
  const std::size_t dot = name.rfind('.');
  if (dot == fs::path::string_type::npos || dot < first) return {};
  fs::path::string_type extension = name.substr(dot);
  for (auto& c : extension) c = ascii::to_lower(c);
  return path_text(extension);
}

LoadResult load_emails(const fs::path& path, const LoadOptions& options) {
  return reported([&] {
    LoadResult result;
    const std::string extension = file_extension(path);
    if (extension == ".txt" || extension == ".csv")
      result = load_text_file(path, options);
    else if (extension == ".pdf")
      result = load_pdf_file(path, options);
    else
      result.error = "Unsupported file format: " + extension;
    return result;
  });
}

std::string load_error_line(const fs::path& path, const std::string& error) {
  return "Error reading file " + path_text(path) + ": " + error;
}

LoadResult load_emails_from_stream(std::FILE* stream, const LoadOptions& options) {
  return reported([&] {
    // The text of a file import, decoded by its byte-order mark and read in the same blocks
    // through the same extractor.
    LoadOptions settled;
    settled.max_held = options.max_held;
    settled.max_address = options.max_address;
    settled.block_size = options.block_size;
    return load_blocks(
        read_start(stream), settled,
        [stream](char* buffer, std::size_t length) { return read_block(stream, buffer, length); },
        [](std::uint64_t) {});
  });
}

}  // namespace morvanta

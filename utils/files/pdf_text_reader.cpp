#include "utils/files/pdf_text_reader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include "utils/files/helper_process.h"
#include "utils/files/pdf_frame_parser.h"
#include "utils/files/pdf_text_protocol.h"
#include "utils/files/reading_cancelled.h"
#include "utils/files/resource_path.h"
#include "utils/text/incremental_extractor.h"
#include "utils/text/path_text.h"

namespace morvanta {

namespace {

namespace protocol = pdf_text_protocol;
using Clock = HelperProcess::Clock;
using Frame = protocol::Frame;

// Processor seconds the helper may use beyond a wall-clock bound before the system ends it:
// the owner's deadline comes first; this limit ends a helper whose owner is gone.
constexpr std::int64_t kProcessorGraceSeconds = 1;
// The bytes read from the helper's output at once.
constexpr std::size_t kReadChunk = std::size_t{1} << 16;

class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns a duration as seconds for a message: "20", "0.25".
std::string seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto fraction = ms % 1000; fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::string megabytes_text(std::size_t bytes) { return std::to_string(bytes >> 20); }

// Returns an argument of ASCII characters, such as a number, in the system's form.
HelperProcess::Argument native_argument(const std::string& ascii) {
  return HelperProcess::Argument(ascii.begin(), ascii.end());
}

std::string processor_seconds(std::chrono::milliseconds duration) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
  return std::to_string(seconds + kProcessorGraceSeconds);
}

// What the reader is at, for the messages: opening the document (page 0) or a page.
struct Stage {
  std::size_t page = 0;

  [[nodiscard]] std::string too_slow(const PdfReadOptions& options) const {
    if (page == 0)
      return "Opening the PDF document took longer than " + seconds_text(options.open_time) + " s";
    return "Page " + std::to_string(page) + " took longer than " + seconds_text(options.page_time) +
           " s to read";
  }
  [[nodiscard]] std::string too_large(const PdfReadOptions& options) const {
    if (page == 0)
      return "Opening the PDF document needs more than " + megabytes_text(options.memory) +
             " MB of memory";
    return "Page " + std::to_string(page) + " needs more than " + megabytes_text(options.memory) +
           " MB of memory to read";
  }
  [[nodiscard]] std::string where() const {
    return page == 0 ? "while opening the document" : "on page " + std::to_string(page);
  }
};

bool ran_out_of_memory(const HelperProcess::Ending& ending, const std::string& diagnostics) {
  if (!ending.signalled && ending.code == protocol::kExitOutOfMemory) return true;
  for (const char* mark : protocol::kOutOfMemoryMarks)
    if (diagnostics.find(mark) != std::string::npos) return true;
  return false;
}

bool ran_out_of_time(const HelperProcess::Ending& ending) {
#ifdef SIGXCPU
  return ending.signalled && ending.code == SIGXCPU;
#else
  (void)ending;
  return false;
#endif
}

// Reads the helper's frames one after the other: the pipe's bytes go to the pure
// FrameAssembler, which judges them.
class FrameReader {
 public:
  FrameReader(HelperProcess& process, const std::stop_token& stop)
      : process_(process), stop_(stop) {}

  enum class Status { kFrame, kEnd, kDeadline, kStopped };
  struct Result {
    Status status;
    Frame kind{};
    std::string_view payload{};  // valid until the next call
  };

  // Returns the next frame, or why there is none before deadline. Throws PdfError on output
  // that breaks the protocol.
  Result next(Clock::time_point deadline) {
    for (;;) {
      const protocol::ParsedFrame frame = frames_.next();
      switch (frame.status) {
        case protocol::FrameStatus::kFrame:
          return {Status::kFrame, frame.kind, frame.payload};
        case protocol::FrameStatus::kMalformed:
          throw PdfError("The PDF reader sent output that cannot be read");
        case protocol::FrameStatus::kIncomplete:
          break;
      }
      const std::span<char> room = frames_.room(kReadChunk);
      const HelperProcess::ReadResult read =
          process_.read(room.data(), room.size(), deadline, stop_);
      frames_.received(read.size);
      switch (read.status) {
        case HelperProcess::ReadStatus::kData:
          break;
        case HelperProcess::ReadStatus::kEnd:
          return {Status::kEnd};
        case HelperProcess::ReadStatus::kDeadline:
          return {Status::kDeadline};
        case HelperProcess::ReadStatus::kStopped:
          return {Status::kStopped};
      }
    }
  }

 private:
  HelperProcess& process_;
  const std::stop_token& stop_;
  protocol::FrameAssembler frames_;
};

class DocumentReader {
 public:
  DocumentReader(HelperProcess& process, const PdfReadOptions& options, const std::stop_token& stop)
      : process_(process), options_(options), frames_(process, stop) {}

  // Returns the next frame of the current stage; throws PdfError with the reason when there
  // is none.
  FrameReader::Result expect_frame(Clock::time_point deadline) {
    const FrameReader::Result result = frames_.next(deadline);
    switch (result.status) {
      case FrameReader::Status::kFrame:
        return result;
      case FrameReader::Status::kDeadline:
        process_.kill();
        throw PdfError(stage_.too_slow(options_));
      case FrameReader::Status::kStopped:
        process_.kill();
        throw ReadingCancelled();
      case FrameReader::Status::kEnd:
        break;
    }
    // The output ended early: the helper failed. Say why, as far as its end tells.
    const HelperProcess::Ending ending = process_.finish(deadline);
    if (ran_out_of_memory(ending, process_.diagnostics()))
      throw PdfError(stage_.too_large(options_));
    if (ran_out_of_time(ending)) throw PdfError(stage_.too_slow(options_));
    if (ending.killed) throw PdfError(stage_.too_slow(options_));
    throw PdfError("The PDF reader stopped " + stage_.where() + " with " +
                   (ending.signalled ? "signal " : "exit status ") + std::to_string(ending.code));
  }

  // Returns the document's page count once the helper has opened it; throws PdfError when
  // it cannot.
  std::uint64_t open() {
    const FrameReader::Result opened = expect_frame(Clock::now() + options_.open_time);
    if (opened.kind == Frame::kNotReadable) throw PdfError("Not a readable PDF document");
    if (opened.kind == Frame::kLocked)
      throw PdfError("The PDF document is protected by a password");
    const std::optional<std::uint64_t> pages = protocol::parse_page_count(opened.payload);
    if (opened.kind != Frame::kOpened || !pages) protocol_error();
    return *pages;
  }

  // Reads the next page the helper sends, page number `page` of the document, through
  // extractor.
  void read_page(std::uint64_t page, IncrementalExtractor& extractor,
                 const std::function<void(std::string_view)>& on_address) {
    stage_.page = static_cast<std::size_t>(page);
    read_page(Clock::now() + options_.page_time, extractor, on_address);
  }

  // Takes the helper's last frame, after its last page.
  void finish() {
    stage_.page = 0;
    if (expect_frame(Clock::now() + options_.page_time).kind != Frame::kDone) protocol_error();
  }

  [[noreturn]] static void protocol_error() {
    throw PdfError("The PDF reader sent output that cannot be read");
  }

 private:
  // A page's text goes through the extractor as it arrives; the page's end ends its text.
  void read_page(Clock::time_point deadline, IncrementalExtractor& extractor,
                 const std::function<void(std::string_view)>& on_address) {
    for (;;) {
      const FrameReader::Result frame = expect_frame(deadline);
      switch (frame.kind) {
        case Frame::kText:
          extractor.feed(frame.payload, on_address);
          break;
        case Frame::kPageEnd:
          extractor.finish(on_address);
          return;
        case Frame::kPageMissing:
          throw PdfError("Cannot read the text of page " + std::to_string(stage_.page));
        default:
          protocol_error();
      }
    }
  }

  HelperProcess& process_;
  const PdfReadOptions& options_;
  FrameReader frames_;
  Stage stage_;
};

}  // namespace

std::uint64_t read_pdf_addresses(
    const std::filesystem::path& path, const PdfReadOptions& options, std::size_t max_held,
    std::size_t max_address, const std::stop_token& stop,
    const std::function<void(std::string_view)>& on_address,
    const std::function<void(std::uint64_t read, std::uint64_t pages)>& on_pages) {
  const std::filesystem::path helper =
      options.helper.empty() ? helper_program_path(protocol::kProgramName) : options.helper;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(helper, ec))
    throw PdfError("The PDF reader " + path_text(helper) + " is missing");
  unsigned readers = 1;
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  if (!size_error && size >= options.shared_min_size) {
    readers = options.readers;
    if (readers == 0) readers = std::clamp(std::thread::hardware_concurrency(), 1u, kPdfMaxReaders);
  }
  std::vector<std::unique_ptr<HelperProcess>> processes;
  std::vector<std::unique_ptr<DocumentReader>> documents;
  for (unsigned k = 0; k < readers; ++k) {
    std::vector<HelperProcess::Argument> arguments = {
        native_argument(std::to_string(options.memory)),
        native_argument(processor_seconds(options.open_time)),
        native_argument(processor_seconds(options.page_time))};
    if (readers > 1) {
      arguments.push_back(native_argument(std::to_string(k)));
      arguments.push_back(native_argument(std::to_string(readers)));
    }
    arguments.push_back(path.native());
    try {
      processes.push_back(std::make_unique<HelperProcess>(helper, arguments, options.memory));
    } catch (const std::system_error& error) {
      throw PdfError("Cannot start the PDF reader " + path_text(helper) + ": " +
                     error.code().message());
    }
    documents.push_back(std::make_unique<DocumentReader>(*processes.back(), options, stop));
  }
  // Every helper opens the document; page n comes from helper (n - 1) mod readers, so that
  // taking the pages in turn gives them in document order while the others work ahead.
  const std::uint64_t pages = documents.front()->open();
  for (std::size_t k = 1; k < documents.size(); ++k)
    if (documents[k]->open() != pages) DocumentReader::protocol_error();
  if (on_pages) on_pages(0, pages);
  // Each page is a text of its own: finish ends one and starts the next.
  IncrementalExtractor extractor(max_held, max_address);
  for (std::uint64_t page = 1; page <= pages; ++page) {
    documents[(page - 1) % readers]->read_page(page, extractor, on_address);
    if (on_pages) on_pages(page, pages);
  }
  for (auto& document : documents) document->finish();
  for (auto& process : processes) process->finish(Clock::now() + options.page_time);
  return extractor.skipped();
}

}  // namespace morvanta

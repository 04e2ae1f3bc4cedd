// morvanta-pdftext: writes the text of a PDF document, page by page, for the loader, which
// runs it as a process of its own. The PDF library can neither be interrupted nor bounded
// in memory from inside a process: a document that makes it work for hours or take
// gigabytes must end here, in a process the loader can kill, not in the program that reads
// the file. The frames it writes and its arguments are described in
// utils/files/pdf_text_protocol.h.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "utils/files/pdf_text_protocol.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shellapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace morvanta {

namespace {

using pdf_text_protocol::Frame;

// Returns the whole decimal number in text, or false when text is no such number.
bool parse_number(const char* text, std::uint64_t& value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// Writes all of data on standard output. A reader that has gone away ends the program: no
// one is left to read the rest.
void write_all(const char* data, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    const int n = ::_write(1, data, static_cast<unsigned>(size < (1u << 30) ? size : 1u << 30));
#else
    const ssize_t n = ::write(1, data, size);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(1);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_frame(Frame kind, std::string_view payload = {}) {
  const auto header =
      pdf_text_protocol::frame_header(kind, static_cast<std::uint32_t>(payload.size()));
  write_all(header.data(), header.size());
  write_all(payload.data(), payload.size());
}

// Closes every descriptor the program inherited beyond the standard three, so that it
// holds none of its parent's files or sockets open.
void close_inherited_descriptors() {
#ifdef __linux__
  ::close_range(3, ~0U, 0);  // nothing to do where the kernel lacks it
#endif
}

// Bounds the address space of this process: an allocation beyond it fails.
void limit_memory(std::uint64_t bytes) {
#ifdef _WIN32
  (void)bytes;  // the job object that the loader puts this process in holds the limit
#else
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// Lets this process use at most `seconds` more processor time; beyond it the system ends
// it. Stands even when the loader that started it is gone.
void limit_processor_time_from_now(std::uint64_t seconds) {
#ifdef _WIN32
  (void)seconds;  // the loader's deadline ends the process, and the job ends with the loader
#else
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return;
  // Whole seconds used so far, rounded up: the limit counts whole seconds.
  const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
  rlimit limit{};
  if (::getrlimit(RLIMIT_CPU, &limit) != 0) return;
  rlim_t wanted = used + static_cast<rlim_t>(seconds);
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_CPU, &limit);
#endif
}

void discard_poppler_message(const std::string&, void*) {}

// Returns the file argument (the last) as the PDF library takes file names: on POSIX the
// bytes that argv holds; on Windows, where the library turns UTF-8 into UTF-16 to open the
// file, the UTF-8 of the wide command line, since the narrow argv holds the ANSI code page.
// Returns an empty name when it cannot be had.
std::string file_argument(int argc, char** argv) {
#ifdef _WIN32
  (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string name;
  if (wide != nullptr && count == argc) {
    const wchar_t* file = wide[count - 1];
    const int size = static_cast<int>(std::wcslen(file));
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, file, size, nullptr, 0,
                                        nullptr, nullptr);
    if (n > 0) {
      name.resize(static_cast<std::size_t>(n));
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, file, size, name.data(), n, nullptr,
                            nullptr);
    }
  }
  ::LocalFree(wide);
  return name;
#else
  return argv[argc - 1];
#endif
}

int write_document(const std::string& path, std::uint64_t page_seconds, std::uint64_t first,
                   std::uint64_t stride) {
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document) {
    write_frame(Frame::kNotReadable);
    return 0;
  }
  // A locked document has no page tree: nothing else may be asked of it.
  if (document->is_locked()) {
    write_frame(Frame::kLocked);
    return 0;
  }
  const int pages = document->pages();
  const std::uint64_t count = pages > 0 ? static_cast<std::uint64_t>(pages) : 0;
  write_frame(Frame::kOpened,
              std::string_view(reinterpret_cast<const char*>(&count), sizeof count));
  for (std::uint64_t index = first; index < count; index += stride) {
    limit_processor_time_from_now(page_seconds);
    std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(index)));
    if (!page) {
      write_frame(Frame::kPageMissing);
      return 0;
    }
    const poppler::byte_array text = page->text().to_utf8();
    const std::string_view all(text.data(), text.size());
    for (std::size_t at = 0; at < all.size(); at += pdf_text_protocol::kMaxPayload)
      write_frame(Frame::kText, all.substr(at, pdf_text_protocol::kMaxPayload));
    write_frame(Frame::kPageEnd);
  }
  write_frame(Frame::kDone);
  return 0;
}

}  // namespace

}  // namespace morvanta

int main(int argc, char** argv) {
  using namespace morvanta;
  std::uint64_t memory_bytes = 0;
  std::uint64_t open_seconds = 0;
  std::uint64_t page_seconds = 0;
  std::uint64_t first = 0;
  std::uint64_t stride = 1;
  const bool pages_given = argc == 7;
  if ((argc != 5 && !pages_given) || !parse_number(argv[1], memory_bytes) ||
      !parse_number(argv[2], open_seconds) || !parse_number(argv[3], page_seconds) ||
      (pages_given &&
       (!parse_number(argv[4], first) || !parse_number(argv[5], stride) || stride == 0))) {
    std::fputs(
        "usage: morvanta-pdftext MEMORY_BYTES OPEN_CPU_SECONDS PAGE_CPU_SECONDS [FIRST STRIDE] "
        "FILE\n",
        stderr);
    return pdf_text_protocol::kExitUsage;
  }
#ifdef _WIN32
  ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
  close_inherited_descriptors();
  limit_memory(memory_bytes);
  limit_processor_time_from_now(open_seconds);
  poppler::set_debug_error_function(discard_poppler_message, nullptr);
  try {
    return write_document(file_argument(argc, argv), page_seconds, first, stride);
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory\n", stderr);
    return pdf_text_protocol::kExitOutOfMemory;
  }
}

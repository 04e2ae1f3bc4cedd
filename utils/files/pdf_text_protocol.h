#pragma once

// What morvanta-pdftext, the helper program that extracts the text of a PDF document, and
// the loader that starts it say to each other. The helper takes
//
//   morvanta-pdftext MEMORY_BYTES OPEN_CPU_SECONDS PAGE_CPU_SECONDS [FIRST STRIDE] FILE
//
// FILE is the document's native name: its bytes on POSIX, UTF-16 on Windows (the helper
// reads it from the wide command line). With FIRST and STRIDE it sends only the pages
// whose index from 0 is FIRST, FIRST + STRIDE, FIRST + 2 STRIDE..., so that several
// helpers can share a document; kOpened still gives the document's page count.
//
// limits its own address space and processor time to those values (the processor time anew
// before each page), and writes frames on its standard output: a one-byte kind, the
// payload's size as four bytes in the machine's order, then the payload. Its standard error
// carries nothing but the C library's and the PDF library's last words when it fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvanta {

namespace pdf_text_protocol {

// The name of the helper program, without the system's suffix for programs.
inline constexpr const char* kProgramName = "morvanta-pdftext";

enum class Frame : char {
  kOpened = 'O',       // the document is open; payload: its page count, a std::uint64_t
  kNotReadable = 'N',  // the file is no PDF document that can be opened; the last frame
  kLocked = 'L',       // the document needs a password; the last frame
  kText = 'T',         // a piece of the current page's text, UTF-8
  kPageEnd = 'E',      // the current page's text is complete; the next page follows
  kPageMissing = 'M',  // the current page cannot be had; the last frame
  kDone = 'D',         // every page was sent; the last frame
};

inline constexpr std::size_t kHeaderSize = 1 + sizeof(std::uint32_t);
// The largest payload a frame carries; longer texts come in several kText frames.
inline constexpr std::size_t kMaxPayload = std::size_t{1} << 16;

// Returns the header of a frame of the given kind whose payload has `size` bytes.
[[nodiscard]] inline std::array<char, kHeaderSize> frame_header(Frame kind,
                                                                std::uint32_t size) noexcept {
  std::array<char, kHeaderSize> header{};
  header[0] = static_cast<char>(kind);
  std::memcpy(header.data() + 1, &size, sizeof size);
  return header;
}

// Exit statuses of the helper besides 0.
inline constexpr int kExitUsage = 2;         // wrong arguments
inline constexpr int kExitOutOfMemory = 86;  // an allocation failed under the memory limit

// Standard error holds one of these when an allocation failed: the helper's own line, the
// PDF library's, or the C++ runtime's for an exception that could not be caught.
inline constexpr const char* kOutOfMemoryMarks[] = {"Out of memory", "bad_alloc"};

}  // namespace pdf_text_protocol

}  // namespace morvanta

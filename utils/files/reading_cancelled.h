#pragma once

#include <exception>

namespace morvanta {

// Thrown by the readers of a file (the loader's text and piece readers, read_pdf_addresses)
// when the reading's stop was requested: the reading was abandoned, and what it found so
// far is no result. load_emails reports it as LoadResult::cancelled.
class ReadingCancelled : public std::exception {
 public:
  // Returns the text a cancelled reading gives as its error.
  [[nodiscard]] const char* what() const noexcept override { return "Reading was cancelled"; }
};

}  // namespace morvanta

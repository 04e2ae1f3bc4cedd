/*
 * Finds addresses by running the shared pattern through PCRE2's JIT. The constructor compiles the
 * pattern and allocates one block of match data; spans() and matches() then walk a text through
 * for_each_match and differ only in what they collect. Each search overwrites that block, so one
 * object must not be used by two threads at once.
 */
#include "pcre2_reference.h"

#include <stdexcept>

#include "utils/text/address_pattern.h"

// Must come before the include: it makes the generic pcre2_ names mean the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace morvanta {

struct Pcre2Reference::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_data* match_data = nullptr;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Both calls accept null, so a constructor that throws halfway still frees what it had made.
  ~Impl() {
    pcre2_match_data_free(match_data);
    pcre2_code_free(code);
  }
};

namespace {

std::string pcre2_error_text(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return std::string(reinterpret_cast<const char*>(buffer));
}

}  // namespace

Pcre2Reference::Pcre2Reference() : impl_(std::make_unique<Impl>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(address_pattern::kPcre2Pattern.data()),
                              address_pattern::kPcre2Pattern.size(), 0, &error, &offset, nullptr);
  if (impl_->code == nullptr) throw std::runtime_error("pcre2_compile: " + pcre2_error_text(error));
  const int jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
  impl_->match_data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (jit != 0 || impl_->match_data == nullptr)
    throw std::runtime_error("pcre2_jit_compile: " + pcre2_error_text(jit));
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Pcre2Reference::~Pcre2Reference() = default;

namespace {

// Calls on_match(begin, end) for each successive match of code in text.
template <typename OnMatch>
void for_each_match(pcre2_code* code, pcre2_match_data* match_data, std::string_view text,
                    OnMatch&& on_match) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE start = 0;
  // Start may equal the size after a match at the very end; that last search finds nothing and
  // ends the loop.
  while (start <= text.size()) {
    const int rc = pcre2_jit_match(code, subject, text.size(), start, 0, match_data, nullptr);
    // PCRE2_ERROR_NOMATCH is negative too, so it is tested before the real errors.
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) throw std::runtime_error("pcre2_jit_match: " + pcre2_error_text(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data);
    on_match(ovector[0], ovector[1]);
    // The pattern cannot match the empty string, so the next search starts at the end.
    start = ovector[1];
  }
}

}  // namespace

std::vector<AddressSpan> Pcre2Reference::spans(std::string_view text) {
  std::vector<AddressSpan> found;
  for_each_match(impl_->code, impl_->match_data, text, [&](std::size_t begin, std::size_t end) {
    found.push_back({begin, end});
  });
  return found;
}

std::vector<std::string> Pcre2Reference::matches(std::string_view text) {
  std::vector<std::string> found;
  for_each_match(impl_->code, impl_->match_data, text, [&](std::size_t begin, std::size_t end) {
    // Copies the bytes, so the results outlive the text.
    found.emplace_back(text.data() + begin, end - begin);
  });
  return found;
}

}  // namespace morvanta

// Compares the address extractor with PCRE2 on arbitrary input, and the incremental
// extractor (fed in pieces, with a small holding limit) with the extractor.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pcre2_reference.h"
#include "utils/email_extractor.h"
#include "utils/incremental_extractor.h"

namespace {

[[noreturn]] void report(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s on a text of %zu bytes\n", what, text.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Pcre2Reference pcre2;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<AddressSpan> expected;
  try {
    expected = pcre2.spans(text);
  } catch (const std::runtime_error&) {
    return 0;  // PCRE2 hit one of its limits: no verdict to compare with
  }
  if (scan_addresses(text, true).matches != expected) report("extractor differs from PCRE2", text);

  // Piece sizes and the holding limit come from the input itself, so that the fuzzer
  // steers them too.
  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
  const std::size_t max_held = size == 0 ? 0 : data[0] % 24;
  IncrementalExtractor incremental(
      [&](std::uint64_t begin, std::uint64_t end) {
        if (begin > end || end > text.size()) report("reread outside the text", text);
        return text.substr(begin, end - begin);
      },
      max_held);
  std::vector<std::string> pieced;
  for (std::size_t pos = 0; pos < size;) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>((seed >> 16) % 17, size - pos);
    for (std::string& email : incremental.feed(std::string_view(text).substr(pos, n)))
      pieced.push_back(std::move(email));
    if (incremental.held() > max_held) report("incremental extractor held too much", text);
    pos += n;
  }
  for (std::string& email : incremental.finish()) pieced.push_back(std::move(email));
  if (pieced != extract_emails_from_text(text)) report("incremental extractor differs", text);
  return 0;
}

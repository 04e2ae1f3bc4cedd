// Compares the address extractor with PCRE2 on arbitrary input, and the incremental
// extractor (fed in pieces, with a small holding limit and a small bound on the length of
// an address) with PCRE2's matches, the longer ones skipped and counted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pcre2_reference.h"
#include "utils/text/email_extractor.h"
#include "utils/text/incremental_extractor.h"

using namespace morvanta;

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

  // Piece sizes and the two bounds come from the input itself, so that the fuzzer steers
  // them too: 63 for the bound on an address stands for the program's own.
  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
  const std::size_t max_held = size == 0 ? 0 : data[0] % 24;
  const std::size_t bound = size < 2 ? 0 : data[1] % 64;
  const std::size_t max_address = bound == 63 ? kMaxAddressLength : bound;
  std::vector<std::string> kept;
  std::uint64_t skipped = 0;
  for (const AddressSpan& span : expected) {
    if (span.end - span.begin > max_address)
      ++skipped;
    else
      kept.push_back(text.substr(span.begin, span.end - span.begin));
  }

  IncrementalExtractor incremental(max_held, max_address);
  std::vector<std::string> pieced;
  for (std::size_t pos = 0; pos < size;) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>((seed >> 16) % 17, size - pos);
    for (std::string& email : incremental.feed(std::string_view(text).substr(pos, n)))
      pieced.push_back(std::move(email));
    if (incremental.held() > max_held + 2 * max_address)
      report("incremental extractor held too much", text);
    pos += n;
  }
  for (std::string& email : incremental.finish()) pieced.push_back(std::move(email));
  if (pieced != kept) report("incremental extractor differs from PCRE2", text);
  if (incremental.skipped() != skipped) report("incremental extractor skipped otherwise", text);
  return 0;
}

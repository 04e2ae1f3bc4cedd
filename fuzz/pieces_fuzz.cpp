// Checks the parallel piece scan on arbitrary bytes: the distinct addresses in first-found
// order are those of one pass over the whole filtered text, and the matches it skips for
// their length those of that pass, whatever the piece size, the overhang, the number of
// threads and the bound on an address (all four steered by the input).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "utils/text/email_extractor.h"
#include "utils/text/piece_scanner.h"
#include "utils/text/utf8.h"

using namespace morvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  PieceScanOptions options;
  options.piece_size = 1 + data[0] % 32;
  options.max_overhang = data[1] % 64;
  options.threads = 1 + data[2] % 3;
  options.max_address = data[3] % 64 == 63 ? kMaxAddressLength : data[3] % 64;
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

  std::vector<std::string> expected;
  std::uint64_t skipped = 0;
  std::unordered_set<std::string> seen;
  for (std::string& email : extract_emails_from_text(drop_ill_formed_utf8(text))) {
    if (email.size() > options.max_address)
      ++skipped;
    else if (seen.insert(email).second)
      expected.push_back(std::move(email));
  }

  const OpenReadAt open = [&text]() -> ReadAt {
    return [&text](std::uint64_t offset, char* buffer, std::size_t length) {
      if (offset >= text.size()) return std::size_t{0};
      const std::size_t n = std::min(length, text.size() - static_cast<std::size_t>(offset));
      std::copy_n(text.data() + offset, n, buffer);
      return n;
    };
  };
  std::vector<std::string> found;
  const PieceScanResult scan = scan_in_pieces(text.size(), open, options, found);
  if (scan.outcome != PieceScanOutcome::kDone) std::abort();
  if (found != expected) {
    std::fprintf(stderr, "pieces differ from one pass\n");
    std::abort();
  }
  if (scan.skipped != skipped) {
    std::fprintf(stderr, "pieces skipped otherwise than one pass\n");
    std::abort();
  }
  return 0;
}

// Checks the UTF-8 filter on arbitrary input: pieces give what the whole gives, the output
// is well-formed (filtering it again changes nothing), and the input is called well-formed
// exactly when the filter leaves it unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/text/utf8.h"

using namespace morvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string whole = drop_ill_formed_utf8(input);
  if (drop_ill_formed_utf8(whole) != whole) std::abort();
  if (is_well_formed_utf8(input) != (whole == input)) {
    std::fprintf(stderr, "well-formedness differs from the filter\n");
    std::abort();
  }

  Utf8Filter filter;
  std::string pieced;
  std::uint32_t seed = size == 0 ? 1 : data[0];
  for (std::size_t pos = 0; pos < size;) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>((seed >> 16) % 7, size - pos);
    pieced += filter.filter(std::string_view(input).substr(pos, n));
    if (filter.held() > 3) std::abort();
    pos += n;
  }
  filter.finish();
  if (pieced != whole) {
    std::fprintf(stderr, "pieces differ from the whole\n");
    std::abort();
  }
  return 0;
}

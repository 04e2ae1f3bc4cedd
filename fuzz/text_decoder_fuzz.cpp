// Checks the text decoder on arbitrary octets in each encoding: pieces give what the whole
// gives, and so does a new decoder started where held() says; what it holds back is less
// than a code unit and a high surrogate; its output is well-formed UTF-8 within the growth
// its encoding allows; and decoding the output encoded again gives the output, which is the
// input itself when no octet was dropped.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "unicode_text.h"
#include "utils/text/text_decoder.h"
#include "utils/text/utf8.h"

using namespace morvanta;

namespace {

[[noreturn]] void report(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::string decode_whole(TextEncoding encoding, std::string_view input) {
  TextDecoder decoder(encoding);
  std::string out = decoder.decode(input);
  decoder.finish();
  return out;
}

constexpr TextEncoding kEncodings[] = {TextEncoding::kUtf8, TextEncoding::kUtf16Le,
                                       TextEncoding::kUtf16Be, TextEncoding::kUtf32Le,
                                       TextEncoding::kUtf32Be};

}  // namespace

// The first octet chooses the encoding (modulo 5) and seeds the sizes of the pieces; the
// rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const TextEncoding encoding = kEncodings[data[0] % std::size(kEncodings)];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool utf16_text = encoding == TextEncoding::kUtf16Le || encoding == TextEncoding::kUtf16Be;
  const bool big_endian = encoding == TextEncoding::kUtf16Be || encoding == TextEncoding::kUtf32Be;
  // Held back at most: a UTF-8 character but its last octet; a unit but its last octet,
  // and in UTF-16 a high surrogate besides.
  const std::size_t max_held = encoding == TextEncoding::kUtf8 ? 3 : utf16_text ? 1 + 2 : 3;

  const std::string whole = decode_whole(encoding, input);
  if (!is_well_formed_utf8(whole)) report("output is not well-formed UTF-8");
  // UTF-16 gives at most 3 octets for 2; UTF-32 and UTF-8 no more than they take.
  if ((utf16_text ? whole.size() * 2 > input.size() * 3 : whole.size() > input.size()))
    report("output grew beyond its encoding's bound");

  TextDecoder decoder(encoding);
  std::string pieced;
  std::uint32_t seed = data[0];
  for (std::size_t pos = 0; pos < input.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>((seed >> 16) % 9, input.size() - pos);
    pieced += decoder.decode(input.substr(pos, n));
    pos += n;
    const std::size_t held = decoder.held();
    if (held > max_held) report("holds back more than a unit and a surrogate");
    if (held > pos) report("holds back more than it was given");
    // A new decoder started where held() says gives the rest as this one does.
    if ((seed >> 8) % 16 == 0) {
      TextDecoder restarted(encoding);
      std::string again = pieced + restarted.decode(input.substr(pos - held));
      restarted.finish();
      if (again != whole) report("a restart at held() gives another text");
    }
  }
  decoder.finish();
  if (decoder.held() != 0) report("holds back octets after finish");
  if (pieced != whole) report("pieces differ from the whole");

  if (encoding != TextEncoding::kUtf8) {
    const std::string encoded = utf16_text ? utf16(whole, big_endian) : utf32(whole, big_endian);
    if (decode_whole(encoding, encoded) != whole) report("output encoded again decodes otherwise");
    if (encoded.size() == input.size() && encoded != input)
      report("nothing dropped, yet the output is not the input");
    if (encoded.size() > input.size()) report("output encodes to more than the input");
  }
  return 0;
}

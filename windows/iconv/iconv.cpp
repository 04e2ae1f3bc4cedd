/*
 * Converts text between UTF-8 and UTF-16LE behind the three iconv calls. iconv_open maps a pair of
 * names to the address of one of two constants, and the other calls know a descriptor by that
 * address, so nothing is allocated and no state is kept between calls. iconv passes the buffers to
 * one loop per direction, which takes a character at a time: judge it, convert it, check the room,
 * then write and advance. After a failure the pointers therefore stand at the character that was
 * not converted, and the caller can go on from there.
 */
#include "iconv.h"

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

enum class Direction { utf8_to_utf16le, utf16le_to_utf8 };

// The descriptors are these two constants; iconv_open hands out their addresses.
const Direction utf8_to_utf16le = Direction::utf8_to_utf16le;
const Direction utf16le_to_utf8 = Direction::utf16le_to_utf8;

constexpr size_t max_utf8_sequence = 4;
constexpr size_t utf16_unit_bytes = 2;
constexpr size_t conversion_failed = static_cast<size_t>(-1);

enum class Encoding { unknown, utf8, utf16le };

char fold_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The loop ends at the first terminator, and the last comparison holds only if both names end
// there, so "UTF-16" does not match "UTF-16LE".
bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (fold_ascii(*a) != fold_ascii(*b)) return false;
  }
  return *a == *b;
}

Encoding encoding_named(const char* name) {
  if (name == nullptr) return Encoding::unknown;
  if (same_name(name, "UTF-8") || same_name(name, "UTF8")) return Encoding::utf8;
  if (same_name(name, "UTF-16LE") || same_name(name, "UTF16LE")) return Encoding::utf16le;
  return Encoding::unknown;
}

// Compares addresses and never reads through cd, so a foreign pointer or (iconv_t)-1 is turned
// away without being dereferenced.
const Direction* direction_of(iconv_t cd) {
  if (cd == &utf8_to_utf16le) return &utf8_to_utf16le;
  if (cd == &utf16le_to_utf8) return &utf16le_to_utf8;
  return nullptr;
}

size_t fail(int error) {
  errno = error;
  return conversion_failed;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

enum class Utf8Check { complete, truncated, invalid };

// Judges the sequence at the start of bytes (RFC 3629 section 4: no overlong forms, no
// surrogates, nothing above U+10FFFF) and sets length to its length when it is whole.
Utf8Check check_utf8_sequence(const unsigned char* bytes, size_t available, size_t& length) {
  // Read without a check: the caller must have at least one byte available.
  const unsigned char lead = bytes[0];
  // Four lead bytes narrow the range of the second byte. That shuts out overlong forms (E0 80, F0
  // 80), surrogates (ED A0) and values above U+10FFFF (F4 90); the two-byte overlongs fall to the
  // lead range, which starts at C2.
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead < 0x80) {
    length = 1;
    return Utf8Check::complete;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return Utf8Check::invalid;
  }
  for (size_t i = 1; i < length; ++i) {
    // Reached only when the bytes present have passed, so E2 82 at the end of the input is
    // truncated, while E2 61 is invalid although its third byte is absent too.
    if (i == available) return Utf8Check::truncated;
    const unsigned char c = bytes[i];
    if (i == 1 ? (c < second_min || c > second_max) : !is_continuation(c)) {
      return Utf8Check::invalid;
    }
  }
  return Utf8Check::complete;
}

size_t convert_utf8_to_utf16le(char** inbuf, size_t* inbytesleft, char** outbuf,
                               size_t* outbytesleft) {
  while (*inbytesleft > 0) {
    const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
    size_t length = 0;
    switch (check_utf8_sequence(in, *inbytesleft, length)) {
      case Utf8Check::invalid:
        return fail(EILSEQ);
      case Utf8Check::truncated:
        return fail(EINVAL);
      case Utf8Check::complete:
        break;
    }
    wchar_t units[2];
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, *inbuf,
                                          static_cast<int>(length), units, 2);
    if (count <= 0) return fail(EILSEQ);
    const size_t bytes = static_cast<size_t>(count) * utf16_unit_bytes;
    // Room is checked for the whole character before a byte is written: with 2 bytes left, U+1F600
    // needs 4, so neither surrogate is written and *inbuf stays at its lead byte.
    if (bytes > *outbytesleft) return fail(E2BIG);
    for (int i = 0; i < count; ++i) {
      const auto unit = static_cast<unsigned>(units[i]);
      (*outbuf)[2 * i] = static_cast<char>(unit & 0xFF);
      (*outbuf)[2 * i + 1] = static_cast<char>((unit >> 8) & 0xFF);
    }
    *inbuf += length;
    *inbytesleft -= length;
    *outbuf += bytes;
    *outbytesleft -= bytes;
  }
  return 0;
}

// Assembled from single bytes because a char buffer need not be aligned for wchar_t. The unsigned
// casts prevent sign extension: 3D D8 gives 0xD83D.
wchar_t utf16le_unit_at(const char* bytes) {
  const auto low = static_cast<unsigned char>(bytes[0]);
  const auto high = static_cast<unsigned char>(bytes[1]);
  return static_cast<wchar_t>(low | (high << 8));
}

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

size_t convert_utf16le_to_utf8(char** inbuf, size_t* inbytesleft, char** outbuf,
                               size_t* outbytesleft) {
  while (*inbytesleft > 0) {
    if (*inbytesleft < utf16_unit_bytes) return fail(EINVAL);
    wchar_t units[2] = {utf16le_unit_at(*inbuf), 0};
    int count = 1;
    if (is_low_surrogate(units[0])) return fail(EILSEQ);
    if (is_high_surrogate(units[0])) {
      // A high surrogate at the end of the input may be completed by more bytes, hence EINVAL; one
      // followed by anything but a low surrogate is EILSEQ.
      if (*inbytesleft < 2 * utf16_unit_bytes) return fail(EINVAL);
      units[1] = utf16le_unit_at(*inbuf + utf16_unit_bytes);
      if (!is_low_surrogate(units[1])) return fail(EILSEQ);
      count = 2;
    }
    // Converted into a local buffer first, so that an output too small for the character receives
    // no part of it.
    char bytes[max_utf8_sequence];
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count, bytes,
                                           sizeof bytes, nullptr, nullptr);
    if (length <= 0) return fail(EILSEQ);
    if (static_cast<size_t>(length) > *outbytesleft) return fail(E2BIG);
    std::memcpy(*outbuf, bytes, static_cast<size_t>(length));
    const size_t consumed = static_cast<size_t>(count) * utf16_unit_bytes;
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbuf += length;
    *outbytesleft -= static_cast<size_t>(length);
  }
  return 0;
}

}  // namespace

extern "C" iconv_t iconv_open(const char* tocode, const char* fromcode) {
  const Encoding to = encoding_named(tocode);
  const Encoding from = encoding_named(fromcode);
  if (from == Encoding::utf8 && to == Encoding::utf16le) {
    return const_cast<Direction*>(&utf8_to_utf16le);
  }
  if (from == Encoding::utf16le && to == Encoding::utf8) {
    return const_cast<Direction*>(&utf16le_to_utf8);
  }
  errno = EINVAL;
  // Failure is -1, not null, so callers must compare with that value.
  return reinterpret_cast<iconv_t>(conversion_failed);
}

extern "C" size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
  const Direction* direction = direction_of(cd);
  // Judged before the buffers, so a foreign descriptor gets EBADF even when inbuf is null.
  if (direction == nullptr) return fail(EBADF);
  if (inbuf == nullptr || *inbuf == nullptr) return 0;
  if (*direction == Direction::utf8_to_utf16le) {
    return convert_utf8_to_utf16le(inbuf, inbytesleft, outbuf, outbytesleft);
  }
  return convert_utf16le_to_utf8(inbuf, inbytesleft, outbuf, outbytesleft);
}

// Frees nothing: descriptors are shared constants, and closing one leaves other users of the same
// pair unaffected.
extern "C" int iconv_close(iconv_t cd) {
  if (direction_of(cd) == nullptr) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

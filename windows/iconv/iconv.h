// The part of the iconv interface that poppler's C++ wrapper uses, for the MinGW cross build,
// whose C library has no iconv. Only UTF-8 and UTF-16LE are known; the conversions go through
// the Windows API (MultiByteToWideChar, WideCharToMultiByte).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

// Returns a descriptor converting fromcode to tocode (each "UTF-8" or "UTF-16LE", in any
// case), or (iconv_t)-1 with errno EINVAL for any other pair.
iconv_t iconv_open(const char* tocode, const char* fromcode);

// Converts whole characters from *inbuf to *outbuf, advancing both and lowering the counts.
// Returns 0 when all input was converted; otherwise (size_t)-1 with errno E2BIG (output
// full), EILSEQ (invalid input at *inbuf) or EINVAL (input ends inside a character), and
// EBADF for a descriptor iconv_open did not return. A null inbuf or *inbuf returns 0, as the
// conversions keep no state.
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);

// Returns 0, or -1 with errno EBADF for a descriptor iconv_open did not return.
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

// Text in the code pages that game archives name their members in, turned
// into UTF-8 for file names and messages. The conversion itself is the
// system's (iconv in the C library on POSIX systems, the code page functions
// on Windows); nothing here holds a conversion table of its own.
#pragma once

#include "quarry/platform.h"

#include <string>
#include <string_view>

namespace quarry::text {

enum class CodePage { ShiftJis /* 932 with its extensions */, Windows1252 };

// The decoded text of `bytes`, with every byte that cannot be decoded handed
// to `bad` (which appends its own stand-in to the text). Returns false when
// some byte could not be decoded.
using BadByte = void (*)(unsigned char byte, std::string &text);
QZ_PLATFORM_API bool to_utf8(std::string_view bytes, CodePage page, std::string &text, BadByte bad);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
QZ_PLATFORM_API bool is_utf8(std::string_view bytes);

// `utf8` with every letter in its lower-case form, as a case-insensitive file
// system would compare names. Text that is not UTF-8 is folded byte by byte.
QZ_PLATFORM_API std::string fold_case(std::string_view utf8);

} // namespace quarry::text

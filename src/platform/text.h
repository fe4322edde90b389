// Small text helpers shared by every unit: printf-style formatting and, on Windows,
// the conversion between the program's UTF-8 and the system's UTF-16.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#if defined(__GNUC__) || defined(__clang__)
#define CM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define CM_PRINTF(fmt, args)
#endif

namespace plat {

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) CM_PRINTF(1, 2);
std::string vformat(const char* fmt, std::va_list ap);

// The value of a hexadecimal digit of either case; -1 for any other character.
inline int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII lower-casing (nothing else is changed).
std::string asciiLower(std::string_view s);

// Trims ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string_view trimSpace(std::string_view s);

// A text from outside (the site's words, names and paths from files) as it may be shown
// on the console or in the log: on one line, with no byte a terminal acts on. Control
// characters (C0, DEL) and bytes that are not UTF-8 become \xHH; the C1 controls, the
// line and paragraph separators U+2028 and U+2029, and the invisible characters that
// reorder or hide text (U+200B to U+200F, U+202A to U+202E, U+2066 to U+2069, U+FEFF)
// become \uHHHH; the rest stays as it is.
// The result holds no NUL, so it may go into a printf-style %s whole; applied again, it
// changes nothing.
std::string visible(std::string_view s);

#ifdef _WIN32
// UTF-8 and UTF-16. A surrogate on its own (which a Windows file name may hold) takes
// UTF-8's three-byte form, so that narrow and widen give back such a name exactly.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
#endif

}  // namespace plat

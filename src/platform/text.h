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

// ASCII lower-casing (nothing else is changed).
std::string asciiLower(std::string_view s);

// Trims ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string_view trimSpace(std::string_view s);

#ifdef _WIN32
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
#endif

}  // namespace plat

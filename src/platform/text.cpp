#include "platform/text.h"

#include <cstdio>
#include <vector>

#include "platform/unicode.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace plat {

std::string vformat(const char* fmt, std::va_list ap) {
  // The first pass uses up the list it reads, so it gets a copy and ap stays fresh for a second
  // pass.
  std::va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  // A length of 512 already needs the second pass, as the ending NUL takes a byte too.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

namespace {

// Characters shown as \uHHHH: the C1 controls, the line and paragraph separators, and the
// invisible ones that change how a line reads: zero-width spaces and joiners, the
// direction marks, embeddings, overrides and isolates, and the zero-width no-break space.
bool escaped(char32_t c) {
  return (c >= 0x80 && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

}  // namespace

std::string visible(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f) {
      out += s[i++];
      continue;
    }
    size_t at = i;
    char32_t c = 0;
    if (b < 0x80 || !nextUtf8(s, at, c)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
      continue;
    }
    if (escaped(c)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else {
      out.append(s.substr(i, at - i));
    }
    i = at;
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

#ifdef _WIN32
namespace {

// A surrogate of UTF-16 on its own, as Windows allows in file names, is written in UTF-8's
// three-byte form (ED A0..BF xx), so that such a name comes back exactly; every other
// text converts as the system converts it.
bool loneSurrogateBytes(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xED &&
         (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

bool isHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::wstring widenPlain(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrowPlain(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  bool lone = false;
  for (size_t i = 0; i < utf8.size() && !lone; ++i) lone = loneSurrogateBytes(utf8, i);
  if (!lone) return widenPlain(utf8);
  std::wstring out;
  size_t from = 0;
  for (size_t i = 0; i < utf8.size();) {
    if (!loneSurrogateBytes(utf8, i)) {
      ++i;
      continue;
    }
    out += widenPlain(utf8.substr(from, i - from));
    out += static_cast<wchar_t>(0xD000 | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                                (static_cast<unsigned char>(utf8[i + 2]) & 0x3F));
    i += 3;
    from = i;
  }
  out += widenPlain(utf8.substr(from));
  return out;
}

std::string narrow(std::wstring_view utf16) {
  bool lone = false;
  for (size_t i = 0; i < utf16.size() && !lone; ++i) {
    if (isHigh(utf16[i]) && i + 1 < utf16.size() && isLow(utf16[i + 1]))
      ++i;
    else
      lone = isHigh(utf16[i]) || isLow(utf16[i]);
  }
  if (!lone) return narrowPlain(utf16);
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < utf16.size();) {
    if (isHigh(utf16[i]) && i + 1 < utf16.size() && isLow(utf16[i + 1])) {
      i += 2;
      continue;
    }
    if (!isHigh(utf16[i]) && !isLow(utf16[i])) {
      ++i;
      continue;
    }
    out += narrowPlain(utf16.substr(from, i - from));
    const auto c = static_cast<unsigned>(utf16[i]);
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    ++i;
    from = i;
  }
  out += narrowPlain(utf16.substr(from));
  return out;
}
#endif

}  // namespace plat

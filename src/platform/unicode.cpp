/*
 * Decodes UTF-8 one character at a time and tells letters from other characters by a binary search
 * in a table of ranges.
 */
#include "platform/unicode.h"

#include <algorithm>
#include <iterator>

namespace plat {

namespace {

struct range {
  char32_t lo, hi;
};

// The ranges must be ascending and must not overlap, or the binary search in isLetter misses
// letters.
constexpr range kLetters[] = {
#include "platform/unicode_letters.inc"
};

}  // namespace

bool isLetter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  // The first range whose end is not below c.
  const range* r = std::lower_bound(std::begin(kLetters), std::end(kLetters), c,
                                    [](const range& x, char32_t v) { return x.hi < v; });
  return r != std::end(kLetters) && r->lo <= c;
}

bool nextUtf8(std::string_view s, size_t& i, char32_t& c) {
  if (i >= s.size()) return false;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = b(i);
  if (b0 < 0x80) {
    c = b0;
    ++i;
    return true;
  }
  size_t len;
  char32_t v, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    // The lead bytes C0 and C1 are left out, as they could only begin overlong forms.
    len = 2, v = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, v = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, v = b0 & 0x07u, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    unsigned char bk = b(i + k);
    if ((bk & 0xC0) != 0x80) return false;
    v = (v << 6) | (bk & 0x3Fu);
  }
  // E0 80 80 passes the byte checks but gives 0, below the 0x800 that three bytes are for.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  c = v;
  i += len;
  return true;
}

}  // namespace plat

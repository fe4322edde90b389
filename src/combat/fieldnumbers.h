// The numbers of a record's fields, inline for the decoder; num() and flags() in decode.h
// are the same for everyone else. Only the combat unit's .cpp files include this header.
#pragma once

#include <cstdint>
#include <string_view>

namespace cm {

namespace fieldNumbers {

// Whether s starts with a minus; i is set past a leading sign, if any.
inline bool leadingSign(std::string_view s, size_t& i) {
  i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  return i == 1 && s[0] == '-';
}

inline bool parseDec(std::string_view s, int64_t& out) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  const bool neg = leadingSign(s, i);
  if (i == n) return false;
  uint64_t v = 0;
  // Eighteen digits always fit; only longer numbers need the range test.
  const size_t safe = n - i <= 18 ? n : i + 18;
  for (; i < safe; ++i) {
    unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d > 9) return false;
    v = v * 10 + d;
  }
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d > 9) return false;
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Hexadecimal digit values, 0xff for other bytes.
struct hexTable {
  uint8_t v[256];
  constexpr hexTable() : v() {
    for (int c = 0; c < 256; ++c)
      v[c] = c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
             : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                                    : uint8_t{0xff};
  }
};
inline constexpr hexTable kHex;

inline int64_t decimal(std::string_view s) {
  int64_t v = 0;
  return parseDec(s, v) ? v : 0;
}

inline int64_t unitFlags(std::string_view s) {
  if (s.size() >= 3 && s.size() <= 17 && s[0] == '0' && s[1] == 'x') {
    // The usual form: "0x" and up to fifteen digits, which always fit.
    uint64_t v = 0;
    uint8_t bad = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      const uint8_t d = kHex.v[static_cast<unsigned char>(s[i])];
      bad |= d;
      v = (v << 4) | (d & 0xf);
    }
    if (bad != 0xff) return static_cast<int64_t>(v);
    if (kHex.v[static_cast<unsigned char>(s[2])] != 0xff) return 0;  // a bad digit later
  }
  if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') s.remove_prefix(2);
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  const bool neg = leadingSign(s, i);
  if (i == n) return 0;
  uint64_t v = 0;
  bool over = false;
  // Fifteen digits always fit; only longer numbers need the overflow test.
  const size_t safe = n - i <= 15 ? n : i + 15;
  for (; i < safe; ++i) {
    uint8_t d = kHex.v[static_cast<unsigned char>(p[i])];
    if (d == 0xff) return 0;
    v = (v << 4) | d;
  }
  for (; i < n; ++i) {
    uint8_t d = kHex.v[static_cast<unsigned char>(p[i])];
    if (d == 0xff) return 0;
    if (v > (UINT64_MAX >> 4)) over = true;
    v = (v << 4) | d;
  }
  if (neg) {
    if (over || v > (uint64_t{1} << 63)) return INT64_MIN;
    return static_cast<int64_t>(0 - v);
  }
  if (over || v > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(v);
}

}  // namespace fieldNumbers

}  // namespace cm

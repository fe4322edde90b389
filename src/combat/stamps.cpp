// Time stamps of combat log lines: local wall-clock time to seconds since 1970 UTC.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "combat/decode.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/intmath.h"

namespace cm {

namespace bytes = plat::bytes;

namespace {

// A decimal floating-point number at the start of s: sign, digits, fraction, exponent.
// Gives the length read (0: none).
size_t floatPrefix(std::string_view s, double& out) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t k = j;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    if (k > j) i = k;
  }
  // The common case, "SS.fff", without strtod: up to 15 digits make an exact integer,
  // and one division by an exact power of ten is correctly rounded.
  std::string_view t = s.substr(0, i);
  if (digits <= 15 && t.size() == digits + (t.find('.') != std::string_view::npos)) {
    int64_t mant = 0, scale = 1;
    bool dot = false;
    for (char c : t) {
      if (c == '.') {
        dot = true;
        continue;
      }
      mant = mant * 10 + (c - '0');
      if (dot) scale *= 10;
    }
    out = static_cast<double>(mant) / static_cast<double>(scale);
    return i;
  }
  char tmp[64];
  if (t.size() >= sizeof tmp) {
    std::string big(t);
    out = std::strtod(big.c_str(), nullptr);
  } else {
    std::memcpy(tmp, t.data(), t.size());
    tmp[t.size()] = '\0';
    out = std::strtod(tmp, nullptr);
  }
  if (out - out != 0) return 0;  // infinite
  return i;
}

// A zone offset: "+" or "-", digits, and optionally ":" and more digits.
bool zoneOffset(std::string_view s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  size_t i = 1, d = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++d;
  if (d == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != ':') return false;
  ++i;
  d = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++d;
  return d > 0 && i == s.size();
}

using plat::floorDiv;

// Local wall-clock seconds to UTC seconds, remembering the offset of each calendar hour
// whose offset does not change within it.
int64_t wallToUtc(int64_t wall) {
  struct slot {
    int64_t hour = INT64_MIN;
    int64_t offset = 0;
  };
  thread_local slot cache[32];
  int64_t h = floorDiv(wall, 3600);
  slot& s = cache[static_cast<uint64_t>(h) % 32];
  if (s.hour == h) return wall - s.offset;
  int64_t a = h * 3600;
  int64_t offA = a - plat::localToUtc(a);
  int64_t offB = (a + 3599) - plat::localToUtc(a + 3599);
  if (offA != offB) return plat::localToUtc(wall);  // a change of offset inside this hour
  s.hour = h;
  s.offset = offA;
  return wall - offA;
}

bool splitThree(std::string_view s, char sep, std::string_view out[3]) {
  size_t a = s.find(sep);
  if (a == std::string_view::npos) return false;
  size_t b = s.find(sep, a + 1);
  if (b == std::string_view::npos) return false;
  if (s.find(sep, b + 1) != std::string_view::npos) return false;
  out[0] = s.substr(0, a);
  out[1] = s.substr(a + 1, b - a - 1);
  out[2] = s.substr(b + 1);
  return true;
}

}  // namespace

namespace {

// The whole seconds since 1970 of the minute a stamp's date and clock pieces name.
bool minuteOf(std::string_view date, std::string_view hourText, std::string_view minuteText,
              int64_t& out) {
  std::string_view d[3];
  if (!splitThree(date, '/', d)) return false;
  int64_t month = num(d[0]), day = num(d[1]), year = num(d[2]);
  int64_t hour = num(hourText), minute = num(minuteText);
  // Bounds that keep the calendar arithmetic inside 64 bits; no log holds such values.
  auto within = [](int64_t v, int64_t lim) { return v >= -lim && v <= lim; };
  if (!within(year, 1000000000) || !within(month, 10000000000) || !within(day, 1000000000000) ||
      !within(hour, 10000000000000) || !within(minute, 100000000000000))
    return false;
  out = wallToUtc(plat::daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60);
  // Only minutes whose every second is a sane time: the seconds of the usual form, under a
  // minute and a half, then need no test of their own.
  return out >= 0 && static_cast<double>(out) + 100 < kLatestStamp;
}

}  // namespace

namespace {

// Lines come in time order, so most stamps repeat the minute of the one before: the text up
// to the colon before the seconds, and its value.
struct minuteCache {
  char key[40];
  size_t len = 0;
  int64_t base = 0;
};
thread_local minuteCache tMinute;

bool isDigit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') <= 9; }

// A zone offset as clients write it right after the milliseconds: an optional sign, digits,
// and optionally ":" and two more digits ("9", "-4", "10", "+5:30").
bool clientOffset(std::string_view s) {
  size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  const size_t digitsFrom = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == digitsFrom) return false;
  if (i == s.size()) return true;
  return s.size() - i == 3 && s[i] == ':' && isDigit(s[i + 1]) && isDigit(s[i + 2]);
}

// What current clients write, "SS.fff" and a zone offset of two bytes ("-4", "10"), tested
// at once: each digit byte less '0' (by exclusive or, which maps only '0'..'9' to 0..9)
// must be at most 9.
inline bool clientSeconds(const char* s, double& secs) {
  const uint64_t y = bytes::load64le(s) ^ 0x3030303030303030ULL;  // byte i of s in bits 8i..
  const uint64_t over = (((y & 0x7f7f7f7f7f7f7f7fULL) + 0x7676767676767676ULL) | y) &
                        0x8000808080008080ULL;  // bytes 0, 1, 3, 4, 5 and 7
  if (over != 0 || s[2] != '.' || (s[6] != '-' && s[6] != '+' && !isDigit(s[6]))) return false;
  const auto d = [&](int i) { return static_cast<int64_t>((y >> (8 * i)) & 0xff); };
  secs = static_cast<double>(d(0) * 10000 + d(1) * 1000 + d(3) * 100 + d(4) * 10 + d(5)) / 1000.0;
  return true;
}

// The seconds of a stamp. At most three digits after the point belong to the seconds; what
// follows them is a zone offset, passed over. Seconds with fewer digits after the point, or
// with no point, are read as a number and may be followed by a signed offset.
bool secondsOf(std::string_view secText, double& secs) {
  const char* s = secText.data();
  const size_t n = secText.size();
  if (n == 8 && clientSeconds(s, secs)) return true;
  if (n >= 6 && isDigit(s[0]) && isDigit(s[1]) && s[2] == '.' && isDigit(s[3]) && isDigit(s[4]) &&
      isDigit(s[5])) {
    const int64_t mant = (s[0] - '0') * 10000 + (s[1] - '0') * 1000 + (s[3] - '0') * 100 +
                         (s[4] - '0') * 10 + (s[5] - '0');
    secs = static_cast<double>(mant) / 1000.0;
    return n == 6 || clientOffset(secText.substr(6));
  }
  const size_t dot = secText.find('.');
  if (dot != std::string_view::npos && n - dot > 3 && isDigit(s[dot + 1]) && isDigit(s[dot + 2]) &&
      isDigit(s[dot + 3])) {
    const std::string_view seconds = secText.substr(0, dot + 4);
    if (floatPrefix(seconds, secs) != seconds.size()) return false;
    return seconds.size() == n || clientOffset(secText.substr(seconds.size()));
  }
  const size_t used = floatPrefix(secText, secs);
  if (used == 0) return false;
  return used == n || zoneOffset(secText.substr(used));
}

}  // namespace

bool parseTime(std::string_view stamp, double& out) {
  minuteCache& cache = tMinute;
  // A stamp that starts with the remembered text has its space and first two colons there.
  if (cache.len != 0 && stamp.size() >= cache.len &&
      bytes::sameBytes(stamp.data(), cache.key, cache.len)) {
    double secs = 0;
    if (stamp.size() == cache.len + 8 && clientSeconds(stamp.data() + cache.len, secs)) {
      out = static_cast<double>(cache.base) + secs;
      return true;
    }
    if (!secondsOf(stamp.substr(cache.len), secs)) return false;
    out = static_cast<double>(cache.base) + secs;
    return saneStamp(out);
  }
  size_t sp = stamp.find(' ');
  if (sp == std::string_view::npos) return false;
  // Hour and minute, then the seconds (a zone offset after them may hold one more ":").
  size_t c1 = stamp.find(':', sp + 1);
  if (c1 == std::string_view::npos) return false;
  size_t c2 = stamp.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  double secs = 0;
  if (!secondsOf(stamp.substr(c2 + 1), secs)) return false;
  std::string_view key = stamp.substr(0, c2 + 1);
  int64_t base;
  if (!minuteOf(stamp.substr(0, sp), stamp.substr(sp + 1, c1 - sp - 1),
                stamp.substr(c1 + 1, c2 - c1 - 1), base))
    return false;
  if (key.size() <= sizeof cache.key) {
    std::memcpy(cache.key, key.data(), key.size());
    cache.len = key.size();
    cache.base = base;
  }
  out = static_cast<double>(base) + secs;
  return saneStamp(out);
}

}  // namespace cm

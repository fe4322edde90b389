#include "combat/decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include "platform/clock.h"

namespace cm {

// ---- field splitting ----

void splitBuf::clear() {
  n_ = 0;
  lazy_ = false;
  more_.clear();
  scratchUsed_ = 0;
}

void splitBuf::push(std::string_view f) {
  if (n_ < kInline)
    inl_[n_] = f;
  else
    more_.push_back(f);
  ++n_;
}

void splitBuf::rest(size_t ci, size_t start) {
  lazy_ = true;
  restCi_ = ci;
  restStart_ = start;
}

std::string_view splitBuf::back() const {
  if (!lazy_) return (*this)[n_ - 1];
  size_t s = nc_ > restCi_ ? lastComma_ + 1 : restStart_;
  return std::string_view(rec_ + s, len_ - s);
}

std::string_view splitBuf::operator[](size_t i) const {
  if (i < n_) return i < kInline ? inl_[i] : more_[i - kInline];
  size_t k = i - n_;
  size_t s = k == 0 ? restStart_ : comma(restCi_ + k - 1) + 1;
  size_t e = restCi_ + k < nc_ ? comma(restCi_ + k) : len_;
  return std::string_view(rec_ + s, e - s);
}

namespace {
int bitCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}
}  // namespace

size_t splitBuf::commaFrom(size_t pos) const {
  if (pos >= len_) return nc_;
  size_t b = pos >> 6;
  uint64_t below = masks_[b] & ((uint64_t{1} << (pos & 63)) - 1);
  return before_[b] + static_cast<size_t>(bitCount(below));
}

size_t splitBuf::nextIn(const uint64_t* masks, size_t pos) const {
  if (pos >= len_) return std::string_view::npos;
  size_t b = pos >> 6;
  uint64_t m = masks[b] & (~uint64_t{0} << (pos & 63));
  while (m == 0) {
    if (++b == blocks_) return std::string_view::npos;
    m = masks[b];
  }
  return b * 64 + static_cast<size_t>(std::countr_zero(m));
}

int64_t splitBuf::index(std::string_view rec) {
  rec_ = rec.data();
  len_ = rec.size();
  listed_ = false;
  size_t blocks = (len_ + 63) / 64;
  blocks_ = blocks;
  if (masks_.size() < blocks) {
    masks_.resize(blocks);
    quotes_.resize(blocks);
    before_.resize(blocks + 1);
  }
  int64_t lastQuote = -1;
  uint32_t count = 0;
  const char* p = rec.data();
  size_t n = rec.size();
  for (size_t b = 0; b < blocks; ++b) {
    size_t i = b * 64;
    uint64_t cm = 0, qm = 0;
#if defined(__SSE2__) || defined(_M_X64)
    char tail[64];
    const char* q = p + i;
    if (n - i < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p + i, n - i);
      q = tail;
    }
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
      cm |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))))
          << (16 * k);
      qm |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))))
          << (16 * k);
    }
#else
    size_t k = n - i < 64 ? n - i : 64;
    for (size_t j = 0; j < k; ++j) {
      if (p[i + j] == ',') cm |= uint64_t{1} << j;
      if (p[i + j] == '"') qm |= uint64_t{1} << j;
    }
#endif
    masks_[b] = cm;
    quotes_[b] = qm;
    before_[b] = count;
    count += static_cast<uint32_t>(bitCount(cm));
    if (qm) lastQuote = static_cast<int64_t>(i + 63 - static_cast<size_t>(std::countl_zero(qm)));
  }
  before_[blocks] = count;
  nc_ = count;
  lastComma_ = 0;
  for (size_t b = blocks; b-- > 0;) {
    if (masks_[b]) {
      lastComma_ = b * 64 + 63 - static_cast<size_t>(std::countl_zero(masks_[b]));
      break;
    }
  }
  return lastQuote;
}

void splitBuf::list() const {
  if (pos_.size() < nc_ + 64) pos_.resize(nc_ + 64);
  for (size_t b = 0; b < blocks_; ++b) {
    // The positions of the block's commas, sixteen written whatever their number so that
    // the loop does not branch on it; the rare block with more goes on one by one.
    const uint32_t count = before_[b];
    const uint32_t here = before_[b + 1] - count;
    const auto i = static_cast<uint32_t>(b * 64);
    uint32_t* out = pos_.data() + count;
    uint64_t m = masks_[b];
    for (int j = 0; j < 16; ++j) {
      out[j] = i + static_cast<uint32_t>(std::countr_zero(m));
      m &= m - 1;
    }
    for (uint32_t j = 16; j < here; ++j) {
      out[j] = i + static_cast<uint32_t>(std::countr_zero(m));
      m &= m - 1;
    }
  }
  listed_ = true;
}

void splitBuf::reserveScratch(size_t n) {
  if (scratch_.size() < n) scratch_.resize(n);
}

char* splitBuf::scratch(size_t need) {
  char* p = scratch_.data() + scratchUsed_;
  scratchUsed_ += need;
  return p;
}

namespace {

// Unescapes the interior of a quoted field (doubled quotes become one) into buf.
std::string_view unescape(std::string_view raw, splitBuf& buf) {
  char* out = buf.scratch(raw.size());
  size_t o = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    out[o++] = raw[i];
    if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
  }
  return std::string_view(out, o);
}

}  // namespace

namespace {}  // namespace

bool splitFields(std::string_view rec, splitBuf& out) {
  out.clear();
  if (rec.empty()) return false;
  if (rec.size() > UINT32_MAX) return false;  // never a line of the game; see the reader's bound
  const int64_t lastQuote = out.index(rec);
  const char* base = rec.data();
  const size_t len = rec.size();
  size_t start = 0;
  bool scratchReady = false;
  for (;;) {
    if (static_cast<int64_t>(start) > lastQuote) {
      // No quote from here on: the rest are the texts between the commas.
      out.rest(out.commaFrom(start), start);
      return true;
    }
    if (base[start] != '"') {
      // Unquoted: up to the next comma.
      size_t c = out.nextComma(start);
      if (c == std::string_view::npos) {
        out.push(std::string_view(base + start, len - start));
        return true;
      }
      out.push(std::string_view(base + start, c - start));
      start = c + 1;
      continue;
    }
    // Quoted: the interior runs from after the opening quote to the closing quote (one
    // followed by a comma or the end), with "" standing for one quote.
    const char* end = base + len;
    const char* p = base + start + 1;
    const char* open = p;
    bool doubled = false;
    const char* stop = end;  // end of the interior
    const char* next = end;  // where the next field starts (end: no more fields)
    bool more = false;
    while (p < end) {
      size_t qi = out.nextQuote(static_cast<size_t>(p - base));
      if (qi == std::string_view::npos) {
        p = end;
        break;
      }
      const char* q = base + qi;
      p = q + 1;
      if (p < end && *p == '"') {
        doubled = true;
        ++p;
        continue;
      }
      if (p < end && *p == ',') {
        stop = q;
        next = p + 1;
        more = true;
        break;
      }
      if (p == end) {
        stop = q;
        break;
      }
      // A lone quote: literal, and the field stays quoted.
    }
    std::string_view raw(open, static_cast<size_t>(stop - open));
    if (doubled) {
      if (!scratchReady) {
        out.reserveScratch(len);  // room for every unescaped field of the record
        scratchReady = true;
      }
      out.push(unescape(raw, out));
    } else {
      out.push(raw);
    }
    if (!more) return true;
    start = static_cast<size_t>(next - base);
  }
}

// ---- numbers ----

namespace {

bool parseDec(std::string_view s, int64_t& out) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  bool neg = false;
  if (n != 0 && (p[0] == '+' || p[0] == '-')) {
    neg = p[0] == '-';
    i = 1;
  }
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
constexpr hexTable kHex;

}  // namespace

int64_t num(std::string_view s) {
  int64_t v = 0;
  return parseDec(s, v) ? v : 0;
}

int64_t flags(std::string_view s) {
  if (s.size() >= 3 && s.size() <= 17 && s[0] == '0' && s[1] == 'x' &&
      kHex.v[static_cast<unsigned char>(s[2])] != 0xff) {
    // The usual form: "0x" and up to fifteen digits, which always fit.
    uint64_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      uint8_t d = kHex.v[static_cast<unsigned char>(s[i])];
      if (d == 0xff) return 0;
      v = (v << 4) | d;
    }
    return static_cast<int64_t>(v);
  }
  if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') s.remove_prefix(2);
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  bool neg = false;
  if (n != 0 && (p[0] == '+' || p[0] == '-')) {
    neg = p[0] == '-';
    i = 1;
  }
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

// ---- time stamps ----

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

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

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
  return true;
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

// Equality of two texts of n bytes, eight at a time.
bool sameBytes(const char* a, const char* b, size_t n) {
  if (n < 8) return std::memcmp(a, b, n) == 0;
  uint64_t x, y;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

bool isDigit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') <= 9; }

// The seconds of a stamp: "SS.fff" read directly, anything else through floatPrefix; a zone
// offset may follow.
bool secondsOf(std::string_view secText, double& secs) {
  const char* s = secText.data();
  size_t n = secText.size();
  if (n >= 6 && isDigit(s[0]) && isDigit(s[1]) && s[2] == '.' && isDigit(s[3]) && isDigit(s[4]) &&
      isDigit(s[5]) && (n == 6 || (s[6] != 'e' && s[6] != 'E' && !isDigit(s[6])))) {
    int64_t mant = (s[0] - '0') * 10000 + (s[1] - '0') * 1000 + (s[3] - '0') * 100 +
                   (s[4] - '0') * 10 + (s[5] - '0');
    secs = static_cast<double>(mant) / 1000.0;
    if (n == 8 && (s[6] == '-' || s[6] == '+') && isDigit(s[7])) return true;  // "-4"
    return n == 6 || zoneOffset(secText.substr(6));
  }
  size_t used = floatPrefix(secText, secs);
  if (used == 0) return false;
  return used == secText.size() || zoneOffset(secText.substr(used));
}

}  // namespace

bool parseTime(std::string_view stamp, double& out) {
  minuteCache& cache = tMinute;
  // A stamp that starts with the remembered text has its space and first two colons there.
  if (cache.len != 0 && stamp.size() >= cache.len &&
      sameBytes(stamp.data(), cache.key, cache.len)) {
    double secs = 0;
    if (!secondsOf(stamp.substr(cache.len), secs)) return false;
    out = static_cast<double>(cache.base) + secs;
    return true;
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
  return true;
}

// ---- layouts ----

layoutResult layout(size_t n, size_t prefix, size_t suffixLen) {
  if (suffixLen == 10 && n == prefix + 29) return {19, 1, true};
  static constexpr int blocks[3] = {19, 17, 0};
  for (int a : blocks)
    for (int b = 1; b >= 0; --b)
      if (n == prefix + static_cast<size_t>(a) + static_cast<size_t>(b) + suffixLen)
        return {a, b, true};
  return {};
}

// ---- event names ----

namespace {

enum evId : uint8_t {
  evNone,
  evSwingDamage,
  evEnvDamage,
  evDamage,
  evSwingMissed,
  evMissed,
  evHeal,
  evZone,
  evDied,
  evPartyKill,
  evCastStart,
  evCastSuccess,
  evCastFailed,
  evInterrupt,
  evSummon,
  evAura,
};

struct nameEntry {
  std::string_view name;
  evId id;
};

// Names grouped by length; the longest decoded name has 21 characters.
struct nameTable {
  static constexpr size_t kMaxLen = 24;
  std::vector<nameEntry> byLen[kMaxLen];
  nameTable() {
    auto add = [&](std::string_view n, evId id) { byLen[n.size()].push_back({n, id}); };
    for (auto n : damageEvents)
      add(n, n == "SWING_DAMAGE"           ? evSwingDamage
             : n == "ENVIRONMENTAL_DAMAGE" ? evEnvDamage
                                           : evDamage);
    for (auto n : missEvents) add(n, n == "SWING_MISSED" ? evSwingMissed : evMissed);
    for (auto n : healEvents) add(n, evHeal);
    add("ZONE_CHANGE", evZone);
    add("UNIT_DIED", evDied);
    add("PARTY_KILL", evPartyKill);
    add("SPELL_CAST_START", evCastStart);
    add("SPELL_CAST_SUCCESS", evCastSuccess);
    add("SPELL_CAST_FAILED", evCastFailed);
    add("SPELL_INTERRUPT", evInterrupt);
    add("SPELL_SUMMON", evSummon);
    add("SPELL_AURA_APPLIED", evAura);
  }
  evId find(std::string_view n) const {
    if (n.size() >= kMaxLen || n.size() < 8) return evNone;
    for (const nameEntry& e : byLen[n.size()])
      if (same(e.name.data(), n.data(), n.size())) return e.id;
    return evNone;
  }
  // Equality of two texts of n >= 8 bytes, eight bytes at a time.
  static bool same(const char* a, const char* b, size_t n) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
};

const nameTable& names() {
  static const nameTable t;
  return t;
}
// Built before main, like the other fixed tables.
[[maybe_unused]] const nameTable& namesAtStart = names();

bool isMissType(std::string_view s) {
  for (auto m : missTypes)
    if (m == s) return true;
  return false;
}

}  // namespace

namespace {

// The first "  " of a line (npos: none). The stamp before it is short, so the first 32
// bytes are tested at once where the line is long enough.
size_t doubleSpace(std::string_view line) {
  const char* d = line.data();
  const size_t n = line.size();
  size_t sp = 0;
#if defined(__SSE2__) || defined(_M_X64)
  if (n >= 33) {
    const __m128i space = _mm_set1_epi8(' ');
    auto at = [&](size_t i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    };
    uint32_t here = at(0) | (at(16) << 16);
    uint32_t next = at(1) | (at(17) << 16);
    if (uint32_t both = here & next) return static_cast<size_t>(std::countr_zero(both));
    sp = 32;
  }
#endif
  while (sp + 1 < n) {
    const void* q = std::memchr(d + sp, ' ', n - 1 - sp);
    if (!q) return std::string_view::npos;
    sp = static_cast<size_t>(static_cast<const char*>(q) - d);
    if (d[sp + 1] == ' ') return sp;
    sp += 2;
  }
  return std::string_view::npos;
}

}  // namespace

bool decodedEvent(std::string_view name) { return names().find(name) != evNone; }

decoded decode(std::string_view line) {
  thread_local splitBuf buf;
  return decode(line, buf);
}

decoded decode(std::string_view line, splitBuf& f) { return decode(line, f, nullptr, nullptr); }

decoded decode(std::string_view line, splitBuf& f, wantsRest wants, const void* ctx) {
  decoded r;
  // 1. Time stamp and record.
  size_t sp = doubleSpace(line);
  if (sp == std::string_view::npos) return r;
  std::string_view stamp = line.substr(0, sp);
  std::string_view rec = line.substr(sp + 2);
  while (!rec.empty() && (rec.back() == '\n' || rec.back() == '\r')) rec.remove_suffix(1);
  // 3. Event name.
  size_t comma = rec.find(',');
  std::string_view name = comma == std::string_view::npos ? rec : rec.substr(0, comma);
  evId id = names().find(name);
  if (id == evNone) return r;
  // 4, 5.
  double t = 0;
  if (!parseTime(stamp, t) || !splitFields(rec, f)) {
    r.unreadable = true;
    return r;
  }
  cev& e = r.ev;
  e.t = t;
  e.ev = name;
  size_t nf = f.size();
  // 7. Zone change.
  if (id == evZone) {
    if (nf < 3) return r;
    e.kind = kind::zone;
    e.extra = f[2];
    r.ok = true;
    return r;
  }
  if (nf < 9) return r;
  // 9. Base fields and tail.
  e.src = f[1];
  e.srcName = f[2];
  e.srcF = flags(f[3]);
  e.dst = f[5];
  e.dstName = f[6];
  e.dstF = flags(f[7]);
  size_t n = nf - 9;
  if (nf >= 10) {
    std::string_view last = f.back();
    if (last == "ST" || last == "AOE") --n;
  }
  auto tail = [&](size_t i) { return f[9 + i]; };
  auto spellFrom = [&]() {
    e.sid = num(tail(0));
    e.spell = tail(1);
  };
  // 10-14.
  switch (id) {
    case evDied:
      e.kind = kind::died;
      r.ok = true;
      return r;
    case evPartyKill:
      e.kind = kind::partyKill;
      r.ok = true;
      return r;
    case evCastStart:
    case evCastSuccess:
    case evSummon:
      if (n < 3) return r;
      spellFrom();
      e.kind = id == evCastStart     ? kind::castStart
               : id == evCastSuccess ? kind::castSuccess
                                     : kind::summon;
      r.ok = true;
      return r;
    case evCastFailed:
      if (n < 4) return r;
      spellFrom();
      e.extra = tail(3);
      e.kind = kind::castFailed;
      r.ok = true;
      return r;
    case evInterrupt:
      if (n < 5) return r;
      spellFrom();
      e.extra = tail(4);
      e.kind = kind::interrupt;
      r.ok = true;
      return r;
    case evAura:
      if (n < 4 || tail(3) != "DEBUFF") return r;
      spellFrom();
      e.kind = kind::debuff;
      r.ok = true;
      return r;
    default:
      break;
  }
  if (wants && (id == evSwingDamage || id == evEnvDamage || id == evDamage || id == evHeal)) {
    // The caller may need no more than the units: then only the layout is checked.
    e.kind = id == evHeal ? kind::heal : kind::damage;
    if (!wants(e, ctx)) {
      const size_t p = id == evDamage || id == evHeal ? 3 : 0;
      const bool fits =
          (p == 0 || n >= 3) &&
          (id == evHeal ? layout(n, p, 4) : layout(n, p + (id == evEnvDamage), 10)).ok;
      if (!fits) {
        e.kind = 0;
        r.unreadable = true;
        return r;
      }
      r.ok = true;
      return r;
    }
    e.kind = 0;
  }
  // 15. Prefix and environment flag.
  size_t P = 0, E = 0;
  if (id == evSwingDamage || id == evSwingMissed) {
    e.sid = 6603;
    e.spell = "Melee";
  } else if (id == evEnvDamage) {
    E = 1;
  } else {
    if (n < 3) {
      r.unreadable = true;
      return r;
    }
    spellFrom();
    P = 3;
  }
  auto readBlock = [&](int A) {
    if (A > 0) {
      e.info = tail(P);
      e.hp = num(tail(P + 2));
      e.maxhp = num(tail(P + 3));
    }
  };
  if (id == evSwingDamage || id == evEnvDamage || id == evDamage) {
    layoutResult L = layout(n, P + E, 10);
    if (!L.ok) {
      r.unreadable = true;
      return r;
    }
    size_t A = static_cast<size_t>(L.block), B = static_cast<size_t>(L.base);
    size_t S = P + A + E;
    readBlock(L.block);
    if (E) e.spell = tail(P + A);
    e.amount = num(tail(S));
    e.over = num(tail(S + 1 + B));
    if (e.over < 0) e.over = 0;
    e.crit = tail(S + 6 + B) == "1";
    if (S + 7 + B < n && tail(S + 7 + B) == "1") e.extra = "G";
    e.kind = kind::damage;
    r.ok = true;
    return r;
  }
  if (id == evHeal) {
    layoutResult L = layout(n, P, 4);
    if (!L.ok) {
      r.unreadable = true;
      return r;
    }
    size_t A = static_cast<size_t>(L.block), B = static_cast<size_t>(L.base);
    size_t S = P + A;
    readBlock(L.block);
    e.amount = num(tail(S));
    e.over = num(tail(S + 1 + B));
    e.crit = tail(S + 3 + B) == "1";
    e.kind = kind::heal;
    r.ok = true;
    return r;
  }
  // 18. Misses.
  for (size_t i = P; i < n; ++i) {
    if (isMissType(tail(i))) {
      e.extra = tail(i);
      e.kind = kind::miss;
      r.ok = true;
      return r;
    }
  }
  return r;
}

}  // namespace cm

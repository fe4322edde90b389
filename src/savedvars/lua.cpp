#include "savedvars/lua.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "platform/bytes.h"
#include "platform/text.h"

namespace cm {

namespace {

constexpr int kMaxDepth = 64;

// Bytes that end a word.
struct delimTable {
  bool d[256] = {};
  constexpr delimTable() {
    for (unsigned char c : {' ', '\t', '\r', '\n', ',', ';', '}', ']', '='}) d[c] = true;
  }
};
constexpr delimTable kDelim;

// White space, and "-" that may start a comment.
struct spaceTable {
  bool d[256] = {};
  constexpr spaceTable() {
    for (unsigned char c : {' ', '\t', '\r', '\n', '-'}) d[c] = true;
  }
};
constexpr spaceTable kSpace;

bool isNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Eight bytes at a time, on little-endian machines (byte 0 in the low bits).
constexpr bool kSwar = std::endian::native == std::endian::little;
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

uint64_t load8(const unsigned char* p) {
  return plat::bytes::load64(reinterpret_cast<const char*>(p));
}
// The high bit of each byte that is not zero.
uint64_t nonZeroBytes(uint64_t w) { return (((w & ~kHighs) + ~kHighs) | w) & kHighs; }
// The high bit of each byte that equals c.
uint64_t bytesEqual(uint64_t w, unsigned char c) {
  return ~nonZeroBytes(w ^ (uint64_t{c} * kOnes)) & kHighs;
}
// The high bit of each byte that is not an ASCII digit; exact up to the lowest such byte.
uint64_t nonDigits(uint64_t w) {
  const uint64_t t = w - 0x30 * kOnes;
  return (t | (t + 0x76 * kOnes)) & kHighs;
}
// The value of the len (1 to 8) decimal digits in the low bytes of w.
uint64_t digitsValue(uint64_t w, size_t len) {
  uint64_t v = (w - 0x30 * kOnes) << (8 * (8 - len));
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;
}

}  // namespace

bool readNumber(std::string_view w, double& out) {
  size_t i = 0, n = w.size();
  bool neg = false;
  if (i < n && (w[i] == '+' || w[i] == '-')) neg = w[i++] == '-';
  size_t body = i;
  // Whole numbers of up to 15 digits are exact in a double: no conversion needed.
  if (n - body <= 15 && n > body) {
    int64_t v = 0;
    size_t k = body;
    while (k < n && isDigit(static_cast<unsigned char>(w[k]))) v = v * 10 + (w[k++] - '0');
    if (k == n) {
      double d = static_cast<double>(v);
      out = neg ? -d : d;
      return true;
    }
  }
  size_t intDigits = 0, fracDigits = 0;
  // Decimal exponent of the first non-zero digit, to tell overflow from underflow.
  int64_t lead = 0;
  bool nonzero = false;
  while (i < n && isDigit(static_cast<unsigned char>(w[i]))) {
    if (nonzero) {
      ++lead;
    } else if (w[i] != '0') {
      nonzero = true;
    }
    ++intDigits;
    ++i;
  }
  if (i < n && w[i] == '.') {
    ++i;
    while (i < n && isDigit(static_cast<unsigned char>(w[i]))) {
      if (!nonzero) {
        --lead;
        if (w[i] != '0') nonzero = true;
      }
      ++fracDigits;
      ++i;
    }
  }
  if (intDigits + fracDigits == 0) return false;
  int64_t exp = 0;
  if (i < n && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (w[i] == '+' || w[i] == '-')) eneg = w[i++] == '-';
    size_t e0 = i;
    while (i < n && isDigit(static_cast<unsigned char>(w[i]))) {
      if (exp < 100000000) exp = exp * 10 + (w[i] - '0');
      ++i;
    }
    if (i == e0) return false;
    if (eneg) exp = -exp;
  }
  if (i != n) return false;
  double v = 0;
  if (nonzero) {
    auto r = std::from_chars(w.data() + body, w.data() + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      if (lead + exp > 0) return false;  // beyond the largest double
      v = 0;                             // too small: zero
    } else if (r.ec != std::errc() || r.ptr != w.data() + n) {
      return false;
    }
  }
  out = neg ? -v : v;
  return true;
}

lparser::lparser(std::string_view in, bool (*keep)(const lv&)) : in_(in), keep_(keep) {}

bool lparser::fail(const char* msg) {
  err_ = msg;
  return false;
}

// Skips white space and comments from i on; gives the new position.
static inline size_t skipSpace(const unsigned char* p, size_t n, size_t i) {
  // The usual run: a line end and the next line's tabs.
  if (i < n && p[i] == '\n') {
    ++i;
    bool done = false;
    if (kSwar && i + 8 <= n) {
      const uint64_t other = nonZeroBytes(load8(p + i) ^ (uint64_t{'\t'} * kOnes));
      if (other) {
        // Fewer than eight tabs: the lowest other byte ends the run.
        i += static_cast<size_t>(std::countr_zero(other)) / 8;
        done = true;
      }
    }
    if (!done)
      while (i < n && p[i] == '\t') ++i;
  }
  while (i < n && kSpace.d[p[i]]) {
    if (p[i] != '-') {
      ++i;
    } else if (i + 1 < n && p[i + 1] == '-') {
      const void* lf = std::memchr(p + i, '\n', n - i);
      i = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : n;
    } else {
      break;
    }
  }
  return i;
}

inline void lparser::ws() {
  pos_ = skipSpace(reinterpret_cast<const unsigned char*>(in_.data()), in_.size(), pos_);
}

void lparser::setString(lv& out, std::string_view bytes) {
  if (bytes.size() <= sizeof out.raw_) {
    out.small_ = static_cast<uint8_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(out.raw_, bytes.data(), bytes.size());
    return;
  }
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  char* dst = static_cast<char*>(out_->mem.take(sizeof n + bytes.size()));
  std::memcpy(dst, &n, sizeof n);
  std::memcpy(dst + sizeof n, bytes.data(), bytes.size());
  out.small_ = lv::kStored;
  std::memcpy(out.raw_, &dst, sizeof dst);
}

bool lparser::str(lv& out) {
  const char* p = in_.data();
  const size_t n = in_.size();
  const char q = p[pos_++];
  out.kind = 's';
  // Most strings hold no escape: find the closing quote and copy the bytes once.
  size_t i = pos_;
  while (i < n && p[i] != q && p[i] != '\\' && p[i] != '\n') ++i;
  if (i < n && p[i] == q) {
    setString(out, in_.substr(pos_, i - pos_));
    pos_ = i + 1;
    return true;
  }
  buf_.assign(p + pos_, i - pos_);
  pos_ = i;
  for (;;) {
    if (pos_ >= n) return fail("a string that never ends");
    char c = p[pos_];
    if (c == q) {
      ++pos_;
      setString(out, buf_);
      return true;
    }
    if (c == '\n') return fail("a line break inside a string");
    if (c == '\\' && pos_ + 1 < n) {
      char e = p[pos_ + 1];
      pos_ += 2;
      if (e == 'n' || e == '\n') {
        buf_ += '\n';
      } else if (e == 'r') {
        buf_ += '\r';
      } else if (e == 't') {
        buf_ += '\t';
      } else if (isDigit(static_cast<unsigned char>(e))) {
        unsigned v = static_cast<unsigned>(e - '0');
        for (int k = 0; k < 2 && pos_ < n && isDigit(static_cast<unsigned char>(p[pos_])); ++k)
          v = v * 10 + static_cast<unsigned>(p[pos_++] - '0');
        buf_ += static_cast<char>(v & 0xFF);
      } else {
        buf_ += e;
      }
      continue;
    }
    buf_ += c;
    ++pos_;
  }
}

// A whole number of up to 15 digits at p[i] that a delimiter (or the end) follows: the
// value is read and i moved past it. False, with i unchanged, for anything else.
static inline bool quickNumber(const unsigned char* p, size_t n, size_t& i, lv& out) {
  if (kSwar && i + 8 <= n) {
    const uint64_t w = load8(p + i);
    if (const uint64_t other = nonDigits(w)) {
      // Fewer than eight digits.
      const size_t len = static_cast<size_t>(std::countr_zero(other)) / 8;
      if (len == 0 || !kDelim.d[p[i + len]]) return false;
      out = lv::number(static_cast<double>(digitsValue(w, len)));
      i += len;
      return true;
    }
  }
  size_t k = i;
  const size_t stop = std::min(n, k + 15);
  int64_t v = 0;
  while (k < stop && isDigit(p[k])) v = v * 10 + (p[k++] - '0');
  if (k == i || (k < n && !kDelim.d[p[k]])) return false;
  i = k;
  out = lv::number(static_cast<double>(v));
  return true;
}

// A quoted string without escapes at p[i]: stored and i moved past the closing quote.
// False, with i unchanged, for a string the full reader must see.
inline bool lparser::quickString(const unsigned char* p, size_t n, size_t& i, lv& out) {
  const unsigned char q = p[i];
  size_t k = i + 1;
  if constexpr (kSwar) {
    while (k + 8 <= n) {
      const uint64_t w = load8(p + k);
      const uint64_t stop = bytesEqual(w, q) | bytesEqual(w, '\\') | bytesEqual(w, '\n');
      if (stop) {
        k += static_cast<size_t>(std::countr_zero(stop)) / 8;
        break;
      }
      k += 8;
    }
  }
  while (k < n && p[k] != q && p[k] != '\\' && p[k] != '\n') ++k;
  if (k >= n || p[k] != q) return false;
  out.kind = 's';
  const size_t len = k - i - 1;
  if (len <= sizeof out.raw_ && i + 1 + sizeof out.raw_ <= n) {
    // Eight bytes at once, the ones past the string cleared: on a little-endian machine
    // they are the high bytes of the word.
    uint64_t w = 0;
    if constexpr (kSwar) {
      w = load8(p + i + 1);
      if (len < sizeof w) w &= (uint64_t{1} << (8 * len)) - 1;
    } else if (len != 0) {
      std::memcpy(&w, p + i + 1, len);
    }
    std::memcpy(out.raw_, &w, sizeof w);
    out.small_ = static_cast<uint8_t>(len);
  } else {
    setString(out, in_.substr(i + 1, len));
  }
  i = k + 1;
  return true;
}

bool lparser::value(lv& out, int depth) {
  if (depth > kMaxDepth) return fail("tables nested too deep");
  ws();
  const size_t n = in_.size();
  if (pos_ >= n) return fail("the file ends early");
  const char* p = in_.data();
  char c = p[pos_];
  if (c == '"' || c == '\'') return str(out);
  if (c == '{') {
    ++pos_;
    return table(out, depth);
  }
  size_t i = pos_;
  // Most words are short whole numbers: read them as they are scanned.
  if (isDigit(static_cast<unsigned char>(c))) {
    int64_t v = 0;
    const size_t stop = std::min(n, i + 15);
    while (i < stop && isDigit(static_cast<unsigned char>(p[i]))) v = v * 10 + (p[i++] - '0');
    if (i == n || kDelim.d[static_cast<unsigned char>(p[i])]) {
      pos_ = i;
      out = lv::number(static_cast<double>(v));
      return true;
    }
  }
  while (i < n && !kDelim.d[static_cast<unsigned char>(p[i])]) ++i;
  if (i == pos_) {
    std::snprintf(unexpected_, sizeof unexpected_, "an unexpected \"%c\"", c);
    return fail(unexpected_);
  }
  std::string_view w = in_.substr(pos_, i - pos_);
  pos_ = i;
  double d;
  if (w == "true" || w == "false") {
    out = lv::boolean(w[0] == 't');
  } else if (readNumber(w, d)) {
    out = lv::number(d);
  } else {
    out.kind = 'x';
    setString(out, w);
  }
  return true;
}

bool lparser::table(lv& out, int depth) {
  const size_t base = stack_.size();
  const role is = std::exchange(next_, role::none);
  const char* p = in_.data();
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  const size_t n = in_.size();
  // Below the depth limit, the usual entry ([number] or ["string"] = number or string)
  // is read here in one go; anything else goes through the full reader from where the
  // quick one left off, which then gives the same result and the same error.
  const bool quick = depth < kMaxDepth;
  for (;;) {
    ws();
    if (pos_ >= n) return fail("a table that never ends");
    const size_t start = pos_;
    if (p[pos_] == '}') {
      ++pos_;
      break;
    }
    // The entry is made in its place on the stack: a table read inside it adds its own
    // entries after it and takes them off again. No reference into the stack is held
    // across a call that may read a table, as the stack may move.
    const size_t slot = stack_.size();
    stack_.emplace_back();
    bool keyDone = false;
    if (quick && p[pos_] == '[' && pos_ + 1 < n) {
      size_t i = pos_ + 1;
      const unsigned char c = u[i];
      lv& key = stack_[slot].key;
      if ((isDigit(c) && quickNumber(u, n, i, key)) ||
          ((c == '"' || c == '\'') && quickString(u, n, i, key))) {
        if (i < n && u[i] == ']') {
          ++i;
          i = skipSpace(u, n, i);
          if (i < n && u[i] == '=') {
            keyDone = true;
            pos_ = skipSpace(u, n, i + 1);
          } else {
            pos_ = i;
            return fail("a key without =");
          }
        } else {
          key = lv();
        }
      }
    }
    if (!keyDone && p[pos_] == '[') {
      ++pos_;
      lv key;
      if (!value(key, depth + 1)) return false;
      stack_[slot].key = key;
      ws();
      if (pos_ >= n || p[pos_] != ']') return fail("a key without ]");
      ++pos_;
      ws();
      if (pos_ >= n || p[pos_] != '=') return fail("a key without =");
      ++pos_;
    }
    // The value of "chars" in a CindermothDB table is the table of characters, whose
    // values go to the keep filter.
    blockArena::mark before{};
    if (is == role::db && stack_[slot].key.kind == 's' && stack_[slot].key.s() == "chars") {
      next_ = role::chars;
    } else if (is == role::chars) {
      before = out_->mem.here();
    }
    bool valDone = false;
    if (quick && pos_ < n) {
      size_t i = pos_;
      const unsigned char c = u[i];
      if ((isDigit(c) && quickNumber(u, n, i, stack_[slot].val)) ||
          ((c == '"' || c == '\'') && quickString(u, n, i, stack_[slot].val))) {
        valDone = true;
        pos_ = i;
      }
    }
    if (!valDone) {
      lv val;
      if (!value(val, depth + 1)) return false;
      stack_[slot].val = val;
    }
    next_ = role::none;
    if (is == role::chars && !keep_(stack_[slot].val)) {
      out_->mem.release(before);
      stack_[slot].val = lv();
      stack_[slot].val.kind = 'x';
    }
    ws();
    if (pos_ < n) {
      char c = p[pos_];
      if (c == ',' || c == ';') {
        ++pos_;
      } else if (c != '}') {
        return fail("a missing comma");
      }
    }
    lent& e = stack_[slot];
    e.start = static_cast<uint32_t>(start);
    e.end = static_cast<uint32_t>(pos_);
  }
  const size_t count = stack_.size() - base;
  out.kind = 't';
  if (count) {
    const uint32_t c = static_cast<uint32_t>(count);
    char* dst = static_cast<char*>(out_->mem.take(sizeof c + count * sizeof(lent)));
    std::memcpy(dst, &c, sizeof c);
    std::memcpy(dst + sizeof c, stack_.data() + base, count * sizeof(lent));
    out.small_ = lv::kStored;
    std::memcpy(out.raw_, &dst, sizeof dst);
    stack_.resize(base);
  }
  return true;
}

plat::Result<savedVars> lparser::parse() {
  savedVars result;
  out_ = &result;
  // The tree of a game's file takes about one and a half times the file's bytes; its
  // block is reserved with room to spare, as pages never touched cost nothing.
  result.mem.reserve(in_.size() * 2);
  const size_t n = in_.size();
  const char* p = in_.data();
  bool ok = true;
  if (n > std::numeric_limits<uint32_t>::max()) {
    ok = fail("a file too large");
  }
  while (ok) {
    ws();
    if (pos_ >= n) break;
    const size_t start = pos_;
    while (pos_ < n && isNameByte(static_cast<unsigned char>(p[pos_]))) ++pos_;
    if (pos_ == start) {
      ok = fail("a missing variable name");
      break;
    }
    svar v;
    v.name.assign(p + start, pos_ - start);
    ws();
    if (pos_ >= n || p[pos_] != '=') {
      ok = fail("a variable without =");
      break;
    }
    ++pos_;
    if (keep_ && v.name == "CindermothDB") next_ = role::db;
    ok = value(v.val, 0);
    next_ = role::none;
    if (!ok) break;
    v.start = static_cast<int64_t>(start);
    v.end = static_cast<int64_t>(pos_);
    result.vars.push_back(std::move(v));
  }
  out_ = nullptr;
  if (!ok) {
    size_t upto = std::min(pos_, n);
    long long line = 1 + std::count(p, p + upto, '\n');
    return plat::Err{plat::format("not a SavedVariables file: %s at line %lld", err_, line)};
  }
  return result;
}

plat::Result<savedVars> parseSaved(std::string_view bytes) {
  lparser parser(bytes);
  return parser.parse();
}

plat::Result<savedVars> parseSaved(std::string_view bytes, bool (*keep)(const lv& character)) {
  lparser parser(bytes, keep);
  return parser.parse();
}

std::pair<std::string, bool> keyStr(const lv* key) {
  if (!key) return {std::string(), false};
  if (key->kind == 's') return {std::string(key->s()), true};
  if (key->kind != 'n') return {std::string(), false};
  double d = key->n();
  if (!(std::fabs(d) < 1e15) || d != std::trunc(d)) return {std::string(), false};
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
  return {std::string(buf, r.ptr), true};
}

const lv* cindermothDB(const std::vector<svar>& vars) {
  for (const svar& v : vars)
    if (v.name == "CindermothDB" && v.val.kind == 't') return &v.val;
  return nullptr;
}

}  // namespace cm

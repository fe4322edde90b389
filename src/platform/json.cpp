/*
 * Writes JSON text and reads it back one value at a time, without building a document tree. On the
 * writing side, values go into a single string, and a stack of open containers decides where
 * commas, line breaks and closing brackets go. On the reading side, a set of scan functions checks
 * the grammar by moving an offset, and the pull reader calls them to skip values and to find where
 * numbers and literals end. The reader keeps its place in pos_, so a value has to be read or
 * skipped before the next member or element is asked for. A syntax error stops the reader for
 * good, while a type error is noted and reading goes on.
 */
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text.h"

namespace plat::json {

namespace {

// Length of the well-formed UTF-8 sequence at p (n bytes left, n >= 1), or 0 when the
// first byte does not start one (overlong forms, surrogates and values above U+10FFFF
// included). A bad sequence is replaced one byte at a time.
size_t utf8Len(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  // The test i < n comes first, so a sequence cut off by the end of the text gives 0 instead of a
  // read past it.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  // C0 and C1 could only begin overlong forms of ASCII, so the two-byte leads start at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would give a
    // surrogate (ED A0 80 would be U+D800).
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are by appendString: printable ASCII except " \ < > &.
struct WriteTable {
  bool plain[256] = {};
  constexpr WriteTable() {
    // 0x7F falls in this range too and is written as it is; JSON demands escapes only for control
    // characters below 0x20, the quote and the backslash.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>('\\')] = false;
    plain[static_cast<unsigned char>('<')] = false;
    plain[static_cast<unsigned char>('>')] = false;
    plain[static_cast<unsigned char>('&')] = false;
  }
};
constexpr WriteTable kWrite;

// Bytes that stand for themselves inside a JSON string being read: all but " \, the
// control characters and non-ASCII bytes (which need a UTF-8 check).
// The scanner that only checks a string also passes over non-ASCII bytes (scan).
struct ReadTable {
  bool plain[256] = {};
  bool scan[256] = {};
  constexpr ReadTable() {
    for (int c = 0x20; c < 0x100; ++c) plain[c] = scan[c] = true;
    for (int c = 0x80; c < 0x100; ++c) plain[c] = false;
    plain[static_cast<unsigned char>('"')] = scan[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>('\\')] = scan[static_cast<unsigned char>('\\')] = false;
  }
};
constexpr ReadTable kRead;

// Length of the run of bytes at p that need no attention inside a string: not ", not \,
// not a control character, and (ascii) below 0x80. Eight bytes at a time.
size_t plainRun(const unsigned char* p, size_t n, bool ascii) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    // Copied rather than read through a cast pointer, since p + i need not be aligned for a 64-bit
    // load.
    std::memcpy(&v, p + i, 8);
    uint64_t q = v ^ (ones * '"');
    uint64_t b = v ^ (ones * '\\');
    // For a byte x, (x - k) & ~x has its high bit set when x < k: 0x0A - 0x20 gives 0xEA, and
    // masked 0xE0. The xor above turns a quote or a backslash into zero, which the same test finds
    // with k = 1. A borrow may mark a neighbouring byte wrongly, but only when the block holds a
    // real hit as well.
    uint64_t special = ((v - ones * 0x20) & ~v) | ((q - ones) & ~q) | ((b - ones) & ~b);
    if (ascii) special |= v;
    // This tells that the block holds such a byte, not which one; the table loop below finds it,
    // and also takes the last bytes when fewer than eight are left.
    if (special & highs) break;
  }
  const bool* plain = ascii ? kRead.plain : kRead.scan;
  while (i < n && plain[p[i]]) ++i;
  return i;
}

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void appendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // Example: U+20AC gives E2 82 AC. Surrogates are not refused here; stringAt turns lone ones
    // into U+FFFD before the call.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Where and why a scan stopped; at == npos means the input ended too early.
struct Fail {
  size_t at = std::string_view::npos;
  std::string what;
};

std::string describe(std::string_view t, size_t at) {
  if (at >= t.size()) return "unexpected end of input";
  // Where char is signed, a byte such as 0xE9 would be negative without the cast and print as
  // 0xffffffe9.
  unsigned char c = static_cast<unsigned char>(t[at]);
  if (c >= 0x20 && c < 0x7F) return format("unexpected character '%c'", c);
  return format("unexpected byte 0x%02x", c);
}

// Gives false so that a scanner can report and leave in one statement. An offset at or past the
// end becomes npos, the mark for input that ended too early.
bool failAt(std::string_view t, size_t at, Fail& f) {
  f.at = at >= t.size() ? std::string_view::npos : at;
  f.what = describe(t, at);
  return false;
}

std::string message(const Fail& f) {
  // f.what is not used in this case, which is why the reader can pass an empty text to syntaxError
  // at the end of the input.
  if (f.at == std::string_view::npos) return "invalid JSON: unexpected end of input";
  return format("invalid JSON at offset %llu: %s", static_cast<unsigned long long>(f.at),
                f.what.c_str());
}

void skipWs(std::string_view t, size_t& p) {
  while (p < t.size() && isWs(t[p])) ++p;
}

// p at the opening quote; on success p is just past the closing one.
bool scanString(std::string_view t, size_t& p, Fail& f) {
  const size_t n = t.size();
  ++p;
  for (;;) {
    // Non-ASCII bytes pass without a UTF-8 check: a bad sequence is no syntax error, as stringAt
    // replaces it with U+FFFD on decoding.
    p += plainRun(reinterpret_cast<const unsigned char*>(t.data()) + p, n - p, false);
    if (p >= n) return failAt(t, p, f);
    char c = t[p];
    if (c == '"') {
      ++p;
      return true;
    }
    // plainRun stops at a quote, a backslash or a control character, so what is neither of the
    // first two must be the third.
    if (c != '\\') {
      f.at = p;
      f.what = "control character in a string";
      return false;
    }
    if (p + 1 >= n) return failAt(t, n, f);
    char e = t[p + 1];
    if (e == 'u') {
      // Only the four hex digits are checked. A lone surrogate escape passes here and becomes
      // U+FFFD when the string is decoded.
      for (size_t i = 2; i < 6; ++i)
        if (p + i >= n || hexVal(t[p + i]) < 0) return failAt(t, p + i, f);
      p += 6;
    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
               e == 't') {
      p += 2;
    } else {
      f.at = p + 1;
      f.what = "bad escape in a string";
      return false;
    }
  }
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool scanNumber(std::string_view t, size_t& p, Fail& f) {
  const size_t n = t.size();
  if (p < n && t[p] == '-') ++p;
  if (p >= n || !isDigit(t[p])) return failAt(t, p, f);
  // Nothing more is taken after a leading zero: in 012 the integer part ends at the 0, and the
  // caller then meets the 1 where a separator, a bracket or the end is due.
  if (t[p] == '0') {
    ++p;
  } else {
    while (p < n && isDigit(t[p])) ++p;
  }
  if (p < n && t[p] == '.') {
    ++p;
    if (p >= n || !isDigit(t[p])) return failAt(t, p, f);
    while (p < n && isDigit(t[p])) ++p;
  }
  if (p < n && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < n && (t[p] == '+' || t[p] == '-')) ++p;
    if (p >= n || !isDigit(t[p])) return failAt(t, p, f);
    while (p < n && isDigit(t[p])) ++p;
  }
  return true;
}

// On a mismatch p stays put and f points at the first wrong byte: trux fails at its fourth letter.
// What follows the word is not looked at, so in truex the x is left for the caller to refuse.
bool scanLiteral(std::string_view t, size_t& p, std::string_view word, Fail& f) {
  for (size_t i = 0; i < word.size(); ++i)
    if (p + i >= t.size() || t[p + i] != word[i]) return failAt(t, p + i, f);
  p += word.size();
  return true;
}

// A member's key and its colon; p before the key.
bool scanKey(std::string_view t, size_t& p, Fail& f) {
  skipWs(t, p);
  if (p >= t.size() || t[p] != '"') return failAt(t, p, f);
  if (!scanString(t, p, f)) return false;
  skipWs(t, p);
  if (p >= t.size() || t[p] != ':') return failAt(t, p, f);
  ++p;
  return true;
}

// Checks one value starting at p (white space before it allowed) and moves p past it.
// Containers are tracked in a bit stack, not by recursion, so deep input costs no stack.
bool scanValue(std::string_view t, size_t& p, size_t budget, Fail& f) {
  // Bit d tells whether the container at level d is an object; 512 levels take eight words.
  uint64_t objects[(kMaxDepth + 63) / 64] = {};
  size_t depth = 0;
  const size_t n = t.size();
  for (;;) {
    // A value is expected here.
    skipWs(t, p);
    if (p >= n) return failAt(t, p, f);
    char c = t[p];
    bool closed = false;
    if (c == '{' || c == '[') {
      // budget is the number of levels the caller still allows. Reader::skip passes kMaxDepth less
      // its own open containers, so the bound holds for the whole text and not just for this
      // value; the message names the full limit either way.
      if (depth >= budget) {
        f.at = p;
        f.what = format("nesting deeper than %d levels", kMaxDepth);
        return false;
      }
      bool obj = c == '{';
      // The bit has to be cleared for an array as well as set for an object, because an earlier
      // container at the same level may have left it set, as in [{},[1]].
      uint64_t bit = uint64_t{1} << (depth & 63);
      if (obj)
        objects[depth >> 6] |= bit;
      else
        objects[depth >> 6] &= ~bit;
      ++depth;
      ++p;
      skipWs(t, p);
      // An empty container is settled here, since from this point on a key or a value is demanded.
      // It then counts as a finished value, and control falls to the separators below.
      if (p < n && t[p] == (obj ? '}' : ']')) {
        ++p;
        --depth;
        closed = true;
      } else if (obj) {
        if (!scanKey(t, p, f)) return false;
        continue;
      } else {
        continue;
      }
    }
    if (!closed) {
      bool ok;
      if (c == '"')
        ok = scanString(t, p, f);
      else if (c == '-' || isDigit(c))
        ok = scanNumber(t, p, f);
      else if (c == 't')
        ok = scanLiteral(t, p, "true", f);
      else if (c == 'f')
        ok = scanLiteral(t, p, "false", f);
      else if (c == 'n')
        ok = scanLiteral(t, p, "null", f);
      else
        ok = failAt(t, p, f);
      if (!ok) return false;
    }
    // After a value: separators and closing brackets until the next value is due.
    for (;;) {
      if (depth == 0) return true;
      skipWs(t, p);
      if (p >= n) return failAt(t, p, f);
      // The innermost container sits at level depth - 1; depth 0 has already returned, so the
      // subtraction cannot wrap.
      bool obj = (objects[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1;
      c = t[p];
      if (c == ',') {
        ++p;
        // A key is demanded after each comma in an object, so {"a":1,} fails at the brace. In an
        // array the break leads back to where a value is expected, so [1,] fails at the bracket.
        if (obj && !scanKey(t, p, f)) return false;
        break;
      }
      if (c != (obj ? '}' : ']')) return failAt(t, p, f);
      ++p;
      // The closed container is itself a value of the one around it, so the loop goes on with the
      // parent's separators.
      --depth;
    }
  }
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "a boolean";
    case Kind::Number:
      return "a number";
    case Kind::String:
      return "a string";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
    case Kind::None:
      break;
  }
  return "nothing";
}

}  // namespace

// ---- writing

void appendString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out += '"';
  // Bytes from start up to i are still to be copied. They go out in one append when something
  // needs replacing, or at the end.
  size_t start = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (kWrite.plain[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    size_t len = utf8Len(p + i, n - i);
    if (len == 0) {
      out.append(s.data() + start, i - start);
      // Only the one bad byte is given up, so sound text right after it survives: C3 41 becomes
      // U+FFFD and then A.
      out += kReplacement;
      start = ++i;
    } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 &&
               (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      // These are U+2028 and U+2029, legal inside JSON strings but taken as line ends by older
      // JavaScript. utf8Len gave 3, so the two bytes after the first were there to be tested.
      out.append(s.data() + start, i - start);
      out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
    } else {
      i += len;
    }
  }
  out.append(s.data() + start, n - start);
  out += '"';
}

void appendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Large enough that r.ec needs no check: fixed notation is used only from 1e-6 to below 1e21,
  // which keeps its digits few, and zero takes that branch too.
  char buf[64];
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // The exponent is written with at least two digits ("1e-07"); drop a leading zero.
    char* e = static_cast<char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
    // A distance of 4 means the e, a sign and exactly two digits: 1e-07 becomes 1e-7, while 1e-10
    // and 1e-100 stay as they are.
    if (e && r.ptr - e == 4 && e[2] == '0') {
      e[2] = e[3];
      --r.ptr;
    }
    out.append(buf, r.ptr);
  } else {
    // Given no precision, to_chars writes the fewest digits that read back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
  }
}

Writer::Writer(bool indented) : indented_(indented) {}

void Writer::newline() {
  if (!indented_) return;
  out_ += '\n';
  out_.append(2 * stack_.size(), ' ');
}

void Writer::beforeValue() {
  // key() has already written the comma and marked the level as used, so the value after it adds
  // nothing in front of itself.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // Nothing separates values at the top level, so two written there would run together.
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (l.any) out_ += ',';
  l.any = true;
  newline();
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, false});
}

void Writer::endObject() {
  if (stack_.empty()) return;
  bool object = stack_.back().object;
  bool any = stack_.back().any;
  // Popped before newline(), which indents by the stack's size, so the closing bracket lines up
  // with the line that opened it. An empty container gets no line break and stays {} or [].
  stack_.pop_back();
  if (any) newline();
  out_ += object ? '}' : ']';
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, false});
}

// The bracket comes from the stack entry, not from which of the two calls was made, so either one
// closes the innermost container.
void Writer::endArray() { endObject(); }

void Writer::key(std::string_view k) {
  if (!stack_.empty()) {
    Level& l = stack_.back();
    if (l.any) out_ += ',';
    l.any = true;
    newline();
  }
  appendString(out_, k);
  out_ += indented_ ? ": " : ":";
  afterKey_ = true;
}

void Writer::str(std::string_view s) {
  beforeValue();
  appendString(out_, s);
}

void Writer::integer(int64_t v) {
  beforeValue();
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(double v) {
  beforeValue();
  appendNumber(out_, v);
}

void Writer::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

// The text goes in unchecked and is not indented anew; the caller answers for its being exactly
// one value.
void Writer::raw(std::string_view encoded) {
  beforeValue();
  out_.append(encoded);
}

// ---- reading

Reader::Reader(std::string_view text) : text_(text) {}

// Works on an offset of its own, so the reader's position and recorded error are left alone.
Status Reader::validate() const {
  Fail f;
  size_t p = 0;
  if (!scanValue(text_, p, kMaxDepth, f)) return Err{message(f)};
  skipWs(text_, p);
  // Anything but white space after the value is refused: "1 2" fails at offset 2.
  if (p != text_.size()) {
    f.at = p;
    f.what = describe(text_, p) + " after the value";
    return Err{message(f)};
  }
  return {};
}

Status Reader::status() const {
  if (firstError_.empty()) return {};
  return Err{firstError_};
}

void Reader::ws() {
  while (pos_ < text_.size() && isWs(text_[pos_])) ++pos_;
}

// An earlier type error stays the one reported, but syntax_ is set all the same and stops the
// reading. Gives false so that callers can return it directly.
bool Reader::syntaxError(std::string_view what) {
  if (!syntax_) {
    syntax_ = true;
    if (firstError_.empty()) {
      Fail f;
      f.at = pos_ >= text_.size() ? std::string_view::npos : pos_;
      f.what = std::string(what);
      firstError_ = message(f);
    }
  }
  return false;
}

void Reader::recordType(std::string_view expected) {
  if (!firstError_.empty()) return;
  // peek() passes white space, so the offset in the message is that of the value itself.
  Kind found = peek();
  firstError_ = format("wrong JSON type at offset %llu: expected %.*s, found %s",
                       static_cast<unsigned long long>(pos_), static_cast<int>(expected.size()),
                       expected.data(), kindName(found));
}

// Judges by the first byte alone, so a misspelt tru still counts as Bool and fails when it is read
// or skipped. It also moves pos_ past white space, and the scalar readers rely on that.
Kind Reader::peek() {
  if (syntax_) return Kind::None;
  ws();
  if (pos_ >= text_.size()) return Kind::None;
  switch (text_[pos_]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    default:
      return Kind::None;
  }
}

void Reader::skip() {
  if (syntax_) return;
  Fail f;
  size_t p = pos_;
  if (!scanValue(text_, p, static_cast<size_t>(kMaxDepth) - depth_, f)) {
    // syntaxError takes its offset from pos_, so pos_ is moved to the fault first, with npos
    // turned back into the end of the text.
    pos_ = f.at == std::string_view::npos ? text_.size() : f.at;
    syntaxError(f.what);
    return;
  }
  pos_ = p;
}

void Reader::skipChecked(size_t end, size_t levels) {
  if (syntax_) return;
  // open() keeps depth_ from passing kMaxDepth, so the subtraction cannot wrap. An end that lies
  // before pos_ or beyond the text also falls back to the full scan.
  if (levels > static_cast<size_t>(kMaxDepth) - depth_ || end < pos_ || end > text_.size()) {
    skip();
    return;
  }
  pos_ = end;
}

void Reader::typeError(std::string_view expected) {
  // Recorded before the skip, which moves pos_ past the value that the message describes.
  recordType(expected);
  skip();
}

bool Reader::open(char c) {
  Kind want = c == '{' ? Kind::Object : Kind::Array;
  Kind k = peek();
  if (k == want) {
    if (depth_ >= static_cast<size_t>(kMaxDepth))
      return syntaxError(format("nesting deeper than %d levels", kMaxDepth));
    uint64_t bit = uint64_t{1} << (depth_ & 63);
    if (want == Kind::Object)
      objects_[depth_ >> 6] |= bit;
    else
      objects_[depth_ >> 6] &= ~bit;
    ++depth_;
    ++pos_;
    // Tells next() that no comma is due before the first item.
    firstItem_ = true;
    return true;
  }
  return otherKind(k, want == Kind::Object ? "an object" : "an array");
}

bool Reader::otherKind(Kind k, const char* expected) {
  // peek() also gives None once a syntax error has been met; that first error is then kept.
  if (k == Kind::None) return syntax_ ? false : syntaxError(describe(text_, pos_));
  // A null goes through skip() and not straight past, so that a misspelt one still becomes a
  // syntax error.
  if (k == Kind::Null)
    skip();
  else
    typeError(expected);
  return false;
}

bool Reader::object() { return open('{'); }
bool Reader::array() { return open('['); }

bool Reader::next(char close) {
  if (syntax_ || depth_ == 0) return false;
  // Catches member() called inside an array, or element() inside an object.
  if (innerIsObject() != (close == '}')) return syntaxError("object and array mixed up");
  ws();
  if (pos_ >= text_.size()) return syntaxError("");
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    // The closed container was an item of its parent, so the parent's next item needs a comma
    // before it.
    firstItem_ = false;
    return false;
  }
  if (!firstItem_) {
    // A value that the caller neither read nor skipped also ends here, since its first byte stands
    // where the comma is due.
    if (text_[pos_] != ',') return syntaxError(describe(text_, pos_));
    ++pos_;
    ws();
  }
  firstItem_ = false;
  return true;
}

bool Reader::element() { return next(']'); }

bool Reader::member(std::string_view& key) {
  if (!next('}')) return false;
  if (pos_ >= text_.size() || text_[pos_] != '"') return syntaxError(describe(text_, pos_));
  if (!stringAt(key)) return false;
  ws();
  if (pos_ >= text_.size() || text_[pos_] != ':') return syntaxError(describe(text_, pos_));
  ++pos_;
  return true;
}

bool Reader::member(std::string& key) {
  std::string_view v;
  if (!member(v)) return false;
  key.assign(v.data(), v.size());
  return true;
}

// pos_ at the opening quote. Strings without escapes or bad bytes are given as a view
// into the text; the others are decoded into scratch_.
bool Reader::stringAt(std::string_view& out) {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t n = text_.size();
  const size_t begin = pos_ + 1;
  size_t i = begin;
  for (;;) {
    // Unlike scanString, this run stops at non-ASCII bytes too, so that each sequence is checked;
    // sound ones stay part of the view.
    i += plainRun(t + i, n - i, true);
    if (i >= n) break;
    if (t[i] == '"') {
      out = text_.substr(begin, i - begin);
      pos_ = i + 1;
      return true;
    }
    if (t[i] < 0x80) break;
    size_t len = utf8Len(t + i, n - i);
    if (len == 0) break;
    i += len;
  }
  // The slow path: escapes, bad UTF-8, or an error.
  scratch_.assign(text_.data() + begin, i - begin);
  // The part already passed is sound and now sits in scratch_, so decoding goes on from i. As in
  // appendString, bytes from run up to i wait to be copied in one piece.
  size_t run = i;
  for (;;) {
    while (i < n && kRead.plain[t[i]]) ++i;
    if (i >= n) {
      pos_ = n;
      return syntaxError("");
    }
    unsigned char c = t[i];
    if (c >= 0x80) {
      size_t len = utf8Len(t + i, n - i);
      if (len) {
        // A sound sequence just lengthens the waiting run.
        i += len;
        continue;
      }
    }
    scratch_.append(text_.data() + run, i - run);
    if (c == '"') {
      pos_ = i + 1;
      out = scratch_;
      return true;
    }
    if (c >= 0x80) {
      scratch_ += kReplacement;
      run = ++i;
      continue;
    }
    if (c != '\\') {
      pos_ = i;
      return syntaxError("control character in a string");
    }
    if (i + 1 >= n) {
      pos_ = n;
      return syntaxError("");
    }
    char e = text_[i + 1];
    auto hex4 = [&](size_t at, uint32_t& v) {
      if (at + 4 > n) return false;
      v = 0;
      for (size_t k = 0; k < 4; ++k) {
        int h = hexVal(text_[at + k]);
        if (h < 0) return false;
        v = v << 4 | static_cast<uint32_t>(h);
      }
      return true;
    };
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch_ += e;
        i += 2;
        break;
      case 'b':
        scratch_ += '\b';
        i += 2;
        break;
      case 'f':
        scratch_ += '\f';
        i += 2;
        break;
      case 'n':
        scratch_ += '\n';
        i += 2;
        break;
      case 'r':
        scratch_ += '\r';
        i += 2;
        break;
      case 't':
        scratch_ += '\t';
        i += 2;
        break;
      case 'u': {
        uint32_t r;
        if (!hex4(i + 2, r)) {
          pos_ = i;
          return syntaxError("bad escape in a string");
        }
        i += 6;
        if (r >= 0xD800 && r < 0xDC00) {
          // A high surrogate pairs with an escaped low one right after it; anything
          // else leaves it alone and it becomes U+FFFD.
          uint32_t lo;
          if (i + 1 < n && text_[i] == '\\' && text_[i + 1] == 'u' && hex4(i + 2, lo) &&
              lo >= 0xDC00 && lo < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          } else {
            r = 0xFFFD;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = 0xFFFD;
        }
        appendUtf8(scratch_, r);
        break;
      }
      default:
        pos_ = i + 1;
        return syntaxError("bad escape in a string");
    }
    run = i;
  }
}

bool Reader::str(std::string_view& out) {
  Kind k = peek();
  if (k == Kind::String) return stringAt(out);
  return otherKind(k, "a string");
}

bool Reader::str(std::string& out) {
  std::string_view v;
  if (!str(v)) return false;
  out.assign(v.data(), v.size());
  return true;
}

bool Reader::num(double& out) {
  Kind k = peek();
  if (k != Kind::Number) return otherKind(k, "a number");
  Fail f;
  size_t p = pos_;
  // The extent is settled by the JSON grammar first, because from_chars alone would take forms
  // such as -inf or "1." that JSON refuses.
  if (!scanNumber(text_, p, f)) {
    pos_ = f.at == std::string_view::npos ? text_.size() : f.at;
    return syntaxError(f.what);
  }
  const char* b = text_.data() + pos_;
  const char* e = text_.data() + p;
  double v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is a value this field cannot hold.
    // The decimal exponent of the leading digit tells which.
    const char* q = b + (*b == '-');
    long lead = 0;
    bool seen = false;
    for (; q < e && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') continue;
      if (*q != '0') seen = true;
      // Each zero before the first other digit, on either side of the point, lowers the leading
      // digit's place by one.
      if (!seen) --lead;
    }
    long intDigits = 0;
    for (const char* d = b + (*b == '-'); d < e && isDigit(*d); ++d) ++intDigits;
    long exp = 0;
    if (q < e) {
      ++q;
      bool neg = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      // The bound on exp keeps an absurdly long exponent from overflowing; the sign of the sum
      // below is what counts, not its size.
      for (; q < e && exp < 100000; ++q) exp = exp * 10 + (*q - '0');
      if (neg) exp = -exp;
    }
    // The number is 0.d... times ten to this sum. 1e400 gives 1 + 0 + 400 = 401 and is too large;
    // 0.001e-400 gives 1 - 3 - 400 = -402 and reads as zero.
    if (intDigits + lead + exp > 0) {
      if (firstError_.empty())
        firstError_ = format("number %.*s out of range at offset %llu", static_cast<int>(e - b), b,
                             static_cast<unsigned long long>(pos_));
      // Treated like a type error: the number is passed over and syntax_ stays clear, so reading
      // goes on.
      pos_ = p;
      return false;
    }
    v = *b == '-' ? -0.0 : 0.0;
  }
  pos_ = p;
  out = v;
  return true;
}

bool Reader::i64(int64_t& out) {
  Kind k = peek();
  if (k != Kind::Number) return otherKind(k, "an integer");
  // Most integers are short: read up to 18 digits directly.
  {
    const char* q = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    bool neg = *q == '-';
    if (neg) ++q;
    const char* d0 = q;
    uint64_t u = 0;
    while (q < end && q - d0 < 19 && isDigit(*q)) u = u * 10 + static_cast<uint64_t>(*q++ - '0');
    size_t nd = static_cast<size_t>(q - d0);
    // Up to 19 digits fit in u without wrapping, and fewer than 19 fit in int64_t with either
    // sign. Longer numbers, leading zeros, fractions and exponents go on to the general path
    // below, which checks the full range or makes the error.
    if (nd > 0 && nd < 19 && !(nd > 1 && *d0 == '0') &&
        (q == end || (*q != '.' && *q != 'e' && *q != 'E' && !isDigit(*q)))) {
      int64_t v = static_cast<int64_t>(u);
      out = neg ? -v : v;
      pos_ = static_cast<size_t>(q - text_.data());
      return true;
    }
  }
  Fail f;
  size_t p = pos_;
  if (!scanNumber(text_, p, f)) {
    pos_ = f.at == std::string_view::npos ? text_.size() : f.at;
    return syntaxError(f.what);
  }
  const char* b = text_.data() + pos_;
  const char* e = text_.data() + p;
  int64_t v = 0;
  auto r = std::from_chars(b, e, v);
  // from_chars stops at the point of 1.5 and at the e of 1e3, so r.ptr falls short of e;
  // 9223372036854775808 sets r.ec instead.
  if (r.ec != std::errc() || r.ptr != e) {
    if (firstError_.empty())
      firstError_ = format("wrong JSON type at offset %llu: expected an integer, found number %.*s",
                           static_cast<unsigned long long>(pos_), static_cast<int>(e - b), b);
    pos_ = p;
    return false;
  }
  pos_ = p;
  out = v;
  return true;
}

bool Reader::boolean(bool& out) {
  Kind k = peek();
  if (k != Kind::Bool) return otherKind(k, "a boolean");
  bool v = text_[pos_] == 't';
  Fail f;
  size_t p = pos_;
  // peek() saw only the first letter; the rest of the word is checked here.
  if (!scanLiteral(text_, p, v ? "true" : "false", f)) {
    pos_ = f.at == std::string_view::npos ? text_.size() : f.at;
    return syntaxError(f.what);
  }
  pos_ = p;
  out = v;
  return true;
}

bool keyIs(std::string_view key, std::string_view name) {
  auto lower = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  };
  // Two indexes are needed because one letter of name can match two or three bytes of key, so the
  // lengths may differ in a match.
  size_t i = 0;
  size_t j = 0;
  while (i < key.size() && j < name.size()) {
    auto a = static_cast<unsigned char>(key[i]);
    auto b = lower(static_cast<unsigned char>(name[j]));
    if (lower(a) == b) {
      ++i;
      ++j;
    } else if (b == 's' && key.substr(i, 2) == "\xC5\xBF") {  // U+017F
      // The long s and the Kelvin sign are folded in key only; in name they would have to match
      // byte for byte.
      i += 2;
      ++j;
    } else if (b == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      i += 3;
      ++j;
    } else {
      return false;
    }
  }
  // Both must be used up, or "count" would match "counts".
  return i == key.size() && j == name.size();
}

}  // namespace plat::json

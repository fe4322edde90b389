// JSON writer and streaming reader with the program's conventions:
//  - writer: members in the order they are written, compact or indented (two spaces),
//    integers in plain decimal, floats in the shortest form that reads back the same
//    (plain notation from 1e-6 up to below 1e21, exponent notation outside that range),
//    <, >, &, U+2028 and U+2029 escaped as \u003c, \u003e, \u0026, \u2028, \u2029,
//    bytes that are not valid UTF-8 written as U+FFFD.
//  - reader: a pull parser over text held in memory, no document tree. Keys are
//    compared without regard to letter case (keyIs), unknown members are skipped,
//    a value of the wrong type is a type error that skips the value and lets decoding go
//    on (the first such error is kept and reported), and nesting is bounded.
//
// A decoder of one record reads like this:
//
//   json::Reader r(text);
//   if (Status s = r.validate(); !s) return s;       // not JSON: nothing decoded
//   std::string_view k;
//   if (r.object())
//     while (r.member(k)) {
//       if (json::keyIs(k, "name")) r.str(rec.name);
//       else if (json::keyIs(k, "count")) r.i64(rec.count);
//       else r.skip();                                // unknown member
//     }
//   return r.status();                                // the first type error, if any
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace plat::json {

// Appends s as a JSON string (quotes included) with the escapes described above.
void appendString(std::string& out, std::string_view s);
// Appends a float in the shortest round-trip form described above. NaN and the
// infinities have no JSON form and are written as null.
void appendNumber(std::string& out, double v);

class Writer {
 public:
  explicit Writer(bool indented = false);
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);  // inside an object, before each value
  void str(std::string_view s);
  void integer(int64_t v);
  void number(double v);
  void boolean(bool v);
  void null();
  // Already-encoded JSON, written as one value.
  void raw(std::string_view encoded);
  // Room for a text of about n bytes, so that a large one is not copied as it grows.
  void reserve(size_t n) { out_.reserve(n); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();
  std::string out_;
  bool indented_;
  // Per open container: whether it is an object, and whether it has a value yet.
  struct Level {
    bool object;
    bool any;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

enum class Kind { None, Null, Bool, Number, String, Array, Object };

// The deepest nesting accepted; deeper input is a syntax error.
inline constexpr int kMaxDepth = 512;

class Reader {
 public:
  explicit Reader(std::string_view text);

  // Checks that the whole text is exactly one JSON value (white space around it
  // allowed) within kMaxDepth. Decoders call this first, so that input that is not
  // JSON decodes to nothing at all.
  Status validate() const;

  // Kind of the next value (None at the end or on bad input).
  Kind peek();

  // Objects: object() consumes "{" (false and a type error, value skipped, when the next
  // value is not an object; false without an error for null); then member(key) gives
  // each key in turn (its ":" consumed) and false after the closing "}". The member's
  // value must then be read or skipped. The string_view form points into the text or
  // into the reader's own buffer and stays valid until the next call on the reader.
  bool object();
  bool member(std::string& key);
  bool member(std::string_view& key);
  // Arrays likewise: array() then element() before each value, false after "]".
  bool array();
  bool element();

  // Scalars: false and a type error (the value skipped) when the kind differs. null is
  // accepted by every reader and leaves the target unchanged, as a missing member would;
  // the result is then false without an error. str() reuses the capacity of out.
  bool str(std::string& out);
  bool str(std::string_view& out);  // valid until the next call on the reader
  bool num(double& out);
  bool i64(int64_t& out);  // an integer literal in range only; 1.5 or 1e3 is a type error
  bool boolean(bool& out);

  // Skips the next value whatever it is.
  void skip();
  // Goes on after a value the caller has read from the text itself and found sound: it
  // starts at pos() and ends before `end`, with at most `levels` containers nested. When
  // that nesting goes beyond what the reader allows from here, the value is skipped as
  // skip() would, and fails the same way.
  void skipChecked(size_t end, size_t levels);

  // A type error noticed by the caller: recorded (the first one is kept), value skipped.
  void typeError(std::string_view expected);

  // Syntax errors stop the reading; type errors do not.
  bool failed() const { return syntax_; }
  // The first error of either kind, or empty.
  std::string error() const { return firstError_; }
  // The first error as a status.
  Status status() const;
  size_t pos() const { return pos_; }

 private:
  void ws();
  bool syntaxError(std::string_view what);
  void recordType(std::string_view expected);
  bool open(char c);
  bool next(char close);
  bool stringAt(std::string_view& out);
  // The next value is of kind k, not the one wanted: a null is passed over, another kind
  // is a type error, the end of the input a syntax error. Always false.
  bool otherKind(Kind k, const char* expected);
  std::string_view text_;
  size_t pos_ = 0;
  // Per open container, a bit: set for an object.
  uint64_t objects_[(kMaxDepth + 63) / 64] = {};
  size_t depth_ = 0;
  bool innerIsObject() const { return (objects_[(depth_ - 1) >> 6] >> ((depth_ - 1) & 63)) & 1; }
  // Whether the innermost container has had no member or element yet.
  bool firstItem_ = false;
  bool syntax_ = false;
  std::string firstError_;
  std::string scratch_;
};

// A fast reader of rows (arrays of numbers and texts) straight from the text, for the
// compact form the writer gives. It follows integers and texts of plain printable ASCII
// only; anything else (a float, an escape, a nested value) is refused, and the caller puts
// the reader back (setPos) to read that row the general way. Away from the end of the text
// an integer is read without bounds tests.
class RowReader {
 public:
  RowReader(std::string_view text, size_t pos) : t_(text), p_(pos) {}
  size_t pos() const { return p_; }
  void setPos(size_t p) { p_ = p; }
  void ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\r' || t_[p_] == '\t'))
      ++p_;
  }
  // The character c, after white space.
  bool eat(char c) {
    if (p_ < t_.size() && t_[p_] == c) {  // compact text: no white space to pass
      ++p_;
      return true;
    }
    ws();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // An integer of at most 18 digits, in the form JSON allows (no leading zero, no "-0"),
  // not followed by a fraction or an exponent.
  bool integer(int64_t& out) {
    if (t_.size() - p_ > 20) {
      // Away from the end of the text, a number that starts at once (compact text): no
      // bounds to test. Anything else goes the general way below.
      const char* s = t_.data() + p_;
      const bool neg = *s == '-';
      const size_t d0 = neg ? 1 : 0;
      const char* digits = s + d0;
      size_t k = 0;
      uint64_t v = 0;
      // Two digits a turn, at most eighteen in all (the text holds them: see above).
      while (k < 18) {
        auto d = static_cast<unsigned>(static_cast<unsigned char>(digits[k])) - unsigned{'0'};
        if (d > 9) break;
        auto e = static_cast<unsigned>(static_cast<unsigned char>(digits[k + 1])) - unsigned{'0'};
        if (e > 9) {
          v = v * 10 + d;
          ++k;
          break;
        }
        v = v * 100 + d * 10 + e;
        k += 2;
      }
      const size_t q = d0 + k;
      if (q > d0) {
        if ((q - d0 > 1 && s[d0] == '0') || (neg && v == 0)) return false;
        char c = s[q];
        if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E') return false;
        out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
        p_ += q;
        return true;
      }
    }
    return integerAnywhere(out);
  }
  // A text of printable ASCII without escapes; out points into the text.
  bool plain(std::string_view& out) {
    ws();
    if (p_ >= t_.size() || t_[p_] != '"') return false;
    size_t q = p_ + 1;
    while (q < t_.size()) {
      auto c = static_cast<unsigned char>(t_[q]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20 || c >= 0x7f) return false;
      ++q;
    }
    if (q >= t_.size()) return false;
    out = t_.substr(p_ + 1, q - p_ - 1);
    p_ = q + 1;
    return true;
  }

 private:
  bool integerAnywhere(int64_t& out) {
    ws();
    const char* s = t_.data();
    const size_t n = t_.size();
    size_t q = p_;
    bool neg = q < n && s[q] == '-';
    if (neg) ++q;
    const size_t d0 = q;
    uint64_t v = 0;
    if (n - d0 > 18) {
      // Away from the end of the text: only the digit test bounds the loop.
      const size_t lim = d0 + 18;
      for (;;) {
        auto d = static_cast<unsigned>(static_cast<unsigned char>(s[q])) - unsigned{'0'};
        if (d > 9 || q == lim) break;
        v = v * 10 + d;
        ++q;
      }
    } else {
      for (; q < n && q - d0 < 18; ++q) {
        auto d = static_cast<unsigned>(static_cast<unsigned char>(s[q])) - unsigned{'0'};
        if (d > 9) break;
        v = v * 10 + d;
      }
    }
    if (q == d0 || (q - d0 > 1 && t_[d0] == '0') || (neg && v == 0)) return false;
    if (q < t_.size() &&
        ((t_[q] >= '0' && t_[q] <= '9') || t_[q] == '.' || t_[q] == 'e' || t_[q] == 'E'))
      return false;
    out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    p_ = q;
    return true;
  }
  std::string_view t_;
  size_t p_;
};

// Reads the array at pos of text whose elements are arrays (rows): each goes to row(rr),
// which reads it whole from the RowReader rr and gives true, or gives false for a row of
// a shape it does not follow; rr is then put back at the row's start, the row is checked
// as JSON and its text handed to other(text). Gives false when the text there is not
// such an array (or not JSON); else end is where the array ends.
template <typename Row, typename Other>
bool readRows(std::string_view text, size_t pos, size_t& end, Row&& row, Other&& other) {
  RowReader rr(text, pos);
  if (!rr.eat('[')) return false;
  if (rr.eat(']')) {
    end = rr.pos();
    return true;
  }
  for (;;) {
    const size_t start = rr.pos();
    if (!row(rr)) {
      rr.setPos(start);
      rr.ws();
      const size_t at = rr.pos();
      if (at >= text.size() || text[at] != '[') return false;
      Reader sub(text.substr(at));
      sub.skip();
      if (sub.failed()) return false;
      other(text.substr(at, sub.pos()));
      rr.setPos(at + sub.pos());
    }
    if (rr.eat(',')) continue;
    if (rr.eat(']')) {
      end = rr.pos();
      return true;
    }
    return false;
  }
}

// Key comparison without regard to letter case: ASCII letters, and the two non-ASCII
// letters that fold to ASCII ones (U+017F long s and U+212A Kelvin sign).
bool keyIs(std::string_view key, std::string_view name);

}  // namespace plat::json

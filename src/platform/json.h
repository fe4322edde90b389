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

// Key comparison without regard to letter case: ASCII letters, and the two non-ASCII
// letters that fold to ASCII ones (U+017F long s and U+212A Kelvin sign).
bool keyIs(std::string_view key, std::string_view name);

}  // namespace plat::json

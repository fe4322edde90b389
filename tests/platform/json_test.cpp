/*
 * Pins down the exact text the JSON writer makes and what the pull reader takes from good, odd and
 * broken text. The record tests use a small decoder that validates the whole text first and then
 * walks its members, so a syntax error leaves the record untouched. A type mismatch works
 * differently: the reader notes the first one, passes over the value and goes on. Tests that drive
 * a reader directly tell the two apart by failed(), which stays false after a mismatch and turns
 * true on broken syntax or too deep nesting.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace json = plat::json;

namespace {

// A small record and its decoder, written the way the program's units decode theirs.
struct Sample {
  std::string name;
  int64_t count = 0;
  double ratio = 0;
  bool on = false;
  std::vector<std::string> tags;
  bool operator==(const Sample&) const = default;
};

// Fills s from text and returns the first problem found. A missing member keeps the value s had on
// entry, and so does a null one, except that null empties tags.
plat::Status decodeSample(std::string_view text, Sample& s) {
  json::Reader r(text);
  // Has to come before the first read: for {"name":"x","count":1 without its closing brace, the
  // walk below would already have stored the name by the time it met the end.
  if (plat::Status v = r.validate(); !v) return v;
  std::string_view k;
  // object() is false for null as well as for a wrong type. Null records no error, so a bare null
  // decodes successfully and changes nothing.
  if (r.object())
    while (r.member(k)) {
      if (json::keyIs(k, "name")) {
        r.str(s.name);
      } else if (json::keyIs(k, "count")) {
        r.i64(s.count);
      } else if (json::keyIs(k, "ratio")) {
        r.num(s.ratio);
      } else if (json::keyIs(k, "on")) {
        r.boolean(s.on);
      } else if (json::keyIs(k, "tags")) {
        // peek() leaves the value in place, so array() below still has to consume it, null
        // included. Elements are appended, hence a second tags member in the same text adds to the
        // list of the first.
        if (r.peek() == json::Kind::Null) s.tags.clear();
        if (r.array())
          while (r.element()) {
            std::string t;
            // A wrong element is dropped and the loop goes on: ["a",1,"b"] gives the tags a and b
            // plus a recorded error.
            if (r.str(t)) s.tags.push_back(t);
          }
      } else {
        r.skip();
      }
    }
  return r.status();
}

std::string writeNumber(double v) {
  std::string out;
  json::appendNumber(out, v);
  return out;
}

std::string writeString(std::string_view s) {
  std::string out;
  json::appendString(out, s);
  return out;
}

// Reads one string without validating first. A failed read is reported but doesn't stop the test,
// so the caller still compares whatever out holds.
std::string readString(std::string_view text) {
  json::Reader r(text);
  std::string out;
  EXPECT_TRUE(r.str(out)) << text << ": " << r.error();
  return out;
}

}  // namespace

// Pins the switch of notation: 1e-6 and 1e20 are written out in full, 1e-7 and 1e21 with an
// exponent. NaN and infinity become null, as JSON has no number for them. The literal
// 9007199254740993.0 lies halfway between two doubles and is already 9007199254740992 before the
// writer sees it.
TEST(JsonWrite, Floats) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {100, "100"},
      {-2.5, "-2.5"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.2345e-10, "1.2345e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(writeNumber(c.v), c.want) << c.want;
}

// Finite doubles have to come back with the same 64 bits. Raw random bits make all exponents
// equally likely, which evenly drawn numbers would not.
TEST(JsonWrite, FloatsReadBackBitForBit) {
  std::mt19937_64 rng(20260101);
  json::Writer w;
  std::vector<double> values;
  w.beginArray();
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // NaN and infinity would be written as null and can't come back. Leaving before both the push
    // and the write keeps values in step with the array.
    if (!std::isfinite(v)) continue;
    values.push_back(v);
    w.number(v);
  }
  // Values near the notation boundaries as well.
  for (double v : {1e-6, std::nextafter(1e-6, 0.0), 1e21, std::nextafter(1e21, 0.0), 0.1, 1 / 3.0})
    values.push_back(v), w.number(v);
  w.endArray();
  json::Reader r(w.text());
  ASSERT_TRUE(r.validate());
  ASSERT_TRUE(r.array());
  size_t i = 0;
  while (r.element()) {
    double got = 0;
    ASSERT_TRUE(r.num(got));
    ASSERT_LT(i, values.size());
    // Compares bytes, because == takes -0 and 0 for the same value.
    EXPECT_EQ(std::memcmp(&got, &values[i], sizeof got), 0) << writeNumber(values[i]);
    ++i;
  }
  EXPECT_EQ(i, values.size());
  EXPECT_EQ(r.error(), "");
}

// Both ends of int64_t must come out digit for digit; going through a double would already turn
// 9223372036854775807 into 9223372036854775808.
TEST(JsonWrite, Integers) {
  json::Writer w;
  w.beginArray();
  w.integer(0);
  w.integer(-1);
  w.integer(std::numeric_limits<int64_t>::max());
  w.integer(std::numeric_limits<int64_t>::min());
  w.endArray();
  EXPECT_EQ(w.text(), "[0,-1,9223372036854775807,-9223372036854775808]");
}

TEST(JsonWrite, Strings) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f\x7f", 6), R"("\u0000\u0001\u0008\u000c\u001f)"
                                                   "\x7f\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", "\"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\""},
      // Bad bytes become U+FFFD one byte at a time.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(writeString(c.in), c.want) << c.want;
}

TEST(JsonWrite, CompactAndIndented) {
  auto build = [](json::Writer& w) {
    w.beginObject();
    w.key("code");
    w.str("cmv1.x");
    w.key("list");
    w.beginArray();
    w.integer(1);
    w.beginObject();
    w.key("a");
    w.boolean(true);
    w.endObject();
    w.endArray();
    w.key("empty");
    w.beginObject();
    w.endObject();
    w.key("none");
    w.beginArray();
    w.endArray();
    w.key("n");
    w.null();
    w.key("raw");
    // raw() puts the text in as given: it stays {"x":1} without spaces even in the indented
    // output.
    w.raw(R"({"x":1})");
    w.key("f");
    w.number(0.5);
    w.endObject();
  };
  json::Writer compact;
  build(compact);
  EXPECT_EQ(compact.text(),
            R"({"code":"cmv1.x","list":[1,{"a":true}],"empty":{},"none":[],"n":null,)"
            R"("raw":{"x":1},"f":0.5})");
  json::Writer indented(true);
  build(indented);
  EXPECT_EQ(indented.take(),
            "{\n"
            "  \"code\": \"cmv1.x\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": true\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"n\": null,\n"
            "  \"raw\": {\"x\":1},\n"
            "  \"f\": 0.5\n"
            "}");
}

// Offsets in the errors count bytes from 0: in {"name":"x",} the closing brace after the comma is
// at 12. In the long string the opening quote is at 8 and nineteen letters fill 9 to 27, which
// puts the control character at 28.
TEST(JsonRead, DecodesRecords) {
  struct Case {
    const char* name;
    std::string text;
    Sample want;
    const char* error;  // part of the error text, "" for none
  } cases[] = {
      {"all members",
       R"({"name":"x","count":-3,"ratio":0.25,"on":true,"tags":["a","b"]})",
       {"x", -3, 0.25, true, {"a", "b"}},
       ""},
      {"keys in other letter case",
       R"({"NAME":"x","Count":3,"rAtIo":1e2,"ON":true,"Tags":[]})",
       {"x", 3, 100, true, {}},
       ""},
      {"unknown members, nested ones too",
       R"({"extra":{"a":[1,{"b":[]}],"c":"}]"},"name":"x","more":[[],[{}],"]"],"z":null,)"
       R"("t":true,"count":2})",
       {"x", 2, 0, false, {}},
       ""},
      {"missing members", R"({"name":"x"})", {"x", 0, 0, false, {}}, ""},
      {"empty object", "{}", {}, ""},
      {"white space", " \t\r\n{ \"name\" : \"x\" , \"count\" : 1 }\n", {"x", 1, 0, false, {}}, ""},
      {"wrong type, decoding goes on",
       R"({"name":5,"count":7,"on":"yes","ratio":2})",
       {"", 7, 2, false, {}},
       "expected a string, found a number"},
      {"wrong type of a container",
       R"({"tags":{"a":"b"},"name":"x"})",
       {"x", 0, 0, false, {}},
       "expected an array, found an object"},
      {"wrong element type",
       R"({"tags":["a",1,"b"]})",
       {"", 0, 0, false, {"a", "b"}},
       "expected a string, found a number"},
      {"not an object", R"(["name","x"])", {}, "expected an object, found an array"},
      {"fraction as integer",
       R"({"count":1.5,"name":"x"})",
       {"x", 0, 0, false, {}},
       "expected an integer, found number 1.5"},
      {"exponent as integer", R"({"count":1e3})", {}, "found number 1e3"},
      {"integer too large", R"({"count":9223372036854775808})", {}, "9223372036854775808"},
      {"integer too small", R"({"count":-9223372036854775809})", {}, "-9223372036854775809"},
      {"largest integers",
       R"({"count":-9223372036854775808})",
       {"", std::numeric_limits<int64_t>::min(), 0, false, {}},
       ""},
      {"18 digits",
       R"({"count":-999999999999999999})",
       {"", -999999999999999999, 0, false, {}},
       ""},
      {"19 digits",
       R"({"count":9223372036854775807})",
       {"", std::numeric_limits<int64_t>::max(), 0, false, {}},
       ""},
      {"integer with a zero exponent", R"({"count":5E0})", {}, "found number 5E0"},
      {"float too large", R"({"ratio":1e400,"count":1})", {"", 1, 0, false, {}}, "out of range"},
      {"float too small reads as zero", R"({"ratio":-1e-400})", {}, ""},
      {"duplicate member, last wins", R"({"count":1,"count":2})", {"", 2, 0, false, {}}, ""},
      // Syntax errors: nothing at all is decoded.
      {"truncated", R"({"name":"x","count":1)", {}, "end of input"},
      {"truncated in a string", R"({"name":"x)", {}, "end of input"},
      {"empty text", "", {}, "end of input"},
      {"trailing comma", R"({"name":"x",})", {}, "offset 12"},
      {"text after the value", R"({"name":"x"} {})", {}, "after the value"},
      {"control character in a string", "{\"name\":\"a\nb\"}", {}, "control character"},
      {"control character late in a long string",
       "{\"name\":\"abcdefghijklmnopqrs\x01t\"}",
       {},
       "offset 28: control character"},
      {"bad literal", R"({"on":tru})", {}, "invalid JSON"},
      {"leading zero", R"({"count":01})", {}, "invalid JSON"},
      {"bad escape", R"({"name":"\x"})", {}, "bad escape"},
      {"single quotes", "{'name':'x'}", {}, "unexpected character '''"},
  };
  for (const Case& c : cases) {
    Sample got;
    plat::Status st = decodeSample(c.text, got);
    // Checked for failing texts too: after a type error the other members must be there, after a
    // syntax error none.
    EXPECT_EQ(got, c.want) << c.name;
    if (*c.error) {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_NE(st.error().find(c.error), std::string::npos) << c.name << ": " << st.error();
    } else {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error();
    }
  }
}

// The fields start with values other than their defaults, so a null that reset one to 0 or an
// empty string would show.
TEST(JsonRead, NullLeavesFieldsAlone) {
  Sample s{"keep", 4, 0.5, true, {"t"}};
  ASSERT_TRUE(decodeSample(R"({"name":null,"count":null,"ratio":null,"on":null})", s));
  EXPECT_EQ(s, (Sample{"keep", 4, 0.5, true, {"t"}}));
  ASSERT_TRUE(decodeSample("null", s));
  EXPECT_EQ(s.name, "keep");
}

// All three members have the wrong type, yet the message names the first. Its offset points at the
// value, not the key: in {"on":1 the 1 is byte 6.
TEST(JsonRead, FirstErrorIsKept) {
  Sample s;
  plat::Status st = decodeSample(R"({"on":1,"name":[],"count":"x"})", s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "wrong JSON type at offset 6: expected a boolean, found a number");
}

TEST(JsonRead, Strings) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00C9\u20ac")", "A\xc3\xa9\xc3\x89\xe2\x82\xac"},
      {R"("\u003c\u003e\u0026\u2028")", "<>&\xe2\x80\xa8"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\ud834\udd1e")", "\xf0\x9d\x84\x9e"},
      {R"("\ud834")", "\xef\xbf\xbd"},
      {R"("\udd1e")", "\xef\xbf\xbd"},
      {R"("\ud834\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ud834x")", "\xef\xbf\xbdx"},
      {R"("\ud834\ud834\udd1e")", "\xef\xbf\xbd\xf0\x9d\x84\x9e"},
      {"\"\xc3\xa9\xf0\x9d\x84\x9e\"", "\xc3\xa9\xf0\x9d\x84\x9e"},
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xed\xa0\x80\\n\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(readString(c.text), c.want) << c.text;
}

TEST(JsonRead, StringsRoundTrip) {
  // Every text the writer makes reads back as the writer's view of it: the same bytes,
  // with bad UTF-8 replaced.
  std::mt19937 rng(7);
  const std::string pieces[] = {"a",
                                "<",
                                "&",
                                "\"",
                                "\\",
                                "\n",
                                std::string("\0", 1),
                                "\x1f",
                                "\xc3\xa9",
                                "\xe2\x80\xa8",
                                "\xf0\x9f\x98\x80",
                                " "};
  for (int i = 0; i < 500; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 12);
    for (int j = 0; j < n; ++j) s += pieces[rng() % std::size(pieces)];
    EXPECT_EQ(readString(writeString(s)), s);
  }
  EXPECT_EQ(readString(writeString("x\xff")), "x\xef\xbf\xbd");
}

TEST(JsonRead, ViewsAndScalars) {
  json::Reader r(R"({"k\u0065y":"v","plain":"w","n":3,"b":false,"x":[1,2]})");
  ASSERT_TRUE(r.validate());
  ASSERT_TRUE(r.object());
  std::string_view k, v;
  ASSERT_TRUE(r.member(k));
  EXPECT_EQ(k, "key");
  ASSERT_TRUE(r.str(v));
  EXPECT_EQ(v, "v");
  ASSERT_TRUE(r.member(k));
  EXPECT_EQ(k, "plain");
  EXPECT_EQ(r.peek(), json::Kind::String);
  ASSERT_TRUE(r.str(v));
  EXPECT_EQ(v, "w");
  ASSERT_TRUE(r.member(k));
  double d = 0;
  EXPECT_EQ(r.peek(), json::Kind::Number);
  ASSERT_TRUE(r.num(d));
  EXPECT_EQ(d, 3);
  ASSERT_TRUE(r.member(k));
  bool b = true;
  EXPECT_EQ(r.peek(), json::Kind::Bool);
  ASSERT_TRUE(r.boolean(b));
  EXPECT_FALSE(b);
  ASSERT_TRUE(r.member(k));
  EXPECT_EQ(r.peek(), json::Kind::Array);
  // Records the mismatch and passes over the array as well, for the next member() finds the
  // closing brace instead of the unread 1. The array's bracket is at offset 48.
  r.typeError("a number");
  EXPECT_FALSE(r.member(k));
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.error(), "wrong JSON type at offset 48: expected a number, found an array");
  EXPECT_EQ(r.peek(), json::Kind::None);
}

TEST(JsonRead, DeepNestingIsAnErrorNotACrash) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const std::string deepObj = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(10000, '}');
    return s;
  }();
  for (const std::string* text : {&deep, &deepObj}) {
    json::Reader r(*text);
    plat::Status st = r.validate();
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("nesting deeper than 512 levels"), std::string::npos) << st.error();
    // Without validating first, skipping fails the same way.
    json::Reader s(*text);
    s.skip();
    EXPECT_TRUE(s.failed());
    // And so does walking into it container by container.
    json::Reader w(*text);
    int depth = 0;
    // Each round enters one container and steps to its first child, the next container. The
    // conditional binds more loosely than &&, so a round is either array() with element() or
    // object() with member(). The loop ends when an entry is refused.
    while (w.peek() == json::Kind::Array ? w.array() && w.element() : w.object() && [&] {
      std::string_view k;
      return w.member(k);
    }())
      ++depth;
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(depth, json::kMaxDepth);
  }
  // As a member's value inside a record.
  Sample smp;
  plat::Status st = decodeSample("{\"x\":" + deep + ",\"name\":\"y\"}", smp);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(smp.name, "");
}

TEST(JsonRead, DepthLimitIsExact) {
  const int n = json::kMaxDepth;
  EXPECT_TRUE(json::Reader(std::string(n, '[') + std::string(n, ']')).validate());
  EXPECT_FALSE(json::Reader(std::string(n + 1, '[') + std::string(n + 1, ']')).validate());
}

// A value the caller read from the text itself: the reader goes on after it as after
// skip(), unless its nesting is beyond the limit from where the reader stands.
TEST(JsonRead, SkipCheckedGoesOnAfterTheValue) {
  const std::string text = R"({"ev":[[1,2],[3]],"n":7})";
  json::Reader r(text);
  ASSERT_TRUE(r.object());
  std::string_view k;
  ASSERT_TRUE(r.member(k));
  EXPECT_EQ(r.peek(), json::Kind::Array);
  // One past the value's last byte: the array spans 6 to 16, so end is 17, the comma before "n".
  // The 2 passed below is the nesting of the array itself, without the object around it.
  const size_t end = text.find(",\"n\"");
  r.skipChecked(end, 2);
  EXPECT_EQ(r.pos(), end);
  ASSERT_TRUE(r.member(k));
  EXPECT_EQ(k, "n");
  int64_t n = 0;
  ASSERT_TRUE(r.i64(n));
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(r.member(k));
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.peek(), json::Kind::None);

  // Nested deeper than the reader allows from here: skipped, and failing, as skip() does.
  const int d = json::kMaxDepth;
  const std::string deep = "[" + std::string(d, '[') + std::string(d, ']') + "]";
  // The reader already stands in one array. With 1 the total fits; with d it makes d + 1 and must
  // fail. The value's true depth is d in both rounds, so the reader goes by the number it is told.
  for (size_t levels : {size_t{1}, static_cast<size_t>(d)}) {
    json::Reader w(deep);
    ASSERT_TRUE(w.array());
    ASSERT_TRUE(w.element());
    w.skipChecked(deep.size() - 1, levels);
    if (levels == 1) {
      EXPECT_FALSE(w.failed());
      EXPECT_EQ(w.pos(), deep.size() - 1);
      EXPECT_FALSE(w.element());
    } else {
      EXPECT_TRUE(w.failed());
    }
  }
}

TEST(JsonRead, MalformedInputWithoutValidation) {
  // Decoders validate first, but the pull calls stay safe on bad input anyway.
  const char* texts[] = {"{",         "{\"a\"",      "{\"a\":", "{\"a\":1,", "[1 2]",
                         "{\"a\" 1}", "[\"\\u12\"]", "[\"ab",   "[tru",      "[-]",
                         "{1:2}",     "[1,]",        "[\"\\",   "{\"a\":1}}"};
  for (const char* t : texts) {
    json::Reader r(t);
    Sample s;
    std::string_view k;
    // Bounds the loops, so a reader that stopped advancing would fail the check below instead of
    // hanging the test.
    int steps = 0;
    if (r.peek() == json::Kind::Array) {
      if (r.array())
        while (r.element() && ++steps < 100) r.skip();
    } else if (r.object()) {
      while (r.member(k) && ++steps < 100) r.skip();
    }
    // The trailing "}" of the last text is past the value and only validate() sees it.
    if (std::string_view(t) == "{\"a\":1}}") {
      EXPECT_FALSE(r.validate().ok());
      continue;
    }
    EXPECT_TRUE(r.failed()) << t;
    EXPECT_NE(r.error(), "") << t;
    EXPECT_LT(steps, 100) << t;
  }
}

// Two characters outside ASCII match plain letters, as in Unicode case folding: U+017F equals s
// and U+212A equals k. Such a key is longer in bytes than the name it equals, 5 against 4 for
// last, so unequal lengths don't rule out a match.
TEST(JsonKeys, LetterCase) {
  struct Case {
    const char* key;
    const char* name;
    bool same;
  } cases[] = {
      {"last_sent", "last_sent", true},    {"LAST_SENT", "last_sent", true},
      {"Last_Sent", "LAST_sent", true},    {"last_sen", "last_sent", false},
      {"last_sentx", "last_sent", false},  {"", "", true},
      {"last-sent", "last_sent", false},   {"la\xc5\xbft", "last", true},
      {"\xe2\x84\xaaills", "kills", true}, {"\xc3\xa9", "e", false},
      {"\xc3\xa9", "\xc3\xa9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(json::keyIs(c.key, c.name), c.same) << c.key;
}

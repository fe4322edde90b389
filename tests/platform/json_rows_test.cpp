#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.h"

namespace json = plat::json;

namespace {

// Text that keeps a number away from the end of the text, where the reader takes its path
// without bounds tests.
const std::string kFar(32, ' ');

TEST(JsonRows, IntegersNearAndAwayFromTheEnd) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
    size_t used;  // bytes the number takes
  };
  const Case cases[] = {
      {"0", true, 0, 1},
      {"7,", true, 7, 1},
      {"-1]", true, -1, 2},
      {"42 ", true, 42, 2},
      {"123456789012345678", true, 123456789012345678, 18},
      {"-123456789012345678", true, -123456789012345678, 19},
      {"1234567890123456789", false, 0, 0},  // more than eighteen digits
      {"01", false, 0, 0},
      {"-0", false, 0, 0},
      {"-00", false, 0, 0},
      {"1.5", false, 0, 0},
      {"2e3", false, 0, 0},
      {"3E3", false, 0, 0},
      {"-", false, 0, 0},
      {"\"1\"", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    for (const std::string& after : {std::string(), kFar}) {
      const std::string text = std::string(c.text) + after;
      SCOPED_TRACE("\"" + text + "\"");
      json::RowReader r(text, 0);
      int64_t v = 99;
      ASSERT_EQ(r.integer(v), c.ok);
      if (c.ok) {
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(r.pos(), c.used);
      }
    }
  }
  // White space before a number is passed over on either path.
  for (const std::string& after : {std::string(), kFar}) {
    const std::string text = " \n\t\r-5" + after;
    json::RowReader r(text, 0);
    int64_t v = 0;
    ASSERT_TRUE(r.integer(v));
    EXPECT_EQ(v, -5);
    EXPECT_EQ(r.pos(), 6u);
  }
}

TEST(JsonRows, PlainTexts) {
  struct Case {
    std::string text;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {"\"abc\",", true, "abc"},      {" \"\"", true, ""},   {"\"a b~!\"", true, "a b~!"},
      {"\"a\\\"b\"", false, ""},       // an escape
      {"\"caf\xC3\xA9\"", false, ""},  // not ASCII
      {"\"a\tb\"", false, ""},         // a control character
      {"\"a\x7F\"", false, ""},       {"\"open", false, ""}, {"abc", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json::RowReader r(c.text, 0);
    std::string_view v;
    ASSERT_EQ(r.plain(v), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v, c.value);
    // A view into the text itself, the reader after the closing quote.
    EXPECT_GE(v.data(), c.text.data());
    EXPECT_EQ(r.pos(), c.text.find('"', c.text.find('"') + 1) + 1);
  }
}

TEST(JsonRows, EatPassesWhiteSpace) {
  const std::string text = "[ \n ,]";
  json::RowReader r(text, 0);
  EXPECT_TRUE(r.eat('['));
  EXPECT_FALSE(r.eat(']'));
  EXPECT_TRUE(r.eat(','));
  EXPECT_TRUE(r.eat(']'));
  EXPECT_EQ(r.pos(), text.size());
  EXPECT_FALSE(r.eat(']'));
}

// Rows of [integer, "text"] read by readRows; any other row comes as its text.
struct Rows {
  std::vector<std::pair<int64_t, std::string>> usual;
  std::vector<std::string> other;
  size_t end = 0;
  bool ok = false;
};

Rows readPairs(const std::string& text, size_t pos = 0) {
  Rows out;
  out.ok = json::readRows(
      text, pos, out.end,
      [&](json::RowReader& r) {
        int64_t n = 0;
        std::string_view s;
        // Reads part of a row before refusing it: readRows must put the reader back.
        if (!(r.eat('[') && r.integer(n) && r.eat(',') && r.plain(s) && r.eat(']'))) return false;
        out.usual.emplace_back(n, std::string(s));
        return true;
      },
      [&](std::string_view row) { out.other.emplace_back(row); });
  return out;
}

TEST(JsonRows, ArraysOfRows) {
  Rows r = readPairs(R"([[1,"a"], [2, "b"] ,[3.5,"c"],[4,"d\n"],[5,"e"]] tail)");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.usual, (std::vector<std::pair<int64_t, std::string>>{{1, "a"}, {2, "b"}, {5, "e"}}));
  EXPECT_EQ(r.other, (std::vector<std::string>{R"([3.5,"c"])", R"([4,"d\n"])"}));
  EXPECT_EQ(r.end, std::string(R"([[1,"a"], [2, "b"] ,[3.5,"c"],[4,"d\n"],[5,"e"]])").size());

  // From a position inside a larger text, and an empty array.
  const std::string inner = R"({"rows": [ ], "more": 1})";
  r = readPairs(inner, inner.find('['));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.usual.empty());
  EXPECT_TRUE(r.other.empty());
  EXPECT_EQ(r.end, inner.find(']') + 1);
}

TEST(JsonRows, WhatIsNotAnArrayOfRowsIsRefused) {
  for (const char* text : {
           R"({"a": 1})",           // not an array
           R"([1, 2])",             // elements that are not rows
           R"([[1,"a"] [2,"b"]])",  // no comma
           R"([[1,"a"],])",         // a comma before the end
           R"([[1,"a"])",           // no end
           R"([[1,"a"],[2,)",       // a row cut short
           R"([[1,"a"],[2,"b"}])",  // a row that is not JSON
           R"([[1,"a"],[nul]])",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(readPairs(text).ok);
  }
}

}  // namespace

/*
 * Checks how saved Lua assignments are read into a tree: the value each text gives, the byte span
 * of each assignment and entry, and the message and line when reading fails. Most tests go through
 * mustParse, or through value, which wraps a bare value as "X = ..." and hands back the tree with
 * it. Tests of bad text call parseSaved directly, since failure is the result they want. The last
 * tests pass parseSaved a second argument, a function that decides which characters are kept, and
 * compare the outcome with a plain read of the same text.
 */
#include "savedvars/lua.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace cm {
namespace {

// A failed read is reported with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The caller then gets an empty tree, so it must check the number of assignments or use
// at(0), which throws, before it looks inside.
savedVars mustParse(std::string_view text) {
  auto r = parseSaved(text);
  EXPECT_TRUE(r.ok()) << r.error() << " for: " << text;
  if (!r) return {};
  return std::move(r).value();
}

// The one value of "X = <value>".
struct one {
  // Holds the tree next to the accessor because val() returns a reference into it. Keep the struct
  // alive as long as the value is used; a temporary lasts only to the end of its full expression.
  savedVars tree;
  const lv& val() const { return tree.vars.at(0).val; }
};
// The text is a local that is gone when this returns, yet callers go on to read strings from the
// result. The tree must therefore own its bytes and not point into the text it was read from.
one value(std::string_view v) {
  std::string text = "X = " + std::string(v);
  one o{mustParse(text)};
  EXPECT_EQ(o.tree.vars.size(), 1u) << text;
  return o;
}

// Spans are half-open byte offsets that take in the separator. The "1" is at 6 and its comma at 7,
// so the entry is 6 to 8; the keyed entry runs from "[" at 9 through ";" at 21, so it ends at 22.
// The last entry has no separator and reaches the brace at 25, taking the space at 24 with it.
TEST(Reader, SpansOfTheWorkedExample) {
  std::string t = "T = { 1, ['k'] = 'v' ; 2 }";
  ASSERT_EQ(t.size(), 26u);
  auto tree = mustParse(t);
  ASSERT_EQ(tree.vars.size(), 1u);
  const svar& v = tree.vars[0];
  EXPECT_EQ(v.name, "T");
  EXPECT_EQ(v.start, 0);
  EXPECT_EQ(v.end, 26);
  ASSERT_EQ(v.val.kind, 't');
  auto e = v.val.ents();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].keyNode(), nullptr);
  EXPECT_EQ(e[0].val.kind, 'n');
  EXPECT_EQ(e[0].val.n(), 1);
  EXPECT_EQ(e[0].start, 6);
  EXPECT_EQ(e[0].end, 8);
  ASSERT_NE(e[1].keyNode(), nullptr);
  EXPECT_EQ(e[1].key.kind, 's');
  EXPECT_EQ(e[1].key.s(), "k");
  EXPECT_EQ(e[1].val.s(), "v");
  EXPECT_EQ(e[1].start, 9);
  EXPECT_EQ(e[1].end, 22);
  EXPECT_EQ(e[2].val.n(), 2);
  EXPECT_EQ(e[2].start, 23);
  EXPECT_EQ(e[2].end, 25);
}

TEST(Reader, FailuresNameTheMessageAndLine) {
  struct Case {
    std::string text;
    const char* msg;
    int line;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFX = 1\n", "a missing variable name", 1},
      {"X = 1; Y = 2\n", "a missing variable name", 1},
      {"X = 1\n\n;", "a missing variable name", 3},
      {"\n\nX\n", "a variable without =", 4},
      {"X", "a variable without =", 1},
      {"X -- c\n: 1", "a variable without =", 2},
      {"X =", "the file ends early", 1},
      {"X = -- nothing\n\n", "the file ends early", 3},
      {"X = {\n[1] =", "the file ends early", 2},
      {"X = {\n\t1,\n", "a table that never ends", 3},
      {"X = {1", "a table that never ends", 1},
      {"X = {[1 = 2}", "a key without ]", 1},
      {"X = {\n[1", "a key without ]", 2},
      {"X = {\n[1]\n 2}", "a key without =", 3},
      {"X = {[1]", "a key without =", 1},
      {"X = {1 2}", "a missing comma", 1},
      {"X = {\n1 -- c\n 2}", "a missing comma", 3},
      {"X = {a = 1}", "a missing comma", 1},
      {"X = {'a' 'b'}", "a missing comma", 1},
      {"X = 'abc", "a string that never ends", 1},
      {"X = \"a\\\"", "a string that never ends", 1},
      {"X = \"a\\\"\n\n", "a line break inside a string", 1},
      {"X = 'a\\", "a string that never ends", 1},
      {"X = {\n'ab\nc'}", "a line break inside a string", 2},
      {"X = {,}", "an unexpected \",\"", 1},
      {"X = }", "an unexpected \"}\"", 1},
      {"X = ;", "an unexpected \";\"", 1},
      {"X = {\n\n]}", "an unexpected \"]\"", 3},
      {"X = =", "an unexpected \"=\"", 1},
      {"X = {[=] = 1}", "an unexpected \"=\"", 1},
      {"X = " + std::string(66, '{') + std::string(66, '}'), "tables nested too deep", 1},
      {"X = " + std::string(64, '{') + "\n{1}" + std::string(64, '}'), "tables nested too deep", 2},
      {"X = " + std::string(65, '{') + "[1] = 2" + std::string(65, '}'), "tables nested too deep",
       1},
  };
  for (const Case& c : cases) {
    auto r = parseSaved(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), "not a SavedVariables file: " + std::string(c.msg) + " at line " +
                             std::to_string(c.line))
        << c.text;
  }
}

TEST(Reader, DepthLimit) {
  // 65 nested empty tables are the deepest that read.
  auto tree = mustParse("X = " + std::string(65, '{') + std::string(65, '}'));
  const lv* v = &tree.vars.at(0).val;
  int depth = 0;
  // Follows the first entry of each table downwards. The count goes up before the check for an
  // empty table, so the innermost one is included and the result is 65, not 64.
  while (v->kind == 't') {
    ++depth;
    if (v->ents().empty()) break;
    v = &v->ents()[0].val;
  }
  EXPECT_EQ(depth, 65);
  // A number inside the 65th fails, one inside the 64th reads.
  EXPECT_FALSE(parseSaved("X = " + std::string(65, '{') + "1" + std::string(65, '}')).ok());
  EXPECT_TRUE(parseSaved("X = " + std::string(64, '{') + "1" + std::string(64, '}')).ok());
}

TEST(Reader, EmptyAndBlankFilesGiveNoAssignments) {
  for (std::string_view t : {"", " \t\r\n", "-- only a comment", "--[[ not a block\nX = 1\n"}) {
    auto r = parseSaved(t);
    ASSERT_TRUE(r.ok()) << t;
    if (t.find("X = 1") != std::string_view::npos) {
      EXPECT_EQ(r->vars.size(), 1u);  // the comment ends at the end of its line
    } else {
      EXPECT_TRUE(r->vars.empty()) << t;
    }
  }
  // Form feeds, vertical tabs and byte-order marks are not white space.
  EXPECT_FALSE(parseSaved("\fX = 1").ok());
  EXPECT_FALSE(parseSaved("X = 1\n\v").ok());
  // Within a value the vertical tab does not end the word either, so "1" and the tab form one
  // word, which is not a number and comes back as kind 'x'.
  EXPECT_EQ(value("1\v").val().kind, 'x');
}

// Assignments need nothing but white space between them. "X = 1" covers bytes 0 to 5, the line
// break at 5 belongs to neither, and Y starts at 6.
TEST(Reader, Assignments) {
  auto tree = mustParse("X = 1\nY = 2");
  ASSERT_EQ(tree.vars.size(), 2u);
  EXPECT_EQ(tree.vars[0].name, "X");
  EXPECT_EQ(tree.vars[0].end, 5);
  EXPECT_EQ(tree.vars[1].name, "Y");
  EXPECT_EQ(tree.vars[1].start, 6);
  EXPECT_EQ(tree.vars[1].end, 11);
  // A name may start with a digit; the value's end leaves trailing space out.
  auto t2 = mustParse("  9a_B=\t'x'   \n");
  ASSERT_EQ(t2.vars.size(), 1u);
  EXPECT_EQ(t2.vars[0].name, "9a_B");
  EXPECT_EQ(t2.vars[0].start, 2);
  EXPECT_EQ(t2.vars[0].end, 11);
}

// The first two rows both end at 11 for different reasons: without a comma the span takes the
// space at 10 and stops at the brace, with one it stops just after the comma at 10. In the last
// row the space, the comment and its line break fill bytes 10 to 15, so the end is 16.
TEST(Reader, SeparatorsAndTheSpanOfTheLastEntry) {
  struct Case {
    const char* text;
    int64_t lastStart, lastEnd;
  };
  // "X = {" is 5 bytes; entries "1" at 6 and "2" at 9.
  const Case cases[] = {
      {"X = { 1, 2 }", 9, 11},        // no comma: up to the closing brace
      {"X = { 1, 2, }", 9, 11},       // through the comma
      {"X = { 1; 2; }", 9, 11},       // semicolons alike
      {"X = { 1, 2 -- c\n}", 9, 16},  // the comment before the brace belongs to it
  };
  for (const Case& c : cases) {
    auto tree = mustParse(c.text);
    auto e = tree.vars.at(0).val.ents();
    ASSERT_EQ(e.size(), 2u) << c.text;
    EXPECT_EQ(e[0].start, 6) << c.text;
    EXPECT_EQ(e[0].end, 8) << c.text;
    EXPECT_EQ(e[1].val.n(), 2) << c.text;
    EXPECT_EQ(e[1].start, c.lastStart) << c.text;
    EXPECT_EQ(e[1].end, c.lastEnd) << c.text;
  }
}

// Cutting the text by these spans shows what would go along with an entry if it were moved or
// removed. The "[1]" in the comment must not be taken for a key.
TEST(Reader, CommentsAroundCommas) {
  // After the comma the comment belongs to no entry; before it, to the entry.
  std::string t = "X = {\n\t1, -- [1]\n\t2 -- two\n\t,\n}";
  auto tree = mustParse(t);
  auto e = tree.vars.at(0).val.ents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(t.substr(e[0].start, e[0].end - e[0].start), "1,");
  EXPECT_EQ(t.substr(e[1].start, e[1].end - e[1].start), "2 -- two\n\t,");
}

// A numeric escape is decimal and takes at most three digits, so \0677 is byte 67, "C", followed
// by a plain "7". Values above 255 wrap: 300 - 256 = 44. Other letters after a backslash stand for
// themselves, \a included. A backslash before a line break keeps the break, a bare carriage return
// is allowed, and bytes that are not UTF-8 pass unchanged.
TEST(Reader, Strings) {
  struct Case {
    const char* lua;
    std::string bytes;
  };
  const Case cases[] = {
      {R"('a\'b')", "a'b"},
      {R"('say "hi"')", "say \"hi\""},
      {R"("it's")", "it's"},
      {R"("\65\066\0677")", "ABC7"},
      {R"("\300")", std::string(1, static_cast<char>(44))},
      {R"("\0")", std::string(1, '\0')},
      {R"("\n\r\t\\\a\q")", "\n\r\t\\aq"},
      {"\"a\\\nb\"", "a\nb"},
      {"\"a\rb\"", "a\rb"},
      {"\"\xff\xfe\"", "\xff\xfe"},
      {R"("")", ""},
      {R"("12345678")", "12345678"},
      {R"("123456789 and then some more")", "123456789 and then some more"},
  };
  for (const Case& c : cases) {
    auto o = value(c.lua);
    EXPECT_EQ(o.val().kind, 's') << c.lua;
    EXPECT_EQ(o.val().s(), c.bytes) << c.lua;
  }
}

TEST(Reader, Words) {
  struct Case {
    std::string word;
    char kind;
    double n;
  };
  // The smallest positive double, about 4.94e-324. The row 4.9e-324 rounds to it, while 2e-324 is
  // less than half of it and rounds to 0.
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Case cases[] = {
      {"nil", 'x', 0},
      {"0x10", 'x', 0},
      {"TRUE", 'x', 0},
      {"1_000", 'x', 0},
      {"1e400", 'x', 0},
      {"-1e400", 'x', 0},
      {"1.8e308", 'x', 0},
      {"1e", 'x', 0},
      {"1e+", 'x', 0},
      {".", 'x', 0},
      {"-", 'x', 0},
      {"+-1", 'x', 0},
      {"1.2.3", 'x', 0},
      {"inf", 'x', 0},
      {"nan", 'x', 0},
      {"0x1p3", 'x', 0},
      {" 5", 'n', 5},
      {"-3", 'n', -3},
      {"+3", 'n', 3},
      {".5", 'n', 0.5},
      {"-.5", 'n', -0.5},
      {"5.", 'n', 5},
      {"1e+15", 'n', 1e15},
      {"2E-3", 'n', 0.002},
      {"0.1", 'n', 0.1},
      {"45.25", 'n', 45.25},
      {"123456789012345678901234567890", 'n', 1.2345678901234568e29},
      {"1.7976931348623157e308", 'n', 1.7976931348623157e308},
      {"4.9e-324", 'n', tiny},
      {"1e-400", 'n', 0},
      {"2e-324", 'n', 0},
      {"0e999999999999999999999", 'n', 0},
      {"0.000000e-99999999999", 'n', 0},
      {"000123", 'n', 123},
      {"1.e5", 'n', 1e5},
      {".5e1", 'n', 5},
      {"-0", 'n', 0},
      {"1e0005", 'n', 1e5},
      {"123456789012345", 'n', 123456789012345},
      {"1234567890123456789", 'n', 1234567890123456789.0},
      {"0.1e310", 'x', 0},
      {"10e-330", 'n', 0},
      {"1" + std::string(400, '0'), 'x', 0},
      {"0." + std::string(400, '0') + "1e400", 'n', 0.1},
  };
  // A word that is no decimal number keeps its text as kind 'x' and its n() is 0. Too large a
  // number is treated the same way, but one too small becomes 0. Range must be judged on digits
  // and exponent together: 400 zeros after the point and then 1e400 make 0.1, although the
  // exponent alone would overflow, and 0.1e310 is 1e309, which does.
  for (const Case& c : cases) {
    auto o = value(c.word);
    EXPECT_EQ(static_cast<char>(o.val().kind), c.kind) << c.word;
    EXPECT_EQ(o.val().n(), c.n) << c.word;
    if (c.kind == 'x') {
      EXPECT_EQ(o.val().s(), c.word) << c.word;
    }
  }
  // Needs its own check because -0.0 equals 0.0, so the comparison in the loop would pass with the
  // sign lost.
  EXPECT_TRUE(std::signbit(value("-1e-400").val().n()));
  auto t = value("true");
  EXPECT_EQ(t.val().kind, 'b');
  EXPECT_TRUE(t.val().b);
  auto f = value("false");
  EXPECT_EQ(f.val().kind, 'b');
  EXPECT_FALSE(f.val().b);
  // A word runs up to a delimiter, quotes and braces included.
  auto w = value("{a'b{c--d}");
  // Only the outer braces form a table. In the middle of a word a quote opens no string, a brace
  // no table and a double dash no comment.
  ASSERT_EQ(w.val().ents().size(), 1u);
  EXPECT_EQ(w.val().ents()[0].val.s(), "a'b{c--d");
}

// Numbers become key text only when they are whole and below 1e15 in size; negative zero gives
// "0". On failure the text is empty and the flag false, so the flag is what tells it from a real
// empty key.
TEST(Reader, KeyStr) {
  struct Case {
    double n;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {12, "12", true},
      {-7, "-7", true},
      {-0.0, "0", true},
      {12.5, "", false},
      {1e15, "", false},
      {-1e15, "", false},
      {999999999999999, "999999999999999", true},
      {-999999999999999, "-999999999999999", true},
      {std::nan(""), "", false},
      {std::numeric_limits<double>::infinity(), "", false},
  };
  for (const Case& c : cases) {
    lv v = lv::number(c.n);
    auto [text, ok] = keyStr(&v);
    EXPECT_EQ(text, c.text) << c.n;
    EXPECT_EQ(ok, c.ok) << c.n;
  }
  // The string '5' gives the same text as the number 5 would. Booleans, other words, a missing key
  // and tables give none.
  auto o = value("{['5'] = 1, [true] = 2, [nil] = 3, 4}");
  auto e = o.val().ents();
  EXPECT_EQ(keyStr(e[0].keyNode()), std::make_pair(std::string("5"), true));
  EXPECT_FALSE(keyStr(e[1].keyNode()).second);
  EXPECT_FALSE(keyStr(e[2].keyNode()).second);
  EXPECT_FALSE(keyStr(e[3].keyNode()).second);
  EXPECT_FALSE(keyStr(nullptr).second);
  EXPECT_FALSE(keyStr(&o.val()).second);
}

// Lookup matches string keys only, so "5" passes over the number key 5, although keyStr would give
// both the same text, and finds 2. Of two equal keys the first wins.
TEST(Reader, Get) {
  auto o = value("{[5] = 1, ['5'] = 2, ['a'] = 'first', ['a'] = 'second', 'b', ['t'] = {}}");
  const lv& t = o.val();
  ASSERT_NE(t.get("5"), nullptr);
  EXPECT_EQ(t.get("5")->n(), 2);
  EXPECT_EQ(t.get("a")->s(), "first");
  EXPECT_EQ(t.get("b"), nullptr);  // positional entries never match
  EXPECT_EQ(t.get("t")->kind, 't');
  EXPECT_EQ(t.get("missing"), nullptr);
  EXPECT_EQ(t.get("5")->get("5"), nullptr);  // not a table
}

// The number assigned first and the name that differs only in the case of its first letter must
// not hide the table that comes third.
TEST(Reader, CindermothDB) {
  auto tree = mustParse("CindermothDB = 1\ncindermothDB = {}\nCindermothDB = {['v'] = 2}\n");
  const lv* db = cindermothDB(tree.vars);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->get("v")->n(), 2);
  EXPECT_EQ(cindermothDB(mustParse("Other = {}").vars), nullptr);
}

TEST(Reader, LargeTablesKeepEveryEntry) {
  // Enough entries and long strings to fill several blocks of the tree's storage.
  std::string t = "X = {\n";
  for (int i = 0; i < 30000; ++i)
    t += "\t[" + std::to_string(i) + "] = {\"entry number " + std::to_string(i) + "\", " +
         std::to_string(i) + "},\n";
  t += "}\n";
  auto tree = mustParse(t);
  auto e = tree.vars.at(0).val.ents();
  ASSERT_EQ(e.size(), 30000u);
  // Samples entries spread over the whole table, up to 29910, so that several storage blocks are
  // visited without checking all 30000.
  for (int i = 0; i < 30000; i += 997) {
    EXPECT_EQ(e[i].key.n(), i);
    ASSERT_EQ(e[i].val.ents().size(), 2u);
    EXPECT_EQ(e[i].val.ents()[0].val.s(), "entry number " + std::to_string(i));
    EXPECT_EQ(e[i].val.ents()[1].val.n(), i);
  }
  // Moving the tree keeps its nodes valid.
  savedVars moved = std::move(tree);
  // Reads the last entry's string through the new owner: the links between nodes must still lead
  // to storage that moved along with the tree.
  EXPECT_EQ(moved.vars.at(0).val.ents()[29999].val.ents()[0].val.s(), "entry number 29999");
}

// Keeps the characters whose table has a "keep" entry.
bool keepMarked(const lv& ch) { return ch.get("keep") != nullptr; }

TEST(Reader, CharactersTurnedDownAreNotKept) {
  // Long strings and nested tables in the turned-down characters take memory that the
  // characters after them reuse; what is kept must come through whole.
  std::string big;
  // Each piece ends with a comma, so more entries or a closing brace may follow. The text is used
  // before, inside and after the kept character: the first use leaves memory to reuse, and the
  // last would overwrite kept strings if too much had been given back.
  for (int i = 0; i < 2000; ++i)
    big += "[" + std::to_string(i) + "] = {[\"long string number " + std::to_string(i) +
           "\"] = " + std::to_string(i) + "}, ";
  const std::string text =
      "CindermothDB = {\n"
      "  ['chars'] = {\n"
      "    ['Gone-Realm'] = {" +
      big +
      "['name'] = 'a name longer than eight'},\n"
      "    ['Kept-Realm'] = {['keep'] = true, ['name'] = 'kept name, also long',"
      "                      ['t'] = {" +
      big +
      "}},\n"
      "    ['Word'] = 5,\n"
      "    ['Gone-Again'] = {" +
      big +
      "},\n"
      "  },\n"
      "  ['other'] = {['chars'] = {['Deeper'] = {}}},\n"
      "}\n"
      "Other = {['chars'] = {['Elsewhere'] = {}}}\n";
  auto r = parseSaved(text, keepMarked);
  ASSERT_TRUE(r.ok()) << r.error();
  // A read without the filter is the yardstick for keys and spans, which must not shift when
  // values are dropped.
  auto whole = parseSaved(text);
  ASSERT_TRUE(whole.ok());
  const lv* chars = cindermothDB(r->vars)->get("chars");
  ASSERT_NE(chars, nullptr);
  auto e = chars->ents();
  ASSERT_EQ(e.size(), 4u);
  // The entries and their spans stay; the values turned down become an empty other word.
  auto we = cindermothDB(whole->vars)->get("chars")->ents();
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].key.s(), we[i].key.s());
    EXPECT_EQ(e[i].start, we[i].start);
    EXPECT_EQ(e[i].end, we[i].end);
  }
  EXPECT_EQ(e[0].val.kind, 'x');
  EXPECT_EQ(e[0].val.s(), "");
  // Not only tables are turned down: the plain number 5 has no "keep" entry and is replaced as
  // well.
  EXPECT_EQ(e[2].val.kind, 'x');
  EXPECT_EQ(e[3].val.kind, 'x');
  const lv& kept = e[1].val;
  ASSERT_EQ(kept.kind, 't');
  EXPECT_EQ(kept.get("name")->s(), "kept name, also long");
  auto inner = kept.get("t")->ents();
  ASSERT_EQ(inner.size(), 2000u);
  for (int i = 0; i < 2000; i += 333)
    EXPECT_EQ(inner[i].val.get("long string number " + std::to_string(i))->n(), i);
  // "chars" tables anywhere else are not offered.
  EXPECT_EQ(cindermothDB(r->vars)->get("other")->get("chars")->get("Deeper")->kind, 't');
  EXPECT_EQ(r->vars.at(1).val.get("chars")->get("Elsewhere")->kind, 't');
}

// The first two texts break inside a character that would be turned down, the third after one.
// Comparing with the unfiltered read's error shows that the filter changes neither the message nor
// the line.
TEST(Reader, CharactersTurnedDownAreStillChecked) {
  const char* bad[] = {
      "CindermothDB = {['chars'] = {['A'] = {1 2}}}",
      "CindermothDB = {['chars'] = {['A'] = {['x'] = 'never ends}}}",
      "CindermothDB = {['chars'] = {['A'] = {}, ['B'] = {}",
  };
  for (const char* t : bad) {
    auto r = parseSaved(t, keepMarked);
    auto whole = parseSaved(t);
    ASSERT_FALSE(r.ok()) << t;
    ASSERT_FALSE(whole.ok()) << t;
    EXPECT_EQ(r.error(), whole.error()) << t;
  }
}

}  // namespace
}  // namespace cm

/*
 * Checks which character entries stripFile cuts from a saved file, what bytes remain, and which
 * names and count it reports. Inputs are either data files read from disk or small tables written
 * inline, and the results are compared byte for byte. The steps readForStrip, planStrip and
 * compactKept are also run one after another, to show that cutting in place agrees with the copy
 * stripFile returns. The flag test behind the choice, shares, gets its own table of cases at the
 * end.
 */
#include "savedvars/strip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cm {
namespace {

// Binary mode keeps line ends as stored, which the byte comparisons need on Windows. A file that
// cannot be opened fails the expectation but still returns an empty string, so the test goes on.
std::string readData(const std::string& name) {
  std::ifstream f(std::string(CM_TEST_DATA) + "/data/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Expects text with bare line feeds: "a\nb" grows from 3 bytes to 4, while text that already has
// carriage returns would get a second one.
std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A cut takes the entry and its comma but leaves the tabs before it and the line end after it, so
// B's line shrinks to two tabs. B's skip entry goes along with the character, yet left is 1: the
// character is counted, not the places it was cut from.
TEST(Strip, WorkedExample) {
  const std::string in =
      "CindermothDB = {\n"
      "\t[\"chars\"] = {\n"
      "\t\t[\"A\"] = {[\"share\"] = {[\"me\"] = true}, [\"full\"] = \"Alpha-Realm\"},\n"
      "\t\t[\"B\"] = {[\"share\"] = {[\"me\"] = false}},\n"
      "\t},\n"
      "\t[\"skip\"] = {\n"
      "\t\t[\"B\"] = true,\n"
      "\t},\n"
      "}\n";
  const std::string want =
      "CindermothDB = {\n"
      "\t[\"chars\"] = {\n"
      "\t\t[\"A\"] = {[\"share\"] = {[\"me\"] = true}, [\"full\"] = \"Alpha-Realm\"},\n"
      "\t\t\n"
      "\t},\n"
      "\t[\"skip\"] = {\n"
      "\t\t\n"
      "\t},\n"
      "}\n";
  auto r = stripFile(in);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->bytes, want);
  EXPECT_EQ(r->names, std::vector<std::string>{"Alpha-Realm"});
  EXPECT_EQ(r->left, 1);
}

// Cutting down in place gives the bytes a stripped copy holds: on the game's own file,
// and on cuts at the very start and end, next to each other, empty, and none at all.
TEST(Strip, CompactedInPlaceAsCopied) {
  const std::string game = readData("Cindermoth.lua");
  auto parsed = readForStrip(game);
  ASSERT_TRUE(parsed) << parsed.error();
  // The cuts are positions in the bytes of game, so they fit inPlace only because it starts as an
  // exact copy.
  auto plan = planStrip(*parsed);
  ASSERT_TRUE(plan) << plan.error();
  // With no cuts the comparison below would pass without a byte being moved.
  ASSERT_FALSE(plan->cuts.empty());
  std::string inPlace = game;
  compactKept(inPlace, plan->cuts);
  auto copied = stripFile(game);
  ASSERT_TRUE(copied);
  EXPECT_EQ(inPlace, copied->bytes);

  const std::string text = "0123456789abcdef";
  // A span is half open: {0, 4} removes "0123" and keeps '4'. The cuts in these cases are in
  // ascending order and do not overlap; {2, 4} and {4, 6} touch and together remove "2345".
  struct Case {
    const char* name;
    std::vector<span> cuts;
    std::string want;
  } cases[] = {
      {"none", {}, text},
      {"at the start", {{0, 4}}, "456789abcdef"},
      {"at the end", {{12, 16}}, "0123456789ab"},
      {"side by side", {{2, 4}, {4, 6}, {10, 11}}, "016789bcdef"},
      {"empty", {{3, 3}}, text},
      {"everything", {{0, 16}}, ""},
  };
  for (const Case& c : cases) {
    std::string bytes = text;
    compactKept(bytes, c.cuts);
    EXPECT_EQ(bytes, c.want) << c.name;
    // keptPieces must describe the same result without changing the text: its pieces, joined in
    // order, equal the compacted bytes.
    std::string joined;
    for (std::string_view p : keptPieces(text, c.cuts)) joined += p;
    EXPECT_EQ(joined, c.want) << c.name;
  }
}

// The second round feeds the same file with Windows line ends. Since cuts leave line ends alone,
// the expected bytes are the stripped file converted the same way, and names and count do not
// change.
TEST(Strip, GameFileByteForByte) {
  const std::string in = readData("Cindermoth.lua");
  const std::string want = readData("Cindermoth.stripped.lua");
  ASSERT_FALSE(in.empty());
  for (bool windows : {false, true}) {
    auto r = stripFile(windows ? crlf(in) : in);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->bytes, windows ? crlf(want) : want) << "crlf " << windows;
    EXPECT_EQ(r->names, (std::vector<std::string>{"Alpha-Realm", "Echo"}));
    EXPECT_EQ(r->left, 3);
    // What is left still reads.
    EXPECT_TRUE(parseSaved(r->bytes).ok());
  }
  // A UTF-8 byte order mark is not skipped: its three bytes stand where the first variable name
  // should be, so the whole file is refused.
  auto bom = stripFile("\xEF\xBB\xBF" + in);
  ASSERT_FALSE(bom.ok());
  EXPECT_EQ(bom.error(), "not a SavedVariables file: a missing variable name at line 1");
}

// One file per case: chars entries and skip entries, each on a line of its own.
struct StripCase {
  const char* what;
  std::vector<std::string> chars;
  std::vector<std::string> skip;  // empty: no skip table
  // Names of the kept characters in file order; the comparison does not sort them.
  std::vector<std::string> names;
  // How many characters were cut, with entries of the same key counted once.
  int64_t left;
  // Runs parallel to chars, as skipKept does to skip. expected() indexes them together, so the
  // lengths must match.
  std::vector<bool> charsKept;
  std::vector<bool> skipKept;
};

// Puts a comma after every entry, the last one too, so that what a cut leaves behind is the same
// at any position. Other and "ver" are there to show that data outside the two tables stays.
std::string build(const StripCase& c) {
  std::string s = "Other = 1\nCindermothDB = {\n\t[\"ver\"] = 2,\n\t[\"chars\"] = {\n";
  for (const auto& e : c.chars) s += "\t\t" + e + ",\n";
  s += "\t},\n";
  if (!c.skip.empty()) {
    s += "\t[\"skip\"] = {\n";
    for (const auto& e : c.skip) s += "\t\t" + e + ",\n";
    s += "\t},\n";
  }
  s += "}\n";
  return s;
}

// Must keep the same layout as build(): a kept entry is repeated with its comma, and a cut one
// leaves only its two tabs and the line end.
std::string expected(const StripCase& c) {
  std::string s = "Other = 1\nCindermothDB = {\n\t[\"ver\"] = 2,\n\t[\"chars\"] = {\n";
  for (size_t i = 0; i < c.chars.size(); ++i)
    s += "\t\t" + (c.charsKept[i] ? c.chars[i] + "," : std::string()) + "\n";
  s += "\t},\n";
  if (!c.skip.empty()) {
    s += "\t[\"skip\"] = {\n";
    for (size_t i = 0; i < c.skip.size(); ++i)
      s += "\t\t" + (c.skipKept[i] ? c.skip[i] + "," : std::string()) + "\n";
    s += "\t},\n";
  }
  s += "}\n";
  return s;
}

// A shared character with neither "full" nor "name", so the reported name falls back to its key.
const std::string kMe = "{[\"share\"] = {[\"me\"] = true}}";

// Key types matter as well as values. In the number key case, [5] = true does not skip the string
// key "5", so that character stays and is named. "6" is cut because it is not shared, and then
// both [6] and ["6"] leave the skip table, even though the latter is false.
TEST(Strip, WhoIsCut) {
  const StripCase cases[] = {
      {"share flags that are not the boolean true",
       {"[\"a\"] = {[\"share\"] = {[\"me\"] = 1}}",
        "[\"b\"] = {[\"share\"] = {[\"me\"] = \"true\"}}", "[\"c\"] = {[\"share\"] = {}}",
        "[\"d\"] = {}", "[\"e\"] = true", "[\"f\"] = {[\"share\"] = {[\"me\"] = false}}",
        "[\"g\"] = {[\"share\"] = true}"},
       {},
       {},
       7,
       {false, false, false, false, false, false, false},
       {}},
      {"only the first share entry counts",
       {"[\"a\"] = {[\"share\"] = 1, [\"share\"] = {[\"me\"] = true}}",
        "[\"b\"] = {[\"share\"] = {[\"me\"] = true}, [\"share\"] = 1}"},
       {},
       {"b"},
       1,
       {false, true},
       {}},
      {"skipped with true, kept with false, other skip keys stay",
       {"[\"a\"] = " + kMe, "[\"b\"] = " + kMe},
       {"[\"a\"] = true", "[\"b\"] = false", "[\"zz\"] = true"},
       {"b"},
       1,
       {false, true},
       {false, true, true}},
      {"a number skip key does not skip the string key, but goes with it",
       {"[\"5\"] = " + kMe, "[\"6\"] = {}"},
       {"[5] = true", "[6] = true", "[\"6\"] = false"},
       {"5"},
       1,
       {true, false},
       {true, false, false}},
      {"two cut entries with one key count once",
       {"[\"a\"] = {}", "[\"a\"] = 1", "[\"b\"] = {}"},
       {},
       {},
       2,
       {false, false, false},
       {}},
      {"names: full, then name, then the key",
       {"[\"a\"] = {[\"share\"] = {[\"me\"] = true}, [\"full\"] = 5, [\"name\"] = \"Ann\"}",
        "[\"b\"] = {[\"share\"] = {[\"me\"] = true}}",
        "[7] = {[\"share\"] = {[\"me\"] = true}, [\"full\"] = \"Seven-Realm\"}",
        "[\"a\"] = {[\"share\"] = {[\"me\"] = true}, [\"full\"] = \"Ann-Realm\"}",
        "{[\"share\"] = {[\"me\"] = true}}", "[2.5] = {[\"share\"] = {[\"me\"] = true}}"},
       {},
       {"Ann", "b", "Seven-Realm", "Ann-Realm", "", ""},
       0,
       {true, true, true, true, true, true},
       {}},
      {"everyone shared and no skip: the bytes stay",
       {"[\"a\"] = " + kMe, "[\"b\"] = " + kMe},
       {"[\"c\"] = false"},
       {"a", "b"},
       0,
       {true, true},
       {true}},
  };
  for (const StripCase& c : cases) {
    std::string in = build(c);
    auto r = stripFile(in);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r->bytes, expected(c)) << c.what;
    EXPECT_EQ(r->names, c.names) << c.what;
    EXPECT_EQ(r->left, c.left) << c.what;
    // The blank lines left by cuts must not break the syntax.
    EXPECT_TRUE(parseSaved(r->bytes).ok()) << c.what;
  }
}

// With no characters to cut the bytes come back unchanged, and a skip entry stays even though no
// character has its key.
TEST(Strip, FilesWithoutCharacters) {
  for (std::string in : {"CindermothDB = {}\n", "CindermothDB = {['chars'] = 5, ['x'] = {1}}\n",
                         "A = 1 CindermothDB = {['skip'] = {['a'] = true}} B = {}"}) {
    auto r = stripFile(in);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->bytes, in);
    EXPECT_TRUE(r->names.empty());
    EXPECT_EQ(r->left, 0);
  }
  struct Bad {
    const char* in;
    const char* err;
  };
  const Bad bad[] = {
      {"", "that file has no CindermothDB"},
      {"CindermothDB = 1\nOther = {}\n", "that file has no CindermothDB"},
      {"cindermothdb = {}\n", "that file has no CindermothDB"},
      {"CindermothDB = {\n", "not a SavedVariables file: a table that never ends at line 2"},
  };
  for (const Bad& b : bad) {
    auto r = stripFile(b.in);
    ASSERT_FALSE(r.ok()) << b.in;
    EXPECT_EQ(r.error(), b.err);
  }
}

// A flag counts only as the boolean true under a string key in the first "share" entry. The number
// key [1] therefore does not answer to "1", and a first "share" holding a string hides the table
// after it.
TEST(Shares, Flags) {
  struct Case {
    const char* table;
    const char* flag;
    bool want;
  };
  const Case cases[] = {
      {"{['share'] = {['me'] = true}}", "me", true},
      {"{['share'] = {['me'] = true}}", "drops", false},
      {"{['share'] = {['drops'] = true, ['me'] = false}}", "drops", true},
      {"{['share'] = {['me'] = 'true'}}", "me", false},
      {"{['share'] = {['me'] = 1}}", "me", false},
      {"{['share'] = {[1] = true}}", "1", false},
      {"{['share'] = 'yes', ['share'] = {['me'] = true}}", "me", false},
      {"{['me'] = true}", "me", false},
      {"{}", "me", false},
      {"true", "me", false},
  };
  for (const Case& c : cases) {
    auto r = parseSaved(std::string("X = ") + c.table);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(shares(&r->vars[0].val, c.flag), c.want) << c.table << " " << c.flag;
  }
  EXPECT_FALSE(shares(nullptr, "me"));
}

}  // namespace
}  // namespace cm

#include "savedvars/drops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/unicode.h"

namespace cm {
namespace {

using sorted = std::map<std::string, int64_t>;
sorted S(const countMap& m) { return sorted(m.begin(), m.end()); }

// A file with one CindermothDB holding the given chars entries (and skip entries).
std::string db(const std::string& chars, const std::string& skip = "") {
  return "CindermothDB = {\n\t[\"chars\"] = {\n" + chars + "\t},\n" +
         (skip.empty() ? "" : "\t[\"skip\"] = {" + skip + "},\n") + "}\n";
}
// One character that shares drops, with the given tables.
std::string counted(const std::string& key, const std::string& tables) {
  return "\t\t[\"" + key + "\"] = {[\"share\"] = {[\"drops\"] = true}, " + tables + "},\n";
}

countedTotals totalsOf(const std::string& file) {
  auto r = dropTotalsOf(file);
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r) return {};
  return std::move(r).value();
}

// A key of 1 to 45 bytes made from i, unlike the key of any other i.
std::string keyOf(int i) {
  if (i < 10) return std::string(1, static_cast<char>('0' + i));
  return std::to_string(i) +
         std::string(static_cast<size_t>(i % 40), static_cast<char>('a' + i % 26));
}

TEST(CountMap, GrowsKeepingEveryKeyInOrder) {
  // Maps of their own that grow from nothing, and two that share one store and are
  // filled in turn: old arrays are reused for texts, which must never touch live keys.
  const int n = 60000;
  countMap own;
  auto mem = std::make_shared<blockArena>();
  countMap a(mem), b(mem);
  b.reserve(3000);  // then its entries and its slots grow at different times
  for (int i = 0; i < n; ++i) {
    own[keyOf(i)] += i;
    (i % 2 ? a : b)[keyOf(i)] += 1;
  }
  for (int i = 0; i < n; i += 3) own[keyOf(i)] += 1;  // some keys a second time
  ASSERT_EQ(own.size(), static_cast<size_t>(n));
  EXPECT_EQ(a.size() + b.size(), static_cast<size_t>(n));
  int i = 0;
  for (const auto& [k, v] : own) {
    ASSERT_EQ(k, keyOf(i)) << i;
    ASSERT_EQ(v, i + (i % 3 == 0 ? 1 : 0)) << i;
    ++i;
  }
  for (int j = 0; j < n; ++j) {
    const int64_t* c = (j % 2 ? a : b).find(keyOf(j));
    ASSERT_NE(c, nullptr) << j;
    EXPECT_EQ(*c, 1);
    EXPECT_EQ((j % 2 ? b : a).find(keyOf(j)), nullptr) << j;
  }
  // A copy stands on its own; a moved-from map is empty and usable.
  countMap copy = a;
  countMap moved = std::move(a);
  a["new"] = 5;
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(copy.size(), moved.size());
  for (const auto& [k, v] : moved) ASSERT_EQ(*copy.find(k), v);
}

// The same keys and counts in the same order as a plain std::map fed alongside, whatever
// the hashes: the map's own, one hash for every key (every key collides with every other),
// and hashes that differ only above the bits of a slot index, so that keys share their
// first slot until the table is large. Each runs past the first table of 64 slots and 32
// entries, from an empty map, a reserved one and one sharing its store with another.
TEST(CountMap, AgreesWithAPlainMap) {
  enum class hashes { own, one, highBits };
  enum class start { empty, reserved, shared };
  struct tcase {
    const char* name;
    hashes h;
    start from;
    int keys;
  };
  const tcase cases[] = {
      {"own hash", hashes::own, start::empty, 5000},
      {"own hash, reserved", hashes::own, start::reserved, 5000},
      {"own hash, shared store", hashes::own, start::shared, 5000},
      {"one hash", hashes::one, start::empty, 300},
      {"one hash, shared store", hashes::one, start::shared, 300},
      {"same low bits", hashes::highBits, start::empty, 3000},
      {"same low bits, reserved", hashes::highBits, start::reserved, 3000},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = std::make_shared<blockArena>();
    countMap other(mem);
    countMap m = c.from == start::shared ? countMap(mem) : countMap();
    if (c.from == start::reserved) m.reserve(static_cast<size_t>(c.keys) / 3);
    std::map<std::string, int64_t> plain;
    std::vector<std::string> order;  // keys in the order they first came
    uint64_t seed = 12345;
    const auto next = [&] {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      return seed >> 33;
    };
    const auto hashOf = [&](const std::string& k, size_t i) -> uint32_t {
      switch (c.h) {
        case hashes::own:
          return countMap::hashOf(k);
        case hashes::one:
          return 0x5EED;
        case hashes::highBits:
          return static_cast<uint32_t>(i % 97) << 20;
      }
      return 0;
    };
    // Each step picks a key of the pool (new keys and repeats mixed) and adds to it.
    for (int step = 0; step < 3 * c.keys; ++step) {
      const size_t i = next() % static_cast<size_t>(c.keys);
      const std::string k = keyOf(static_cast<int>(i));
      const auto n = static_cast<int64_t>(next() % 1000) + 1;
      if (!plain.count(k)) order.push_back(k);
      plain[k] += n;
      if (c.h == hashes::own && step % 2) {
        m[k] += n;
      } else {
        m.add(k, hashOf(k, i), n);
      }
      if (c.from == start::shared) other[k + "!"] += 1;  // the store taken in turn
    }
    ASSERT_EQ(m.size(), plain.size());
    size_t at = 0;
    for (const auto& [k, v] : m) {
      ASSERT_EQ(k, order[at]) << at;
      ASSERT_EQ(v, plain[order[at]]) << k;
      ++at;
    }
    if (c.h == hashes::own) {
      for (const auto& [k, v] : plain) {
        const int64_t* found = m.find(k);
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(*found, v) << k;
      }
      EXPECT_EQ(m.find("not a key"), nullptr);
      EXPECT_EQ(m.find(""), nullptr);
    }
    if (c.from == start::shared) {
      EXPECT_EQ(other.size(), plain.size());
    }
  }
}

TEST(DropTotals, WorkedExample) {
  auto t = totalsOf(db(counted("A", R"(
      ["kc"] = {[1234] = 3},
      ["tames"] = {[9] = {["fam"] = "Cat", ["zones"] = {["Elwynn Forest"] = 2}, ["n"] = 5}},
      ["vend"] = {[77] = {["name"] = "Bread Merchant", ["zone"] = "Goldshire Hills", ["n"] = 2,
                          ["x"] = 45.25, ["y"] = 60, ["items"] = {[100] = {["p"] = 250, ["lim"] = true}}}},
  )")));
  EXPECT_EQ(t.chars, 1);
  EXPECT_EQ(S(t.totals.Kills), (sorted{{"1234", 3}}));
  EXPECT_EQ(S(t.totals.Tames), (sorted{{"9|Cat|Elwynn Forest", 2}, {"9|Cat|", 3}}));
  EXPECT_EQ(S(t.totals.Vendors),
            (sorted{{"77|Bread Merchant|Goldshire Hills|45.3|60|100|250|1", 2}}));
  EXPECT_TRUE(t.totals.Drops.empty());
  EXPECT_TRUE(t.totals.Zones.empty());
  EXPECT_TRUE(t.totals.Spots.empty());
  EXPECT_TRUE(t.totals.Nodes.empty());
  EXPECT_TRUE(t.totals.NodeSpots.empty());
}

TEST(DropTotals, WhichCharactersCount) {
  const std::string kc = "[\"kc\"] = {[5] = 1}";
  auto t = totalsOf(
      db("\t\t[\"a\"] = {[\"share\"] = {[\"drops\"] = true, [\"me\"] = false}, " + kc + "},\n" +
             "\t\t[\"b\"] = {[\"share\"] = {[\"drops\"] = false, [\"me\"] = true}, " + kc + "},\n" +
             "\t\t[\"c\"] = {[\"share\"] = {[\"me\"] = true}, " + kc + "},\n" +
             "\t\t[\"d\"] = {[\"share\"] = {[\"drops\"] = true}, " + kc + "},\n" +
             "\t\t[\"e\"] = {[\"share\"] = {[\"drops\"] = 1}, " + kc + "},\n" +
             "\t\t[\"f\"] = {[\"share\"] = {[\"drops\"] = true}, [\"kc\"] = {[5] = 10}},\n" +
             "\t\t[\"g\"] = true,\n",
         "[\"d\"] = true, [\"f\"] = false"));
  EXPECT_EQ(t.chars, 2);  // a and f
  EXPECT_EQ(S(t.totals.Kills), (sorted{{"5", 11}}));
}

TEST(DropTotals, KillCountsAndIdentifiers) {
  auto t = totalsOf(db(counted("A", R"(["kc"] = {[1] = 2.5, [2] = 0.4, [3] = -3, ["4"] = 7,
      [0] = 1, [-5] = 1, [12.5] = 1, ["12.0"] = 2, ["x"] = 1, [6] = "3", [7] = -2.5, [4] = 1,
      [1e15] = 1, ["1e3"] = 1, ["123456789012345678"] = 1, [99] = 100, [100] = 99})") +
                       counted("B", R"(["kc"] = {[1] = 1, [4] = 2})")));
  // A long identifier is read as a double, as every key is.
  EXPECT_EQ(S(t.totals.Kills), (sorted{{"1", 4},
                                       {"4", 10},
                                       {"12", 2},
                                       {"1000", 1},
                                       {"123456789012345680", 1},
                                       {"99", 100},
                                       {"100", 99}}));
  EXPECT_EQ(t.chars, 2);
}

TEST(DropTotals, NamesAndCells) {
  struct Case {
    std::string name;
    bool place;
  };
  const Case places[] = {
      {"Zul'Drak", true},
      {"Stormwind City", true},
      {"Kun-Lai Summit", true},
      {"Ahn'Qiraj: The Fallen Kingdom", false},
      {"Zone 2", false},
      {"Zone.", false},
      {std::string(48, 'a'), true},
      {std::string(49, 'a'), false},
      {"A" + std::string(47, ' '), true},
      {"\xD0\x9B\xD0\xB5\xD1\x81 \xD0\xAD\xD0\xBB\xD0\xB2\xD0\xB8\xD0\xBD", true},  // Cyrillic
      {"\xEC\x97\x98\xEC\x9C\x88 \xEC\x88\xB2", true},                              // Korean
      {"\xE8\x89\xBE\xE5\xB0\x94\xE6\x96\x87\xE6\xA3\xAE\xE6\x9E\x97", true},       // Chinese
      {"\xC3\x89lwynn", true},
      {"\xD0\x9B", true},
      {std::string(24, 'a') + std::string(12, '\xD0'), false},  // invalid UTF-8
      {"\xE8\x89", false},
      {"\xC0\xAF", false},      // overlong
      {"\xED\xA0\x80", false},  // surrogate
      {"Stormwind\n", false},
      {"", false},
      {"'Start", false},
      {" Space", false},
      {"-Hyphen", false},
      {"Tab\tName", false},
      {"\xE2\x80\x8B", false},  // zero-width space is no letter
      // Short, long and odd lengths, with the bad byte first, last or in the middle, and the
      // bytes next to the letters ('@' '[' '`' '{').
      {"A", true},
      {"Ab", true},
      {"A1", false},
      {"Abc1", false},
      {"Abcdefg.", false},
      {"Abcdefgh", true},
      {"Abcdefghijklmno1", false},
      {"Abcdefghijklmnop1", false},
      {"Abcdefgh1jklmnopqrstu", false},
      {"a b-c'd", true},
      {"@bc", false},
      {"[bc", false},
      {"abc`", false},
      {"ab{", false},
      {"ABC@DEF", false},
      {std::string(15, 'a') + "\xC3\xA9", true},
      {std::string(15, 'a') + "\xC3\xA9" + "1", false},
  };
  for (const Case& c : places) EXPECT_EQ(placeName(c.name), c.place) << c.name;
  // Counts in characters, not bytes: 48 two-byte letters pass, 49 do not.
  std::string cyr;
  for (int i = 0; i < 48; ++i) cyr += "\xD0\x9B";
  EXPECT_TRUE(placeName(cyr));
  EXPECT_FALSE(placeName(cyr + "\xD0\x9B"));
  EXPECT_TRUE(familyName(std::string(32, 'a')));
  EXPECT_FALSE(familyName(std::string(33, 'a')));

  struct Cell {
    const char* key;
    bool ok;
    const char* x;
    const char* y;
  };
  const Cell cells[] = {
      {"1,1", true, "1", "1"}, {"99,99", true, "99", "99"}, {"45,7", true, "45", "7"},
      {"0,5", false, "", ""},  {"05,5", false, "", ""},     {"100,1", false, "", ""},
      {"5, 6", false, "", ""}, {"5,6 ", false, "", ""},     {"5,6\n", false, "", ""},
      {"5", false, "", ""},    {"5,6,7", false, "", ""},    {",5", false, "", ""},
      {"5,", false, "", ""},   {"a,b", false, "", ""},      {"-1,5", false, "", ""},
  };
  for (const Cell& c : cells) {
    std::string_view x, y;
    EXPECT_EQ(cellKey(c.key, x, y), c.ok) << c.key;
    if (c.ok) {
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(y, c.y);
    }
  }
}

// The name check takes the bytes in blocks (sixteen at a time, the last block overlapping
// the one before, in the SSE2 build; one at a time in the portable one): every length up
// to past four blocks, with one byte that is not allowed at each position in turn, must
// give what the rule says.
TEST(DropTotals, NamesOfEveryLengthWithABadByteAnywhere) {
  const char notAllowed[] = {'1', '@', '[', '`', '{', '.', '\0', '\x7F', '\t', '\xFF'};
  for (size_t n = 1; n <= 70; ++n) {
    const std::string name = "Q" + std::string(n - 1, n % 3 ? 'e' : '\'');
    EXPECT_EQ(placeName(name), n <= 48) << n;
    EXPECT_EQ(familyName(name), n <= 32) << n;
    for (size_t at = 0; at < n; ++at) {
      for (char bad : notAllowed) {
        std::string s = name;
        s[at] = bad;
        ASSERT_FALSE(placeName(s)) << n << " " << at << " " << int(bad);
      }
      // A mark is fine anywhere but first; a letter of either case anywhere.
      std::string s = name;
      s[at] = '-';
      ASSERT_EQ(placeName(s), at != 0 && n <= 48) << n << " " << at;
      s[at] = at % 2 ? 'Z' : 'a';
      ASSERT_EQ(placeName(s), n <= 48) << n << " " << at;
    }
  }
}

TEST(DropTotals, NamesInTheTallies) {
  const std::string z49(49, 'z');
  auto t = totalsOf(db(counted("A",
                               R"(["loot"] = {["tally"] = {[100] = {["fromId"] = {[5] = 2, [0] = 1},
      ["zones"] = {["Zul'Drak"] = 1, ["Stormwind City"] = 2, ["Ahn'Qiraj: The Fallen Kingdom"] = 3,
                   ["Zone 2"] = 4, [")" +
                                   z49 + R"("] = 5, [")" + std::string(48, 'z') + R"("] = 6}}}},
      ["tames"] = {[9] = {["fam"] = ")" +
                                   std::string(33, 'c') +
                                   R"(", ["n"] = 2}, [8] = {["fam"] = "Cat", ["n"] = 5,
                   ["zones"] = {["Elwynn Forest"] = 2, ["Westfall"] = 4}}},)")));
  EXPECT_EQ(S(t.totals.Drops), (sorted{{"100:5", 2}}));
  EXPECT_EQ(
      S(t.totals.Zones),
      (sorted{{"100|Zul'Drak", 1}, {"100|Stormwind City", 2}, {"100|" + std::string(48, 'z'), 6}}));
  EXPECT_EQ(S(t.totals.Tames),
            (sorted{{"9||", 2}, {"8|Cat|Elwynn Forest", 2}, {"8|Cat|Westfall", 4}}));
}

TEST(DropTotals, SpotsVendorsAndNodes) {
  auto t = totalsOf(db(counted("A", R"(
      ["kpos"] = {[5] = {["Westfall"] = {["1,1"] = 2, ["99,99"] = 1, ["0,5"] = 1, ["05,5"] = 1,
                                         ["100,1"] = 1, ["5, 6"] = 1, ["5,6 "] = 1, ["7,7"] = 0}}},
      ["vend"] = {
        [77] = {["name"] = "Bread Merchant", ["zone"] = "Goldshire Hills", ["n"] = 2,
                ["x"] = 100, ["y"] = 5, ["items"] = {[100] = {["p"] = 250}, [101] = {["p"] = 0, ["lim"] = 1},
                                                      [102] = {["p"] = -1}, [103] = {}}},
        [78] = {["name"] = "Baker", ["zone"] = "Westfall", ["n"] = 0, ["x"] = 5, ["y"] = 5,
                ["items"] = {[100] = {["p"] = 1}}},
        [79] = {["name"] = "Baker", ["zone"] = "Westfall", ["n"] = 1, ["y"] = 99.96,
                ["items"] = {[100] = {["p"] = 1}}},
        [80] = {["name"] = "Baker 2", ["zone"] = "Westfall", ["n"] = 1, ["items"] = {[1] = {["p"] = 1}}},
        [81] = {["name"] = "Baker", ["zone"] = "Westfall", ["n"] = 1, ["x"] = 0.04, ["y"] = 99.96,
                ["items"] = {[1] = {["p"] = 1}}}},
      ["nodes"] = {["herb"] = {["Westfall"] = {["Peacebloom"] = 3, ["Bad 1"] = 1}},
                   ["fish"] = {["Westfall"] = {["Trout"] = 1}},
                   ["mine"] = {["Durotar"] = {["Copper Vein"] = 2.5}}},
      ["nodespots"] = {["herb"] = {["Westfall"] = {["Peacebloom"] = {["1,2"] = 2, ["0,2"] = 1}}},
                       ["fish"] = {["Westfall"] = {["Trout"] = {["1,2"] = 1}}}},
  )")));
  EXPECT_EQ(S(t.totals.Spots), (sorted{{"5|Westfall|1|1", 2}, {"5|Westfall|99|99", 1}}));
  EXPECT_EQ(S(t.totals.Vendors), (sorted{
                                     {"77|Bread Merchant|Goldshire Hills|||100|250|0", 2},
                                     {"77|Bread Merchant|Goldshire Hills|||101|0|0", 2},
                                     {"79|Baker|Westfall|||100|1|0", 1},
                                     {"81|Baker|Westfall|0|100|1|1|0", 1},
                                 }));
  EXPECT_EQ(S(t.totals.Nodes),
            (sorted{{"herb|Westfall|Peacebloom", 3}, {"mine|Durotar|Copper Vein", 3}}));
  EXPECT_EQ(S(t.totals.NodeSpots), (sorted{{"herb|Westfall|Peacebloom|1|2", 2}}));
}

TEST(DropTotals, FilesWithoutCounts) {
  for (std::string f : {"", "Other = {}", "CindermothDB = 1", "CindermothDB = {}",
                        "CindermothDB = {['chars'] = 5}", "CindermothDB = {['chars'] = {}}"}) {
    auto t = totalsOf(f);
    EXPECT_EQ(t.chars, 0) << f;
    EXPECT_TRUE(t.totals.Kills.empty() && t.totals.Vendors.empty()) << f;
  }
  auto bad = dropTotalsOf("CindermothDB = {");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a SavedVariables file: a table that never ends at line 1");
}

TEST(DropTotals, WholePositiveKeyMapPos) {
  struct W {
    double v;
    int64_t want;
    bool ok;
  };
  const W ws[] = {{2.5, 3, true},          {-2.5, -3, true},
                  {0.4, 0, true},          {0.5, 1, true},
                  {-0.4, 0, true},         {7, 7, true},
                  {1e300, 0, false},       {std::numeric_limits<double>::infinity(), 0, false},
                  {std::nan(""), 0, false}};
  for (const W& w : ws) {
    lv v = lv::number(w.v);
    EXPECT_EQ(whole(&v), std::make_pair(w.want, w.ok)) << w.v;
  }
  EXPECT_FALSE(whole(nullptr).second);
  lv t = lv::boolean(true);
  EXPECT_FALSE(whole(&t).second);

  struct P {
    double v;
    const char* want;
  };
  const P ps[] = {{45.25, "45.3"}, {45, "45"},      {0.04, "0"},     {99.96, "100"},
                  {60, "60"},      {0, ""},         {100, ""},       {-5, ""},
                  {0.05, "0.1"},   {33.33, "33.3"}, {12.35, "12.4"}, {99.94, "99.9"}};
  for (const P& p : ps) {
    lv v = lv::number(p.v);
    EXPECT_EQ(mapPos(&v), p.want) << p.v;
  }
  EXPECT_EQ(mapPos(nullptr), "");
  EXPECT_EQ(mapPos(&t), "");
}

TEST(Unicode, LettersAndDecoding) {
  struct L {
    char32_t c;
    bool letter;
  };
  const L ls[] = {{U'a', true},    {U'Z', true},     {U'1', false},     {U' ', false},
                  {U'\'', false},  {0xAA, true},     {0xD7, false},     {0x0410, true},
                  {0xAC00, true},  {0xD7A3, true},   {0xD7A4, false},   {0x4E00, true},
                  {0x9FFF, true},  {0x3000, false},  {0x1F600, false},  {0x31350, true},
                  {0x323AF, true}, {0x323B0, false}, {0x10FFFF, false}, {0x02B0, true}};
  for (const L& l : ls) EXPECT_EQ(plat::isLetter(l.c), l.letter) << static_cast<uint32_t>(l.c);

  struct D {
    std::string bytes;
    bool ok;
    char32_t c;
  };
  const D ds[] = {{"A", true, U'A'},
                  {"\xC3\xA9", true, 0xE9},
                  {"\xE2\x82\xAC", true, 0x20AC},
                  {"\xF0\x9F\x98\x80", true, 0x1F600},
                  {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},
                  {"\x80", false, 0},
                  {"\xC1\xBF", false, 0},
                  {"\xE0\x80\xAF", false, 0},
                  {"\xF0\x80\x80\xAF", false, 0},
                  {"\xED\xBF\xBF", false, 0},
                  {"\xF4\x90\x80\x80", false, 0},
                  {"\xF5\x80\x80\x80", false, 0},
                  {"\xC3", false, 0},
                  {"\xC3\x41", false, 0},
                  {"", false, 0}};
  for (const D& d : ds) {
    size_t i = 0;
    char32_t c = 0;
    EXPECT_EQ(plat::nextUtf8(d.bytes, i, c), d.ok) << d.bytes;
    EXPECT_EQ(c, d.c);
    EXPECT_EQ(i, d.ok ? d.bytes.size() : 0u);
  }
}

}  // namespace
}  // namespace cm

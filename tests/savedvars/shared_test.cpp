#include "savedvars/shared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "savedchars.h"
#include "savedvars/drops.h"
#include "savedvars/strip.h"

namespace cm {
namespace {

const char* ME = "Player-1-0001";
const char* ME2 = "Player-1-0009";

using fxsaved::savedFile;

const char* kOneChar =
    "CindermothDB = { [\"chars\"] = { [\"Player-7\"] = { [\"name\"] = \"Z\", "
    "[\"share\"] = { [\"me\"] = true } } } }";

TEST(Shared, AllowedChars) {
  sharedChars want = {{ME, "Ann-Realm"}, {ME2, "Player-1-0009"}};
  EXPECT_EQ(allowedChars(savedFile()), want);
  EXPECT_EQ(allowedChars(savedFile(false)), (sharedChars{{ME2, "Player-1-0009"}}));
  EXPECT_EQ(allowedChars(savedFile(true, true)), (sharedChars{{ME2, "Player-1-0009"}}));
  EXPECT_TRUE(allowedChars("not lua at all {").empty());
  EXPECT_TRUE(allowedChars("Other = { [\"chars\"] = {} }").empty());
  EXPECT_EQ(allowedChars(kOneChar), (sharedChars{{"Player-7", "Z"}}));
}

// The tree a send reads for stripping (characters not shared with "me" turned down) gives
// the same characters as the whole file.
TEST(Shared, AllowedCharsFromTheStripTree) {
  for (const std::string& file :
       {savedFile(), savedFile(false), savedFile(true, true), std::string(kOneChar)}) {
    auto tree = readForStrip(file);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(allowedChars(tree->vars), allowedChars(file)) << file;
  }
}

// The strip, the drop counts and the combat characters take the same characters as
// shared: the strip keeps exactly those the combat store names (when every key is a
// player's), and the drop counts count those sharing "drops".
TEST(Shared, EveryReaderTakesTheSameCharacters) {
  struct {
    const char* what;
    std::string chars, skip;  // the entries of "chars" and of "skip" ("-": no skip at all)
    std::vector<std::string> names;
    int64_t counted;
  } cases[] = {
      {"shared, not shared, skipped with true, a skip of another kind passed over",
       R"(["Player-1"] = {["full"] = "A-R", ["share"] = {["me"] = true, ["drops"] = true}},
          ["Player-2"] = {["name"] = "B", ["share"] = {["me"] = false, ["drops"] = true}},
          ["Player-3"] = {["name"] = "C", ["share"] = {["me"] = true, ["drops"] = true}},
          ["Player-4"] = {["share"] = {["me"] = true, ["drops"] = 1}},)",
       R"(["Player-3"] = true, ["Player-4"] = "true", ["Player-1"] = false)",
       {"A-R", "Player-4"},
       2},
      {"a skip list that is not a table skips nobody",
       R"(["Player-1"] = {["share"] = {["me"] = true}},)",
       "-",
       {"Player-1"},
       0},
      {"a value that is not a table, and a share that is not a table",
       R"(["Player-1"] = "x", ["Player-2"] = {["share"] = "me", ["name"] = "B"},
          ["Player-3"] = {["name"] = "C", ["share"] = {["me"] = true, ["drops"] = true}},)",
       "",
       {"C"},
       1},
      {"only the first share field counts",
       R"(["Player-1"] = {["share"] = 1, ["share"] = {["me"] = true, ["drops"] = true}},)",
       "",
       {},
       0},
  };
  for (const auto& c : cases) {
    std::string file = "CindermothDB = { [\"chars\"] = {" + c.chars + "}";
    file += c.skip == "-" ? ", [\"skip\"] = \"everyone\"" : ", [\"skip\"] = {" + c.skip + "}";
    file += " }\n";
    auto strip = stripFile(file);
    ASSERT_TRUE(strip) << c.what << ": " << strip.error();
    EXPECT_EQ(strip->names, c.names) << c.what;
    std::vector<std::string> combat;
    for (const auto& [key, shown] : allowedChars(file)) combat.push_back(shown);
    std::vector<std::string> names = c.names;
    std::sort(names.begin(), names.end());
    std::sort(combat.begin(), combat.end());
    EXPECT_EQ(combat, names) << c.what;
    auto drops = dropTotalsOf(file);
    ASSERT_TRUE(drops) << c.what;
    EXPECT_EQ(drops->chars, c.counted) << c.what;
  }
}

}  // namespace
}  // namespace cm

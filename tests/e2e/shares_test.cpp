// The anonymous shares of a send: drop counts before the sealed copy, creature counts
// after the fight summaries.
#include <gtest/gtest.h>

#include "gamepc.h"

namespace {

using cmtest::gamePC;
using cmtest::oneFight;
namespace fx = cm::fx;

// Three kills of creature 1234, placed in the character's table of the save. They come back in the
// shared totals as "1234":3.
const std::string kKills = "\t\t\t[\"kc\"] = {\n\t\t\t\t[1234] = 3,\n\t\t\t},\n";

// The position of the first request line holding all the texts, or -1.
int find(const std::vector<std::string>& lines, const std::string& a, const std::string& b = "") {
  // Both texts must be on the same line, so a path and its status belong to one request.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(a) != std::string::npos && lines[i].find(b) != std::string::npos)
      return static_cast<int>(i);
  // Index 0 is a real match, hence -1 for none. Tests that compare positions first assert that the
  // earlier one is at least 0, since -1 would pass as "before".
  return -1;
}

TEST(Shares, DropCountsGoBeforeTheSealedCopyAndOnlyWhenTheyGrew) {
  sites::script("plain");
  gamePC m("", kKills);
  // Requests are counted from here, so those logged earlier stay out of the search.
  size_t before = m.requestCount();
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  shared drop counts from 1 character(s): 1 kinds of creature, 0 item "
                       "and creature pairs\n"),
            std::string::npos)
      << r.out;
  auto lines = m.requests(before);
  int drops = find(lines, "\"/api/drops\"", "\"status\":200");
  int vault = find(lines, "\"/api/vault\"", "\"status\":200");
  ASSERT_GE(drops, 0);
  // A missing vault request fails here too: its -1 is not above a drops index of 0 or more.
  EXPECT_LT(drops, vault);
  // This record of what the site took is what the next send compares with.
  EXPECT_EQ(cmtest::readOr(plat::fs::join(m.folder, "drops-shared.json")),
            "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{}}");

  // Nothing grew: no drop request, the sealed copy still goes.
  before = m.requestCount();
  cmtest::ran again = m.run({"--now"});
  EXPECT_EQ(again.status, 0);
  lines = m.requests(before);
  EXPECT_EQ(find(lines, "\"/api/drops\""), -1);
  EXPECT_GE(find(lines, "\"/api/vault\""), 0);
}

TEST(Shares, AFailedDropShareStillSendsTheSealedCopy) {
  // Only the drops path is scripted to fail; the vault request gets the site's usual answer.
  sites::script("plain", R"([{"path":"/api/drops","status":500,"body":"{\"error\":\"busy\"}"}])");
  gamePC m("", kKills);
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  drop counts not shared: the site said: busy\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  sent a sealed copy "), std::string::npos);
  // With no record written, the refused counts still count as unshared for the next send.
  EXPECT_FALSE(plat::fs::exists(plat::fs::join(m.folder, "drops-shared.json")));
}

TEST(Shares, CreatureCountsGoAfterTheFightSummariesOnce) {
  sites::script("plain");
  // The text is spliced into the settings object after its other members, hence the leading comma.
  gamePC m(",\"combat\":true,\"creatures\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  size_t before = m.requestCount();
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto lines = m.requests(before);
  int combat = find(lines, "\"/api/vault/combat\"", "\"status\":200");
  int creatures = find(lines, "\"/api/creatures\"", "\"status\":200");
  ASSERT_GE(combat, 0) << r.out;
  EXPECT_GT(creatures, combat) << r.out;
  // Nothing about the player in the body the site stored.
  std::string dir = plat::fs::join(sites::hostPath(sites::value("dir")), "plain");
  auto names = plat::fs::list(dir);
  ASSERT_TRUE(names.ok());
  std::string body;
  for (const std::string& n : *names)
    if (n.rfind("creatures-", 0) == 0) body = cmtest::readOr(plat::fs::join(dir, n));
  // An empty body would pass the checks for absent names below, so the test stops here if nothing
  // was stored.
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.find(fx::ME), std::string::npos) << body;
  EXPECT_EQ(body.find("Ann"), std::string::npos) << body;
  EXPECT_NE(body.find("4242"), std::string::npos) << body;  // the creature's kind

  // The log is unchanged, so a second send has no new creature counts to post.
  before = m.requestCount();
  cmtest::ran again = m.run({"--now"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(find(m.requests(before), "\"/api/creatures\""), -1);
}

TEST(Shares, CreaturesWithoutCombatReadAndSendNothing) {
  sites::script("plain");
  // The creature setting alone is not enough: the counts come from fights, and those are read only
  // with combat on.
  gamePC m(",\"creatures\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  size_t before = m.requestCount();
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(find(m.requests(before), "\"/api/creatures\""), -1);
  EXPECT_FALSE(plat::fs::exists(plat::fs::join(m.folder, "creatures-shared.json")));
  // No combat store either, so the log beside the save was left unread.
  EXPECT_FALSE(plat::fs::exists(plat::fs::join(m.folder, "combat.json")));
}

}  // namespace

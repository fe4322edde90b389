// The anonymous shares of a send: drop counts before the sealed copy, creature counts
// after the fight summaries.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// The lines holding both texts.
int countOf(const std::vector<std::string>& lines, const std::string& a, const std::string& b) {
  int n = 0;
  for (const std::string& l : lines)
    if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) ++n;
  return n;
}

// Twenty --now at once while the watcher sends: the sends go one after the other, and
// each that follows finds the counts already shared. The site gets each count once.
TEST(Shares, SendsAtTheSameMomentShareEachCountOnce) {
  gamePC m(",\"combat\":true,\"creatures\":true", kKills);
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  // The game left the saved file a minute ago: the watcher sends at its second look.
  ASSERT_TRUE(plat::fs::setMtime(m.save, (plat::systemClock().nowSec() - 60) * 1000000000LL));
  // The first drop share is answered late: every --now starts while it is under way.
  sites::script("plain", R"([{"path":"/api/drops","handle":true,"delayMs":4000}])");
  size_t before = m.requestCount();
  cmtest::startWatcher(m);
  bool watcherSends = false;
  for (int i = 0; i < 400 && !watcherSends; ++i) {
    watcherSends = find(m.requests(before), "\"/api/drops\"") >= 0;
    if (!watcherSends) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(watcherSends) << "the watcher did not send";

  std::vector<cmtest::ran> runs(20);
  std::vector<std::thread> started;
  cmtest::runSpec now;
  now.exe = cmtest::program();
  now.args = {"--now"};
  now.env = m.env;
  now.job = m.job;
  now.timeoutMs = 240000;  // the last one waits for all the others
  for (cmtest::ran& r : runs) started.emplace_back([&now, &r] { r = cmtest::runProgram(now); });
  for (std::thread& t : started) t.join();
  m.endWatchers();

  int waited = 0;
  for (const cmtest::ran& r : runs) {
    EXPECT_EQ(r.status, 0) << r.out;
    if (r.out.find("  another send is under way; this one waits for it\n") != std::string::npos)
      ++waited;
  }
  EXPECT_GT(waited, 0);
  std::vector<std::string> lines = m.requests(before);
  EXPECT_EQ(countOf(lines, "\"/api/drops\"", "\"status\":200"), 1);
  EXPECT_EQ(countOf(lines, "\"/api/vault/combat\"", "\"status\":200"), 1);
  EXPECT_EQ(countOf(lines, "\"/api/creatures\"", "\"status\":200"), 1);
  // Each send put the saved copy.
  EXPECT_EQ(countOf(lines, "\"/api/vault\"", "\"status\":200"), 21);
  EXPECT_EQ(cmtest::readOr(plat::fs::join(m.folder, "drops-shared.json")),
            "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{}}");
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

// Fight summaries sent with a saved file, run as a user would with combat logs on.
#include <gtest/gtest.h>

#include <regex>

#include "gamepc.h"
#include "main/pairing.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "sites.h"

namespace {

using cmtest::gamePC;
using cmtest::oneFight;
using cmtest::readOr;
using cmtest::withoutMade;
namespace fx = cm::fx;

TEST(Combat, FightSummariesAreSentSealedAfterTheSave) {
  sites::script("plain");
  gamePC m(",\"combat\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  combat log: 1 damage or heal lines could not be read\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("  sent sealed fight summaries \\(\\d+ KB\\): 1 "
                                                  "fights\n")))
      << r.out;
  // The site opened the container with the key and ":combat"; it is the store as saved
  // on this PC but for the time it was made.
  std::string stored = readOr(plat::fs::join(m.folder, "combat.json"));
  std::string sent = m.siteFile("combat.json");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(withoutMade(sent), stored);
  EXPECT_NE(stored.find("\"made\":0"), std::string::npos);
  EXPECT_EQ(sent.find("Cid-Realm"), std::string::npos);  // other players are never named
  EXPECT_TRUE(plat::fs::exists(plat::fs::join(m.folder, "combat-state.json")));

  // Nothing new: the store is unchanged, so nothing more goes to the site.
  sites::script("plain");
  cmtest::ran again = m.run({"--now"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("sent sealed fight summaries"), std::string::npos) << again.out;
  EXPECT_EQ(sites::stats("plain").find("/api/vault/combat"), std::string::npos);
}

TEST(Combat, FilesDatedPast2262AreReadAndRecordedAsDated) {
  // 2300-01-01: past what 64-bit nanoseconds since 1970 hold. Such a log was taken as
  // centuries old and marked read without being read, and the saved file's time was
  // recorded as garbage.
  const int64_t y2300 = 10413792000;
  sites::script("plain");
  gamePC m(",\"combat\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  ASSERT_TRUE(plat::fs::setMtime(plat::fs::join(m.logs, "WoWCombatLog-091525_210000.txt"),
                                 plat::fs::fileTime{y2300, 0}));
  ASSERT_TRUE(plat::fs::setMtime(m.save, plat::fs::fileTime{y2300, 500000000}));
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("  sent sealed fight summaries \\(\\d+ KB\\): 1 "
                                                  "fights\n")))
      << r.out;
  std::string settings = readOr(plat::fs::join(m.folder, "config.json"));
  EXPECT_NE(settings.find("\"last_mod\": 10413792000,"), std::string::npos) << settings;
}

TEST(Combat, OffReadsNoLog) {
  sites::script("plain");
  gamePC m("");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(plat::fs::exists(plat::fs::join(m.folder, "combat.json")));
  EXPECT_EQ(r.out.find("fight summaries"), std::string::npos);
}

TEST(Combat, ARefusedUploadIsLoggedAndTheSendStillSucceeds) {
  sites::script("plain", R"([{"path":"/api/vault/combat","status":503,"body":""}])");
  gamePC m(",\"combat\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  fight summaries not sent: the site said: 503 Service Unavailable\n"),
            std::string::npos)
      << r.out;
  // Offered again at the next send.
  sites::script("plain");
  cmtest::ran again = m.run({"--now"});
  EXPECT_NE(again.out.find("sent sealed fight summaries"), std::string::npos) << again.out;
}

}  // namespace

// Fight summaries sent with a saved file, run as a user would with combat logs on.
#include <gtest/gtest.h>

#include <regex>

#include "logfixture.h"
#include "machine.h"
#include "main/pairing.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "sites.h"

namespace {

using cmtest::machine;
using cmtest::readOr;
namespace fx = cm::fx;

// A game folder as the game lays it out: the saved file under WTF and the logs beside it.
struct gamePC : machine {
  std::string flavour = plat::fs::join(t.file("World of Warcraft"), "_retail_");
  std::string logs = plat::fs::join(flavour, "Logs");
  std::string save;
  std::string code = *cm::newCode();
  std::string vault = cm::parseCode(code)->vaultId;

  explicit gamePC(const std::string& extra) {
    save = addSave(plat::fs::join(t.file("World of Warcraft"), ""), "_retail_", "ACC",
                   "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"" + std::string(fx::ME) +
                       "\"] = {\n\t\t\t[\"full\"] = \"Ann-Realm\",\n\t\t\t[\"share\"] = "
                       "{\n\t\t\t\t[\"me\"] = true,\n\t\t\t},\n\t\t},\n\t},\n}\n");
    EXPECT_TRUE(plat::fs::appendFile(sites::hostPath(sites::value("codes")), code + "\n"));
    EXPECT_TRUE(plat::fs::mkdirAll(logs));
    EXPECT_TRUE(plat::fs::mkdirAll(folder));
    std::string file;
    for (char c : save) {
      if (c == '\\') file += '\\';
      file += c;
    }
    EXPECT_TRUE(plat::fs::writeFile(config, "{\"code\":\"" + code + "\",\"file\":\"" + file +
                                                "\",\"server\":\"" + sites::base("plain") +
                                                "\"" + extra + "}"));
  }
  void writeLog(const std::string& name, const std::string& text) {
    EXPECT_TRUE(plat::fs::writeFile(plat::fs::join(logs, name), text));
  }
  std::string siteFile(const std::string& name) const {
    return readOr(plat::fs::join(
        plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), vault),
        name));
  }
};

// The fixture's lines moved to yesterday, so that the fights are recent enough to keep.
std::string yesterday(std::string log) {
  plat::Civil d = plat::localTime(plat::systemClock().nowSec() - 86400);
  std::string date = plat::format("%d/%d/%lld ", d.month, d.day, static_cast<long long>(d.year));
  for (size_t at = 0; (at = log.find("9/15/2025 ", at)) != std::string::npos; at += date.size())
    log.replace(at, 10, date);
  return log;
}

// One fight of the player against a creature, which dies, and one damage line whose time
// cannot be read.
std::string oneFight() {
  std::string log = fx::zone(0, "Elwynn Forest");
  log += fx::dmg(1000, fx::ME, fx::NPC_A, 500);
  log += fx::dmg(2500, fx::NPC_A, fx::ME, 120, 77, "Smash");
  log += fx::dmg(4000, fx::ME, fx::NPC_A, 700);
  log += fx::died(4100, fx::NPC_A);
  log += "9/15/2025 21:00:xx.000  SPELL_DAMAGE,broken\n";
  return yesterday(log);
}

std::string withoutMade(std::string json) {
  return std::regex_replace(json, std::regex("\"made\":[0-9]+"), "\"made\":0");
}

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

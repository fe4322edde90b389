// Numbers and sizes no game writes, met as a user would run the program: a combat store of
// millions of empty fights, amounts and counts at the ends of the 64-bit range, stamps of
// the year 9999 or 1e300 seconds, and a log whose clock goes back an hour inside a fight.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "combat/store.h"
#include "gamepc.h"

namespace {

using cmtest::gamePC;
using cmtest::readOr;
namespace fx = cm::fx;

const char* const kLog = "WoWCombatLog-091525_210000.txt";

cm::combatStore storeOf(const gamePC& m) {
  cm::combatStore s;
  EXPECT_TRUE(cm::readStore(readOr(plat::fs::join(m.folder, "combat.json")), s).ok());
  return s;
}

// The lines with their stamps' date "9/15/2025 " put in place of `date`.
std::string dated(std::string lines, const std::string& date) {
  for (size_t at = 0; (at = lines.find("9/15/2025 ", at)) != std::string::npos; at += date.size())
    lines.replace(at, 10, date);
  return lines;
}

// A line with its stamp's seconds ("SS.fff") given as `secs`.
std::string secondsAs(std::string line, const std::string& secs) {
  const size_t sp = line.find("  ");
  const size_t c2 = line.rfind(':', sp);
  return line.replace(c2 + 1, sp - c2 - 1, secs);
}

TEST(Bounds, AStoreOfTenMillionEmptyFightsIsRefusedInsteadOfRead) {
  sites::script("plain");
  gamePC m(",\"combat\":true");
  m.writeLog(kLog, cmtest::oneFight());
  // 30 MB: far below the size read, but records no store of that size can hold. Written a
  // piece at a time, so that this test's own memory stays small (see Setup).
  const std::string path = plat::fs::join(m.folder, "combat.json");
  ASSERT_TRUE(plat::fs::writeFile(path, "{\"format\":1,\"made\":0,\"chars\":{},\"fights\":[{}"));
  std::string piece;
  for (int i = 0; i < 100000; ++i) piece += ",{}";
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(plat::fs::appendFile(path, piece));
  ASSERT_TRUE(plat::fs::appendFile(path, "]}"));
  // Reading all of them takes over 6 GB; the program is given far less.
  if (cmtest::kMemoryLimits) m.memoryLimit = 1LL << 30;
  cmtest::ran r = m.run({"--now"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  sent a sealed copy "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  sent sealed fight summaries"), std::string::npos) << r.out;
  // The store now holds the log's fight only.
  cm::combatStore s = storeOf(m);
  ASSERT_EQ(s.Fights.size(), 1u);
  EXPECT_EQ(s.Fights[0].Done, 1200);
}

TEST(Bounds, AmountsAndStampsNoLogHoldsGiveNoFightOutOfRange) {
  sites::script("plain");
  gamePC m(",\"combat\":true");
  std::string log = fx::zone(0, "Elwynn Forest");
  // Two hits of the largest 64-bit amount between two of 300: unreadable lines.
  log += fx::dmg(1000, fx::ME, fx::NPC_A, 300);
  log += fx::dmg(1500, fx::ME, fx::NPC_A, INT64_MAX);
  log += fx::dmg(2000, fx::ME, fx::NPC_A, INT64_MAX);
  log += fx::dmg(2500, fx::ME, fx::NPC_A, 300);
  // At 23:00 a fight whose clock goes back an hour after ten seconds (a clock set back).
  log += fx::dmg(7200000, fx::ME, fx::NPC_B, 100);
  log += fx::dmg(7210000 - 6000, fx::ME, fx::NPC_B, 100);
  log += fx::dmg(3610000, fx::ME, fx::NPC_B, 100);
  log += fx::dmg(3612000, fx::NPC_B, fx::ME, 50);
  log = cmtest::yesterday(log);
  // A fight of the year 9999, and two fights at 1e300 and 1e301 seconds past a minute.
  log += dated(fx::dmg(1000, fx::ME, fx::NPC_C, 400), "9/15/9999 ");
  const std::string late = cmtest::yesterday(fx::dmg(0, fx::ME, fx::NPC_C, 400));
  log += secondsAs(late, "1e300");
  log += secondsAs(late, "1e301");
  m.writeLog(kLog, log);
  cmtest::ran r = m.run({"--now"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  combat log: 5 damage or heal lines could not be read"), std::string::npos)
      << r.out;

  cm::combatStore s = storeOf(m);
  ASSERT_EQ(s.Fights.size(), 3u) << readOr(plat::fs::join(m.folder, "combat.json"));
  std::set<std::string> ids;
  const double now = static_cast<double>(plat::systemClock().nowSec());
  for (const cm::Fight& f : s.Fights) {
    SCOPED_TRACE(f.ID);
    EXPECT_GE(f.Done, 0);
    EXPECT_GE(f.End, f.Start);
    EXPECT_LT(f.Start, now);
    EXPECT_TRUE(ids.insert(f.ID).second);
    EXPECT_EQ(f.ID, f.Char + "-" + std::to_string(std::llround(f.Start * 1000)));
    size_t pos = 0;
    cm::evRow row;
    std::string_view raw;
    while (f.Ev.next(pos, row, raw)) EXPECT_GE(row.ms, -10000);
  }
  EXPECT_EQ(s.Fights[0].Done, 600);
  // The fight of an hour back first (by start), then the one that started at 23:00.
  EXPECT_EQ(s.Fights[1].Done, 100);
  EXPECT_EQ(s.Fights[1].Taken, 50);
  EXPECT_EQ(s.Fights[2].Done, 200);
}

// A creature hit the player for the smallest 64-bit amount in a stored fight, and
// drops-shared.json says the same amount of kills was shared.
TEST(Bounds, CountsAtTheEndsOfTheRangeAreRefusedWhereRead) {
  sites::script("plain");
  gamePC m(",\"combat\":true,\"creatures\":true",
           "\t\t\t[\"kc\"] = {\n\t\t\t\t[1234] = 452,\n\t\t\t},\n");
  ASSERT_TRUE(
      plat::fs::writeFile(plat::fs::join(m.folder, "drops-shared.json"),
                          "{\"kills\":{\"1234\":-9223372036854775808},\"drops\":{},\"zones\":{}}"));
  const int64_t start = plat::systemClock().nowSec() - 86400;
  const std::string id = std::string(fx::ME) + "-" + std::to_string(start * 1000);
  const std::string store =
      "{\"format\":1,\"made\":0,\"chars\":{},\"fights\":[{\"id\":\"" + id + "\",\"char\":\"" +
      fx::ME + "\",\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(start + 2) +
      ",\"done\":0,\"taken\":120,\"heal_in\":0,\"heal_out\":0,\"kills\":0,"
      "\"actors\":[{\"k\":\"me\"},{\"k\":\"npc\",\"n\":\"Ogre\",\"npc\":987654}],"
      "\"out\":[],\"in\":[],\"heals\":[],\"ev\":["
      "[0,\"d\",1,0,77,\"Smash\",-9223372036854775808,0,0,-1,-1,-1],"
      "[500,\"d\",1,0,77,\"Smash\",-9223372036854775807,0,0,-1,-1,-1],"
      "[1000,\"d\",1,0,77,\"Smash\",120,0,0,-1,-1,-1]]}]}";
  ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(m.folder, "combat.json"), store));
  cmtest::ran r = m.run({"--now"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The count no share can have left counts as never shared: all 452 kills go.
  EXPECT_NE(r.out.find("  shared drop counts from 1 character(s): 1 kinds of creature"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readOr(plat::fs::join(m.folder, "drops-shared.json")),
            "{\"kills\":{\"1234\":452},\"drops\":{},\"zones\":{}}");
  // The creature's hits of impossible amounts count nowhere.
  std::string dir = plat::fs::join(sites::hostPath(sites::value("dir")), "plain");
  auto names = plat::fs::list(dir);
  ASSERT_TRUE(names.ok());
  std::string body;
  for (const std::string& n : *names)
    if (n.rfind("creatures-", 0) == 0 &&
        readOr(plat::fs::join(dir, n)).find("\"npc\":987654") != std::string::npos)
      body = readOr(plat::fs::join(dir, n));
  ASSERT_FALSE(body.empty()) << r.out;
  EXPECT_NE(body.find("\"name\":\"Smash\",\"casts\":0,\"hits\":1,\"damage\":120,\"max_hit\":120"),
            std::string::npos)
      << body;
}

}  // namespace

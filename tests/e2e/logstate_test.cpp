// The read state of the combat logs and the store as a player's PC meets them: offsets
// that cannot be right, logs replaced under the same name, lines that never end, names
// that are not text, a clock a year ahead, and fights too large to send.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <thread>

#include "combat/store.h"
#include "gamepc.h"
#include "paired.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "program.h"
#include "sites.h"

namespace {

using cmtest::paired;
using cmtest::readOr;
namespace fx = cm::fx;

const std::string kCombat = ",\"combat\":true";
const std::string kLog = "WoWCombatLog-010125_100000.txt";
constexpr int64_t kDay = 86400;
constexpr int64_t kSecNs = 1000000000;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

cm::combatStore storeOf(const paired& p) {
  cm::combatStore s;
  EXPECT_TRUE(cm::readStore(readOr(p.file("combat.json")), s).ok());
  return s;
}

cm::combatState stateOf(const paired& p) {
  cm::combatState s;
  EXPECT_TRUE(cm::readState(readOr(p.file("combat-state.json")), s).ok());
  return s;
}

// The fixture's fights of Alpha against a creature, as fightsLog has them, one every 9 s
// from 21:00 on 9/15/2025.
std::string rawFights(int fights) {
  std::string log = fx::zone(0, "Elwynn Forest");
  for (int i = 0; i < fights; ++i) {
    int64_t at = 1000 + static_cast<int64_t>(i) * 9000;
    log += fx::dmg(at, fx::ME, fx::NPC_A, 500 + i);
    log += fx::dmg(at + 1500, fx::NPC_A, fx::ME, 120, 77, "Smash");
    log += fx::interrupt(at + 1700, fx::ME, fx::NPC_A);
    log += fx::dmg(at + 2000, fx::ME, fx::NPC_A, 700);
    log += fx::died(at + 2100, fx::NPC_A);
  }
  return log;
}

// The fixture's lines (all within the hour from 21:00) moved to daysBack days ago, and
// later by `hours` (at most 2), which gives their fights other ids.
std::string dated(std::string log, int64_t daysBack = 2, int hours = 0) {
  plat::Civil d = plat::localTime(plat::systemClock().nowSec() - daysBack * kDay);
  const std::string stamp =
      plat::format("%d/%d/%lld %d:", d.month, d.day, static_cast<long long>(d.year), 21 + hours);
  const std::string from = "9/15/2025 21:";
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = log.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(log, at, hit - at);
    out += stamp;
  }
  out.append(log, at, std::string::npos);
  return out;
}

std::string fightsAt(int fights, int hours = 0, int64_t daysBack = 2) {
  return dated(rawFights(fights), daysBack, hours);
}

// What the site opened of the sealed fight summaries of vault.
std::string siteCombat(const std::string& vault) {
  return readOr(plat::fs::join(
      plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), vault),
      "combat.json"));
}

cmtest::ran sendNow(paired& p) {
  sites::script("plain");
  return p.now();
}

TEST(LogState, AnOffsetBelowZeroReadsTheLogFromItsStart) {
  for (const char* offset : {"-5", "-9223372036854775808"}) {
    SCOPED_TRACE(offset);
    paired p;
    p.settings(kCombat);
    p.writeLog(kLog, fightsAt(3));
    const std::string path = plat::fs::join(p.logs, kLog);
    ASSERT_TRUE(plat::fs::writeFile(p.file("combat-state.json"),
                                    "{\"files\":{" + cmtest::jsonText(path) + ":" + offset + "}}"));
    cmtest::ran r = sendNow(p);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(" not read: "), std::string::npos) << r.out;
    EXPECT_EQ(storeOf(p).Fights.size(), 3u);
    EXPECT_EQ(stateOf(p).Files.at(path), static_cast<int64_t>(fightsAt(3).size()));
    EXPECT_NE(r.out.find("sent sealed fight summaries"), std::string::npos) << r.out;
  }
}

// The classic clients' one WoWCombatLog.txt, deleted by the player and grown again.
TEST(LogState, ALogReplacedUnderTheSameNameIsReadFromItsStart) {
  struct {
    const char* name;
    int second;  // fights in the new file, at other times
  } cases[] = {{"a longer file of other fights", 4}, {"a file of exactly the stored size", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paired p;
    p.settings(kCombat);
    const std::string path = plat::fs::join(p.logs, "WoWCombatLog.txt");
    const std::string first = fightsAt(2);
    p.writeLog("WoWCombatLog.txt", first);
    ASSERT_TRUE(plat::fs::setMtime(path, (plat::systemClock().nowSec() - 600) * kSecNs));
    ASSERT_EQ(sendNow(p).status, 0);
    ASSERT_EQ(storeOf(p).Fights.size(), 2u);

    const std::string second = fightsAt(c.second, 1);
    if (c.second == 2) {
      ASSERT_EQ(second.size(), first.size());
    }
    ASSERT_TRUE(plat::fs::remove(path));
    p.writeLog("WoWCombatLog.txt", second);
    ASSERT_TRUE(plat::fs::setMtime(path, (plat::systemClock().nowSec() - 300) * kSecNs));
    cmtest::ran r = sendNow(p);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(storeOf(p).Fights.size(), 2u + static_cast<size_t>(c.second)) << r.out;
    EXPECT_EQ(stateOf(p).Files.at(path), static_cast<int64_t>(second.size()));

    // Read once: nothing new the next time.
    cmtest::ran again = sendNow(p);
    EXPECT_EQ(again.out.find("sent sealed fight summaries"), std::string::npos) << again.out;
    EXPECT_EQ(storeOf(p).Fights.size(), 2u + static_cast<size_t>(c.second));
  }
}

// A state of an older version, without the logs' identities: its offsets are trusted.
TEST(LogState, AStateWithoutIdentitiesKeepsItsOffsets) {
  paired p;
  p.settings(kCombat);
  const std::string log = fightsAt(2);
  p.writeLog(kLog, log + fightsAt(1, 2));
  const std::string path = plat::fs::join(p.logs, kLog);
  ASSERT_TRUE(plat::fs::writeFile(
      p.file("combat-state.json"),
      "{\"files\":{" + cmtest::jsonText(path) + ":" + std::to_string(log.size()) + "}}"));
  cmtest::ran r = sendNow(p);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(storeOf(p).Fights.size(), 1u);  // only the fight after the offset
  EXPECT_EQ(stateOf(p).Ids.count(path), 1u);
}

// A log that is one line of 40 MiB without a line end (a sparse file, or a damaged one):
// what was examined of it is not examined again, and once the line ends, reading goes
// on after it.
TEST(LogState, ALongLineWithoutAnEndIsNotExaminedAgain) {
  paired p;
  p.settings(kCombat);
  const std::string path = plat::fs::join(p.logs, kLog);
  const std::string fights = fightsAt(2);
  p.writeLog(kLog, fights + "x");
  const auto big = static_cast<std::uintmax_t>(40) << 20;
  std::filesystem::resize_file(path, big);
  ASSERT_TRUE(plat::fs::setMtime(path, (plat::systemClock().nowSec() - 600) * kSecNs));
  ASSERT_EQ(sendNow(p).status, 0);
  EXPECT_EQ(storeOf(p).Fights.size(), 2u);
  cm::combatState st = stateOf(p);
  EXPECT_EQ(st.Files.at(path), static_cast<int64_t>(fights.size()));  // the line's start
  EXPECT_EQ(st.Examined[path], static_cast<int64_t>(big));

  // Grown, still without a line end: examined from where it was left.
  std::filesystem::resize_file(path, big * 2);
  ASSERT_TRUE(plat::fs::setMtime(path, (plat::systemClock().nowSec() - 500) * kSecNs));
  ASSERT_EQ(sendNow(p).status, 0);
  st = stateOf(p);
  EXPECT_EQ(st.Files.at(path), static_cast<int64_t>(fights.size()));
  EXPECT_EQ(st.Examined[path], static_cast<int64_t>(big * 2));

  // The line ends, and a fight follows.
  ASSERT_TRUE(plat::fs::appendFile(path, "\n" + fightsAt(1, 2)));
  ASSERT_TRUE(plat::fs::setMtime(path, (plat::systemClock().nowSec() - 400) * kSecNs));
  cmtest::ran r = sendNow(p);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(storeOf(p).Fights.size(), 3u);
  st = stateOf(p);
  EXPECT_EQ(st.Files.at(path), plat::fs::stat(path)->size);
  EXPECT_EQ(st.Examined.count(path), 0u);
}

// A name that is not text: on Linux bytes that are not UTF-8, on Windows a UTF-16
// surrogate on its own (which the program holds in UTF-8's form for it). Read once, and
// known again.
TEST(LogState, ALogNameThatIsNotTextIsKnownAgain) {
  paired p;
  p.settings(kCombat);
#ifdef _WIN32
  const std::string name = "WoWCombatLog-\xed\xa0\x80.txt";
#else
  const std::string name = "WoWCombatLog-\xff\xfe.txt";
#endif
  // Three fights and a damage line whose time cannot be read.
  const std::string text = fightsAt(3) + "1/1/2025 21:00:xx.000  SPELL_DAMAGE,broken\n";
#ifdef _WIN32
  // Wine keeps names in UTF-8 on the Linux side, where such a name cannot be made.
  if (!plat::fs::writeFile(plat::fs::join(p.logs, name), text))
    GTEST_SKIP() << "this file system takes no name with a surrogate on its own";
#else
  p.writeLog(name, text);
#endif
  cmtest::ran r = sendNow(p);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(r.out, "damage or heal lines could not be read"), 1u) << r.out;
  EXPECT_EQ(storeOf(p).Fights.size(), 3u);
  for (int round = 0; round < 2; ++round) {
    cmtest::ran again = sendNow(p);
    EXPECT_EQ(again.out.find("could not be read"), std::string::npos) << again.out;
  }
  cm::combatState st = stateOf(p);
  EXPECT_EQ(st.Files.count(plat::fs::join(p.logs, name)), 1u);
  EXPECT_EQ(st.Files.size(), 1u);
}

// A spell name of 2 MiB (a damaged or crafted log: the game's are short) is kept cut, so
// that such lines can never make a store the program could not read back.
TEST(LogState, LongTextsAreCutBeforeTheyAreStored) {
  paired p;
  p.settings(kCombat);
  std::string huge(2u << 20, 'q');
  std::string log = fx::zone(0, "Elwynn Forest");
  for (int i = 0; i < 3; ++i) {
    log += fx::dmg(1000 + i * 9000, fx::ME, fx::NPC_A, 500, 900 + i, huge);
    log += fx::died(1100 + i * 9000, fx::NPC_A);
  }
  p.writeLog(kLog, dated(log));
  cmtest::ran r = sendNow(p);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  combat log " + kLog + ": 3 names longer than 1024 bytes cut\n"),
            std::string::npos)
      << r.out;
  cm::combatStore s = storeOf(p);
  ASSERT_EQ(s.Fights.size(), 3u);
  EXPECT_LT(plat::fs::stat(p.file("combat.json"))->size, 64 * 1024);
  ASSERT_FALSE(s.Fights[0].Out.empty());
  EXPECT_EQ(s.Fights[0].Out[0].spell, std::string(1024, 'q'));
}

// A fight whose summary alone is above the 6 MiB the site takes, even without its event
// rows (tens of thousands of spells under random names): left out of what is sent, and
// the later fights still go.
TEST(LogState, AFightTooLargeToSendDoesNotHoldTheOthersBack) {
  paired p;
  p.settings(kCombat);
  std::mt19937_64 rng(7);
  const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string log = fx::zone(0, "Elwynn Forest");
  for (int i = 0; i < 9000; ++i) {
    std::string spell(1000, ' ');
    for (char& ch : spell) ch = letters[rng() % 62];
    log += fx::dmg(1000 + i, fx::ME, fx::NPC_A, 5, 100000 + i, spell);
  }
  log += fx::died(20000, fx::NPC_A);
  // The poison fight first (the oldest), then two plain ones an hour later.
  p.writeLog(kLog, dated(log) + fightsAt(2, 1));
  cmtest::ran r = sendNow(p);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("fight summaries too large"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  fight summaries: the 1 oldest fights (up to Player-1-0001-"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" left out of the sealed copy, too large with them\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("sent sealed fight summaries ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("): 2 fights\n"), std::string::npos) << r.out;
  cm::combatStore sent;
  ASSERT_TRUE(cm::readStore(siteCombat(p.vault), sent).ok());
  EXPECT_EQ(sent.Fights.size(), 2u);
  EXPECT_EQ(storeOf(p).Fights.size(), 3u);  // all kept on the PC
}

// The clock a year ahead, seen as every file the program reads being a year old: no log
// is passed over as old and no fight pruned; it says so.
TEST(LogState, AClockFarPastEveryGameFilePrunesNothing) {
  paired p;
  p.settings(kCombat);
  const int64_t back = 370;
  p.writeLog(kLog, fightsAt(3, 0, back));
  const int64_t then = (plat::systemClock().nowSec() - back * kDay + 3600) * kSecNs;
  ASSERT_TRUE(plat::fs::setMtime(plat::fs::join(p.logs, kLog), then));
  ASSERT_TRUE(plat::fs::setMtime(p.save, then + 60 * kSecNs));
  cmtest::ran r = sendNow(p);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" days past the newest game file: no fight pruned and no log passed over "
                       "as old this time\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(storeOf(p).Fights.size(), 3u);
  EXPECT_EQ(stateOf(p).Files.at(plat::fs::join(p.logs, kLog)),
            static_cast<int64_t>(fightsAt(3, 0, back).size()));
}

// A last send a year in the future (made while the clock was ahead) does not hold the
// watcher's sends back.
TEST(LogState, ALastSendInTheFutureDoesNotHoldTheWatcherBack) {
  cmtest::gamePC m(",\"last_sent\":" + std::to_string(plat::systemClock().nowSec() + 365 * kDay));
  ASSERT_TRUE(plat::fs::setMtime(m.save, (plat::systemClock().nowSec() - 60) * kSecNs));
  sites::script("plain");
  cmtest::startWatcher(m);
  std::string log;
  for (int i = 0; i < 240; ++i) {
    log = readOr(plat::fs::join(m.folder, "sync.log"), "");
    if (log.find("sent a sealed copy") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  m.endWatchers();
  EXPECT_NE(log.find("sent a sealed copy"), std::string::npos) << log;
}

}  // namespace

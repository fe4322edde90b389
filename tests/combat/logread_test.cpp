#include "combat/logread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logfixture.h"
#include "platform/fs.h"

namespace cm {
namespace {

using namespace fx;

class LogRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() /
            ("cm_logread_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = plat::fs::join(dir_, "WoWCombatLog-091525_210000.txt");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes the log and sets its modification time (seconds since 1970).
  void write(const std::string& text, int64_t mtime) {
    ASSERT_TRUE(plat::fs::writeFile(path_, text));
    ASSERT_TRUE(plat::fs::setMtime(path_, mtime * 1000000000));
  }
  std::string dir_, path_;
  charMap allowed_ = {{ME, "Ann"}};
};

constexpr int64_t kMtime = 1757962800 + 3600;  // an hour after the fixture's 21:00

std::string fightLines() {
  return zone(0, "Dornogal") + dmg(1000, ME, NPC_A, 100) + dmg(2000, NPC_A, ME, 30) +
         dmg(20000, ME, NPC_B, 5);  // a second fight, 18 s later
}

TEST_F(LogRead, ReadsFightsAndEndsAtTheLastCompleteLine) {
  std::string full = fightLines();
  std::string partial = dmg(21000, ME, NPC_B, 7);
  partial.pop_back();  // still being written: no line feed
  write(full + partial, kMtime);
  logRead r = readLogFrom(path_, 0, "", allowed_, kMtime + 1000);
  ASSERT_TRUE(r.error.ok());
  EXPECT_EQ(r.offset, static_cast<int64_t>(full.size()));
  EXPECT_EQ(r.zone, "Dornogal");
  EXPECT_EQ(r.unreadable, 0);
  ASSERT_EQ(r.fights.size(), 2u);
  EXPECT_EQ(r.fights[0].Done, 100);
  EXPECT_EQ(r.fights[0].Taken, 30);
  EXPECT_EQ(r.fights[0].Zone, "Dornogal");
  EXPECT_EQ(r.fights[1].Done, 5);  // the unfinished line is not part of it
}

TEST_F(LogRead, OffsetsAtAndBeyondTheEnd) {
  std::string text = fightLines();
  write(text, kMtime);
  auto size = static_cast<int64_t>(text.size());
  logRead at = readLogFrom(path_, size, "Somewhere", allowed_, kMtime + 1000);
  ASSERT_TRUE(at.error.ok());
  EXPECT_EQ(at.offset, size);
  EXPECT_EQ(at.zone, "Somewhere");
  EXPECT_TRUE(at.fights.empty());

  // Beyond the end: the file was replaced, so it is read again from 0 with no zone.
  logRead past = readLogFrom(path_, size + 10, "Somewhere", allowed_, kMtime + 1000);
  ASSERT_TRUE(past.error.ok());
  EXPECT_EQ(past.offset, size);
  EXPECT_EQ(past.zone, "Dornogal");
  EXPECT_EQ(past.fights.size(), 2u);

  // Resuming in the middle starts with the given zone and no character.
  std::string head = zone(0, "Dornogal") + dmg(1000, ME, NPC_A, 100);
  logRead mid =
      readLogFrom(path_, static_cast<int64_t>(head.size()), "Given", allowed_, kMtime + 1000);
  ASSERT_EQ(mid.fights.size(), 2u);  // the first one from its second line on
  EXPECT_EQ(mid.fights[0].Done, 0);
  EXPECT_EQ(mid.fights[0].Taken, 30);
  EXPECT_EQ(mid.fights[0].Zone, "Given");
}

TEST_F(LogRead, ByteOrderMarksAndCrLfCountInOffsets) {
  std::string bom = "\xEF\xBB\xBF";
  std::string a = bom + zone(0, "Dornogal");
  std::string b = dmg(1000, ME, NPC_A, 100);
  b.insert(b.size() - 1, "\r");
  std::string c = bom + dmg(2000, NPC_A, ME, 30);
  write(a + b + c, kMtime);
  logRead r = readLogFrom(path_, 0, "", allowed_, kMtime + 1000);
  ASSERT_TRUE(r.error.ok());
  EXPECT_EQ(r.unreadable, 0);
  EXPECT_EQ(r.offset, static_cast<int64_t>(a.size() + b.size() + c.size()));
  ASSERT_EQ(r.fights.size(), 1u);
  EXPECT_EQ(r.fights[0].Zone, "Dornogal");
  EXPECT_EQ(r.fights[0].Done, 100);
  EXPECT_EQ(r.fights[0].Taken, 30);
}

TEST_F(LogRead, FightOpenAtTheEnd) {
  // The last damage is 60 s before the modification time.
  std::string before = zone(0, "Dornogal") + dmg(1000, ME, NPC_C, 1) + zone(2000, "Valdrakken");
  std::string fight = dmg(3000, ME, NPC_A, 100) + died(3100, NPC_B) + stamp(3200) + "  " +
                      base("SPELL_DAMAGE", ME, NPC_A) + ",1,x\n";  // unreadable, inside the fight
  int64_t mtime = 1757962800 + 3 + 60;
  write(before + fight, mtime);
  struct Row {
    int64_t now;
    bool closed;
  } rows[] = {{mtime + 30, false}, {mtime + 119, false}, {mtime + 120, true}};
  for (const Row& row : rows) {
    logRead r = readLogFrom(path_, 0, "", allowed_, row.now);
    SCOPED_TRACE(row.now - mtime);
    ASSERT_TRUE(r.error.ok());
    EXPECT_EQ(r.unreadable, 1);
    if (row.closed) {
      ASSERT_EQ(r.fights.size(), 2u);
      EXPECT_EQ(r.offset, static_cast<int64_t>(before.size() + fight.size()));
      EXPECT_EQ(r.zone, "Valdrakken");
    } else {
      ASSERT_EQ(r.fights.size(), 1u);  // the first, long finished
      EXPECT_EQ(r.offset, static_cast<int64_t>(before.size()));
      EXPECT_EQ(r.zone, "Valdrakken");
      // Reading on from there counts the unreadable line again.
      logRead again = readLogFrom(path_, r.offset, r.zone, allowed_, row.now);
      EXPECT_EQ(again.unreadable, 1);
      EXPECT_TRUE(again.fights.empty());
      EXPECT_EQ(again.offset, r.offset);
    }
  }
  // A fight whose last damage is 120 s before the modification time has ended.
  write(before + fight, 1757962800 + 3 + 120);
  logRead r = readLogFrom(path_, 0, "", allowed_, 1757962800 + 3 + 121);
  EXPECT_EQ(r.fights.size(), 2u);
}

TEST_F(LogRead, ZoneOffsetsBuildTheSameFights) {
  std::string plain = fightLines();
  std::string offsets;
  size_t pos = 0;
  while (pos < plain.size()) {
    size_t nl = plain.find('\n', pos);
    std::string l = plain.substr(pos, nl + 1 - pos);
    l.insert(l.find("  "), "-4");
    offsets += l;
    pos = nl + 1;
  }
  write(plain, kMtime);
  logRead a = readLogFrom(path_, 0, "", allowed_, kMtime + 1000);
  write(offsets, kMtime);
  logRead b = readLogFrom(path_, 0, "", allowed_, kMtime + 1000);
  EXPECT_EQ(b.unreadable, 0);
  ASSERT_EQ(a.fights.size(), b.fights.size());
  for (size_t i = 0; i < a.fights.size(); ++i)
    EXPECT_EQ(fightJSON(a.fights[i]), fightJSON(b.fights[i]));
}

TEST_F(LogRead, LongLines) {
  // A line longer than the buffer is still read whole; one beyond the bound is passed over.
  std::string longName(kLogBuffer + 100, 'x');
  std::string l1 = stamp(500) + "  SPELL_CAST_START," + ME + ",\"" + longName + "\",0x511,0x0," +
                   NONE + ",nil,0x80000000,0x0,1,\"A\",0x1\n";
  std::string huge = stamp(600) + "  SPELL_DAMAGE," + std::string(kMaxLogLine + 10, 'y') + "\n";
  std::string other =
      stamp(700) + "  SPELL_AURA_REMOVED," + std::string(kMaxLogLine + 10, 'z') + "\n";
  std::string text = zone(0, "Z") + l1 + huge + other + dmg(1000, ME, NPC_A, 100);
  write(text, kMtime);
  logRead r = readLogFrom(path_, 0, "", allowed_, kMtime + 1000);
  ASSERT_TRUE(r.error.ok());
  EXPECT_EQ(r.offset, static_cast<int64_t>(text.size()));
  EXPECT_EQ(r.unreadable, 1);  // the over-long damage line
  ASSERT_EQ(r.fights.size(), 1u);
  EXPECT_EQ(r.fights[0].Zone, "Z");
}

TEST_F(LogRead, MissingFileKeepsOffsetAndZone) {
  logRead r = readLogFrom(plat::fs::join(dir_, "nope.txt"), 42, "Z", allowed_, kMtime);
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ(r.offset, 42);
  EXPECT_EQ(r.zone, "Z");
  EXPECT_EQ(r.unreadable, 0);
  EXPECT_TRUE(r.fights.empty());
}

}  // namespace
}  // namespace cm

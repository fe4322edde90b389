#include "combat/logread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "combat/logdecoder.h"
#include "logfixture.h"
#include "platform/fs.h"
#include "tempdir.h"

namespace cm {
namespace {

using namespace fx;

class LogRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = plat::fs::join(dir_, "WoWCombatLog-091525_210000.txt");
  }
  // Writes the log and sets its modification time (seconds since 1970).
  void write(const std::string& text, int64_t mtime) {
    ASSERT_TRUE(plat::fs::writeFile(path_, text));
    ASSERT_TRUE(plat::fs::setMtime(path_, mtime * 1000000000));
  }
  cmtest::TempDir tmp_;  // a folder of this test's own, removed with what it holds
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

// What a reading through lineReader gave: the reader's fights (the open one closed), its
// unreadable count and zone, and where the reading stopped.
struct runResult {
  std::vector<std::string> fights;
  int64_t bad = 0, end = 0;
  std::string zone;
};

// Every line through logDecoder::line, one at a time.
struct oneByOne : lineSink {
  logDecoder& d;
  explicit oneByOne(logDecoder& dec) : d(dec) {}
  void line(int64_t q, std::string_view text) override { d.line(q, text); }
  void longLine(int64_t q, std::string_view head) override { d.longLine(q, head); }
};

runResult readThrough(const std::string& path, const charMap& allowed, bool byLine) {
  reader r;
  r.allowed = &allowed;
  logDecoder dec(r);
  oneByOne single(dec);
  auto in = plat::fs::openRead(path);
  EXPECT_TRUE(in.ok());
  runResult out;
  if (!in.ok()) return out;
  lineReader lr;
  out.end = lr.run(**in, 0, byLine ? static_cast<lineSink&>(single) : dec);
  if (r.cur) r.close();
  for (const Fight& f : r.fights) out.fights.push_back(fightJSON(f));
  out.bad = r.bad;
  out.zone = r.zone;
  return out;
}

// A damage line whose spell name makes the line len bytes long (len >= 300).
std::string dmgOfLength(int64_t ms, int64_t amount, size_t len, const std::string& end = "\n") {
  std::string l = dmg(ms, ME, NPC_A, amount, 133, "");
  l.pop_back();
  const size_t at = l.find("\"\"") + 1;
  l.insert(at, std::string(len - l.size() - end.size(), 's'));
  return l + end;
}

// Lines taken whole from the buffer against lines one at a time: the same fights, counts
// and end for lines that end at every place in a 64-byte block, with CRLF and longer runs
// of carriage returns, byte order marks, lines shorter than a block, line ends early in a
// line, damaged lines and lines of events that are not decoded.
TEST_F(LogRead, LinesTakenWholeDecodeAsOneByOne) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string text = zone(0, "Dornogal");
  // Lines passed over, whose line feed falls around the end of their first 64 bytes.
  for (size_t len = 56; len < 74; ++len) {
    const std::string aura = stamp(500) + "  SPELL_AURA_REMOVED,";
    const std::string l = aura + std::string(len - aura.size() - 1, 'a') + "\n";
    text += l + dmgOfLength(600, 1, 300 + len) + bom + l + dmgOfLength(600, 1, 300 + len);
  }
  int64_t done = 36, bad = 0;
  for (size_t i = 0; i < 200; ++i) {
    const auto ms = static_cast<int64_t>(1000 + 10 * i);
    const std::string end = i % 4 == 1   ? "\r\n"
                            : i % 4 == 2 ? std::string(i % 70, '\r') + "\n"
                                         : "\n";
    std::string l = dmgOfLength(ms, static_cast<int64_t>(i + 1), 300 + i, end);
    if (i % 5 == 3) l = bom + l;
    text += l;
    done += static_cast<int64_t>(i + 1);
    switch (i % 6) {
      case 0:
        text += stamp(ms) + "  SPELL_AURA_REMOVED," + std::string(i, 'a') + "\n";
        break;
      case 1:
        text += "short\n\n\r\n" + bom + "\n";
        break;
      case 2:  // unreadable: too few fields for a damage event
        text += stamp(ms) + "  SPELL_DAMAGE," + std::string(i % 90, 'b') + ",1\r\n";
        ++bad;
        break;
      case 3:  // unreadable: a carriage return inside the stamp
        text += stamp(ms) + "\r  SPELL_DAMAGE,x\n" + stamp(ms) + "  UNIT_DIED\n";
        ++bad;
        break;
      case 4:  // the stamp too long for the name to lie in the first 64 bytes
        text += std::string(50, '9') + "  SPELL_DAMAGE,x\n";
        break;
      default:
        text += died(ms, NPC_B);
    }
  }
  std::string partial = dmgOfLength(99000, 5, 400);
  partial.pop_back();
  write(text + partial, kMtime);
  runResult whole = readThrough(path_, allowed_, false);
  runResult single = readThrough(path_, allowed_, true);
  EXPECT_EQ(whole.fights, single.fights);
  EXPECT_EQ(whole.bad, single.bad);
  EXPECT_EQ(whole.zone, single.zone);
  EXPECT_EQ(whole.end, single.end);
  EXPECT_EQ(whole.end, static_cast<int64_t>(text.size()));
  EXPECT_EQ(whole.bad, bad);
  logRead r = readLogFrom(path_, 0, "", allowed_, kMtime + 1000);
  ASSERT_EQ(r.fights.size(), 1u);
  EXPECT_EQ(r.fights[0].Done, done);
  EXPECT_EQ(r.unreadable, bad);
}

// Lines at the end of the reader's buffer: a damage line that ends exactly there, one or a
// few bytes past it, one whose first 64 bytes are cut there, and one that starts right
// after it. Each is read once, whole.
TEST_F(LogRead, LinesAtTheBufferEnd) {
  const std::string d = dmgOfLength(5000, 7, 400, "\r\n");
  for (size_t cut : {size_t{1}, size_t{2}, size_t{30}, size_t{63}, size_t{64}, size_t{65},
                     size_t{200}, d.size() - 1, d.size(), d.size() + 1}) {
    SCOPED_TRACE(cut);
    // The damage line starts `cut` bytes before the buffer's end, after one long line
    // of an event that is not decoded.
    std::string text = zone(0, "Dornogal") + dmg(1000, ME, NPC_A, 100);
    const std::string head = stamp(2000) + "  SPELL_AURA_REMOVED,";
    text += head + std::string(kLogBuffer - cut - text.size() - head.size() - 1, 'z') + "\n";
    ASSERT_EQ(text.size() + cut, kLogBuffer);
    text += d + dmg(6000, NPC_A, ME, 30);
    write(text, kMtime);
    logRead r = readLogFrom(path_, 0, "", allowed_, kMtime + 1000);
    ASSERT_TRUE(r.error.ok());
    EXPECT_EQ(r.offset, static_cast<int64_t>(text.size()));
    EXPECT_EQ(r.unreadable, 0);
    ASSERT_EQ(r.fights.size(), 1u);
    EXPECT_EQ(r.fights[0].Done, 107);
    EXPECT_EQ(r.fights[0].Taken, 30);
    runResult single = readThrough(path_, allowed_, true);
    runResult whole = readThrough(path_, allowed_, false);
    EXPECT_EQ(whole.fights, single.fights);
  }
}

// The reader's default: each complete line to line() with its offset, across buffer
// refills, and the offset after the last complete one.
TEST_F(LogRead, LineReaderHandsOverEachLine) {
  struct collect : lineSink {
    std::string seen;
    int64_t next = 0;
    bool inOrder = true;
    void line(int64_t q, std::string_view t) override {
      inOrder =
          inOrder && q == next && !t.empty() && t.back() == '\n' && t.find('\n') == t.size() - 1;
      next = q + static_cast<int64_t>(t.size());
      seen += t;
    }
    void longLine(int64_t, std::string_view) override { inOrder = false; }
  };
  std::string text;
  for (size_t i = 0; text.size() < 3 * kLogBuffer; ++i) text += std::string(i % 1000, 'a') + "\n";
  write(text + "unfinished", kMtime);
  auto in = plat::fs::openRead(path_);
  ASSERT_TRUE(in.ok());
  collect c;
  lineReader lr;
  EXPECT_EQ(lr.run(**in, 0, c), static_cast<int64_t>(text.size()));
  EXPECT_TRUE(c.inOrder);
  EXPECT_EQ(c.seen, text);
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

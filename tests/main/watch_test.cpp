#include "main/watch.h"

#include <gtest/gtest.h>

#include "fakeclock.h"
#include "platform/fs.h"
#include "tempdir.h"

namespace cm {
namespace {

using cmtest::FakeClock;
using cmtest::TempDir;

constexpr int64_t kT0 = 1'700'000'000;  // a start time in seconds
constexpr int64_t kSec = 1'000'000'000;

// A watcher over a real file whose modification time the test sets, a clock the test
// moves, and a send that only records when it ran.
struct rig {
  TempDir t;
  cmtest::AppDataScope scope{t.path()};
  FakeClock clock{kT0 * kSec};
  config c;
  std::vector<int64_t> sends;  // clock seconds of each send
  bool failSends = false;
  watcher w{c, clock, [this](config& rec) { return fakeSend(rec); }, std::nullopt};

  rig() {
    c.Code = "cmv1.x";
    c.File = t.file("Cindermoth.lua");
    EXPECT_TRUE(save(c));
  }
  plat::Status fakeSend(config& rec) {
    sends.push_back(clock.nowSec());
    if (failSends) return plat::Err{"the site said: 503 Service Unavailable"};
    rec.LastSent = clock.nowSec();
    rec.LastMod = plat::fs::stat(rec.File)->mtime.sec;
    (void)save(rec);
    return {};
  }
  // The game writes the file at the clock's present time plus an offset in seconds.
  void write(double ago = 0) {
    ASSERT_TRUE(plat::fs::writeFile(c.File, "CindermothDB = {}"));
    int64_t ns = clock.nowNs() - static_cast<int64_t>(ago * 1e9) + 123456789;  // a fraction
    ASSERT_TRUE(plat::fs::setMtime(c.File, ns));
  }
  // Passes every 15 s for the given time.
  void run(int64_t seconds) {
    for (int64_t end = clock.nowNs() + seconds * kSec; clock.nowNs() < end;) {
      ASSERT_TRUE(w.pass());
      clock.sleepNs(kPollNs);
    }
  }
};

TEST(Watch, FirstPassOnlyNotesTheChangeAndTheSecondSends) {
  rig r;
  r.write(60);  // changed while no watcher ran
  ASSERT_TRUE(r.w.pass());
  EXPECT_TRUE(r.sends.empty());
  EXPECT_TRUE(r.w.pending.has_value());
  r.clock.sleepNs(kPollNs);
  ASSERT_TRUE(r.w.pass());
  EXPECT_EQ(r.sends.size(), 1u);
  EXPECT_FALSE(r.w.pending.has_value());
}

TEST(Watch, ASingleWriteIsSentTwentyToThirtyFiveSecondsLater) {
  // Wherever the write falls between two passes, the send comes 20 to 35 s after it.
  for (double phase : {0.0, 1.0, 5.0, 7.5, 14.9}) {
    SCOPED_TRACE(phase);
    rig r;
    r.run(60);  // idle passes
    r.clock.advanceSec(phase);
    r.write();
    int64_t written = r.clock.nowSec();
    r.run(60);
    ASSERT_EQ(r.sends.size(), 1u);
    EXPECT_GE(r.sends[0] - written, 20);
    EXPECT_LE(r.sends[0] - written, 35);
  }
}

TEST(Watch, AFileRewrittenEveryTenSecondsWaitsUntilTheWritesStop) {
  rig r;
  for (int i = 0; i < 30; ++i) {  // five minutes of writes
    r.write();
    r.clock.advanceSec(5);
    ASSERT_TRUE(r.w.pass());
    r.clock.advanceSec(5);
    ASSERT_TRUE(r.w.pass());
  }
  EXPECT_TRUE(r.sends.empty());
  r.run(60);
  EXPECT_EQ(r.sends.size(), 1u);
}

TEST(Watch, AfterAFailureTheNextAttemptComesTwoMinutesLater) {
  rig r;
  r.failSends = true;
  r.write(60);
  r.run(300);
  ASSERT_GE(r.sends.size(), 2u);
  for (size_t i = 1; i < r.sends.size(); ++i) {
    EXPECT_GE(r.sends[i] - r.sends[i - 1], kSpacingSec);
    EXPECT_LE(r.sends[i] - r.sends[i - 1], kSpacingSec + 30);
  }
  // The failed attempt is noted in memory only.
  config onDisk;
  ASSERT_TRUE(load(onDisk));
  EXPECT_EQ(onDisk.LastSent, 0);
}

TEST(Watch, WhatCountsAsAChange) {
  struct {
    const char* name;
    int64_t mtimeNs;  // relative to LastMod in seconds, at full precision
    bool sent;
  } cases[] = {
      {"same second as the last send", 500'000'000, false},
      {"same second, start of it", 0, false},
      {"one second newer", kSec, true},
      {"older than the last send", -3600 * kSec, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    rig r;
    r.c.LastMod = kT0 - 1000;
    ASSERT_TRUE(plat::fs::writeFile(r.c.File, "x"));
    ASSERT_TRUE(plat::fs::setMtime(r.c.File, r.c.LastMod * kSec + k.mtimeNs));
    ASSERT_TRUE(save(r.c));
    r.run(60);
    EXPECT_EQ(!r.sends.empty(), k.sent);
  }
}

TEST(Watch, ADeletedFileIsSilentAndCountsAgainWhenItComesBack) {
  rig r;
  r.run(60);
  EXPECT_TRUE(r.sends.empty());
  r.write();
  r.run(60);
  EXPECT_EQ(r.sends.size(), 1u);
  ASSERT_TRUE(plat::fs::remove(r.c.File));
  r.run(300);
  EXPECT_EQ(r.sends.size(), 1u);
  r.write();
  r.run(60);
  EXPECT_EQ(r.sends.size(), 2u);
}

// A last send in the future counts as long ago: saved while the clock was a year ahead,
// or noted in memory after a failure just before the clock was set back three days.
TEST(Watch, ALastSentInTheFutureDoesNotHoldSendsBack) {
  {
    rig r;
    r.c.LastSent = kT0 + 365 * 86400;
    ASSERT_TRUE(save(r.c));
    r.write(60);
    r.run(30);
    ASSERT_EQ(r.sends.size(), 1u);
    EXPECT_LE(r.sends[0], kT0 + 30);
  }
  {
    // Failing attempts beside it keep their spacing.
    rig r;
    r.c.LastSent = kT0 + 365 * 86400;
    ASSERT_TRUE(save(r.c));
    r.failSends = true;
    r.write(60);
    r.run(400);
    ASSERT_GE(r.sends.size(), 2u);
    for (size_t i = 1; i < r.sends.size(); ++i) EXPECT_GE(r.sends[i] - r.sends[i - 1], kSpacingSec);
  }
  {
    rig r;
    r.failSends = true;
    r.write(60);
    r.run(30);
    ASSERT_EQ(r.sends.size(), 1u);
    r.clock.advanceSec(-3 * 86400);
    r.failSends = false;
    r.run(60);
    ASSERT_EQ(r.sends.size(), 2u);
    EXPECT_LE(r.sends[1], r.sends[0] - 3 * 86400 + 60);
  }
}

TEST(Watch, AWriteSoonAfterASendWaitsForTheSpacing) {
  rig r;
  r.write(60);
  r.run(30);
  ASSERT_EQ(r.sends.size(), 1u);
  r.clock.advanceSec(10);
  r.write();
  r.run(200);
  ASSERT_EQ(r.sends.size(), 2u);
  EXPECT_GE(r.sends[1] - r.sends[0], kSpacingSec);
}

// A command run while the watcher runs must not be undone by it.
TEST(Watch, EndsWithoutWritingWhenThePairingWasRemoved) {
  rig r;
  r.write(60);
  ASSERT_TRUE(r.w.pass());
  ASSERT_TRUE(plat::fs::remove(cfgPath()));
  r.clock.sleepNs(kPollNs);
  EXPECT_FALSE(r.w.pass());
  EXPECT_TRUE(r.sends.empty());
  EXPECT_FALSE(plat::fs::exists(cfgPath()));
}

TEST(Watch, TakesTheSettingsChangedMeanwhile) {
  rig r;
  r.c.Combat = true;
  ASSERT_TRUE(save(r.c));
  r.write(60);
  ASSERT_TRUE(r.w.pass());
  config changed = r.c;
  changed.Combat = false;  // --combat off ran meanwhile
  changed.Server = "https://other.example";
  ASSERT_TRUE(save(changed));
  r.clock.sleepNs(kPollNs);
  ASSERT_TRUE(r.w.pass());
  ASSERT_EQ(r.sends.size(), 1u);
  EXPECT_FALSE(r.c.Combat);
  EXPECT_EQ(r.c.Server, "https://other.example");
  config onDisk;
  ASSERT_TRUE(load(onDisk));
  EXPECT_FALSE(onDisk.Combat);
}

TEST(Watch, AFileSentMeanwhileByAnotherCommandIsNotSentAgain) {
  rig r;
  r.write(60);
  ASSERT_TRUE(r.w.pass());
  config other = r.c;  // --now sent it meanwhile
  other.LastMod = plat::fs::stat(r.c.File)->mtime.sec;
  other.LastSent = r.clock.nowSec();
  ASSERT_TRUE(save(other));
  r.run(100);
  EXPECT_TRUE(r.sends.empty());
}

TEST(Watch, AnUnreadableSettingsFileCountsAsAFailedAttempt) {
  rig r;
  r.write(60);
  ASSERT_TRUE(r.w.pass());
  ASSERT_TRUE(plat::fs::writeFile(cfgPath(), "{ broken"));
  r.clock.sleepNs(kPollNs);
  EXPECT_TRUE(r.w.pass());  // not an end
  EXPECT_TRUE(r.sends.empty());
  EXPECT_EQ(r.c.LastSent, r.clock.nowSec());
  ASSERT_TRUE(save(r.c));  // repaired
  r.run(200);
  EXPECT_EQ(r.sends.size(), 1u);
}

}  // namespace
}  // namespace cm

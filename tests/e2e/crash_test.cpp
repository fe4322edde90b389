// `--now` with combat logs and creature counts on, ended from outside (SIGKILL, or
// TerminateProcess on Windows) at many moments of its work, then run to its end: every
// fight of the logs is in the combat store exactly once, every state file reads, and the
// settings file is the old or the new one.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "combat/store.h"
#include "main/config.h"
#include "paired.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "program.h"
#include "sites.h"

namespace {

using cmtest::paired;
using cmtest::readOr;

const char* kLog = "WoWCombatLog-010125_100000.txt";

// Runs --now, ended after ms milliseconds when it has not finished by then.
cmtest::ran nowEndedAfter(paired& p, int ms) {
  cmtest::runSpec s;
  s.exe = cmtest::hostPath(CM_PROGRAM);
  s.args = {"--now"};
  s.env = p.env;
  s.timeoutMs = ms;
  return cmtest::runProgram(s);
}

// Whatever moment the program was ended at, what it left reads.
void everythingReads(paired& p) {
  cm::config c;
  std::string settings = readOr(p.config);
  ASSERT_TRUE(cm::decodeConfig(settings, c).ok()) << settings;
  EXPECT_EQ(c.Code, p.code);
  EXPECT_TRUE(c.Combat && c.Creatures);
  for (const auto& [name, text] : p.state()) {
    if (name == "config.json") continue;
    // A write ended before its rename leaves its temporary file, which nothing reads.
    if (name.find(".tmp") != std::string::npos) continue;
    EXPECT_TRUE(plat::json::Reader(text).validate().ok()) << name << ": " << text;
  }
}

std::vector<std::string> storedFightIds(paired& p) {
  cm::combatStore s;
  EXPECT_TRUE(cm::readStore(readOr(p.file("combat.json")), s).ok());
  std::vector<std::string> ids;
  for (const cm::Fight& f : s.Fights) ids.push_back(f.ID);
  return ids;
}

// A send ended from outside while it waits for the site holds the send lock no longer:
// the next one goes at once.
TEST(Crash, ASendEndedFromOutsideLeavesNoLockHeld) {
  paired p;
  sites::script("plain", R"([{"path":"/api/vault","delayMs":20000}])");
  cmtest::ran ended = nowEndedAfter(p, 2000);
  ASSERT_EQ(ended.status, -1) << ended.out;
  sites::script("plain");
  auto t0 = std::chrono::steady_clock::now();
  cmtest::ran next = p.now();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(next.out.find("another send is under way"), std::string::npos) << next.out;
  EXPECT_LT(took, 15.0);
  EXPECT_EQ(p.received(), cmtest::kAlphaOnly);
}

TEST(Crash, EndedAtAnyMomentNothingIsLostOrCountedTwice) {
#ifdef _WIN32
  const int moments = 8;  // each start is slow under Wine
#else
  const int moments = 16;
#endif
  const std::string extra = ",\"combat\":true,\"creatures\":true";

  // How long a whole run takes here, on a PC like the one below.
  paired twin;
  twin.settings(extra);
  twin.writeLog(kLog, cmtest::fightsLog(4));
  sites::script("plain");
  auto t0 = std::chrono::steady_clock::now();
  cmtest::ran whole = twin.now();
  int took = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  ASSERT_EQ(whole.status, 0) << whole.out;
  ASSERT_EQ(storedFightIds(twin).size(), 4u);

  paired p;
  p.settings(extra);
  int ended = 0;
  for (int fights : {4, 9}) {
    SCOPED_TRACE(fights);
    p.writeLog(kLog, cmtest::fightsLog(fights));
    for (int k = 1; k <= moments; ++k) {
      sites::script("plain");
      cmtest::ran r = nowEndedAfter(p, std::max(1, took * k / moments));
      if (r.status == -1) ++ended;
      everythingReads(p);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(ended, 0) << "no run was ended early";

  sites::script("plain");
  cmtest::ran last = p.now();
  EXPECT_EQ(last.status, 0) << last.out;
  everythingReads(p);
  std::vector<std::string> ids = storedFightIds(p);
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size()) << "a fight stored twice";
  EXPECT_EQ(ids.size(), 9u);
  // The site has the whole store.
  sites::script("plain");
  EXPECT_EQ(p.now().status, 0);
}

}  // namespace

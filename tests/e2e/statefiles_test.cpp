// Files of the program folder that are cut short, not JSON, too large, or not the
// player's own: what they held is kept aside, never lost or counted twice, and a file of
// another user is never used.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "gamepc.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using cmtest::gamePC;
using cmtest::readOr;
namespace fx = cm::fx;

// Fights of the player against a creature, `fights` of them, the first starting at
// firstMs after the fixture's time, dated yesterday.
std::string fightsFrom(int64_t firstMs, int fights) {
  std::string log = fx::zone(firstMs, "Elwynn Forest");
  for (int i = 0; i < fights; ++i) {
    int64_t at = firstMs + 1000 + static_cast<int64_t>(i) * 9000;
    log += fx::dmg(at, fx::ME, fx::NPC_A, 500 + i);
    log += fx::dmg(at + 1500, fx::NPC_A, fx::ME, 120, 77, "Smash");
    log += fx::dmg(at + 2000, fx::ME, fx::NPC_A, 700);
    log += fx::died(at + 2100, fx::NPC_A);
  }
  return cmtest::yesterday(log);
}

size_t fightsIn(const std::string& storeText) {
  size_t n = 0;
  for (size_t at = 0; (at = storeText.find("{\"id\":", at)) != std::string::npos; ++at) ++n;
  return n;
}

// How many of the requests from `from` on went to this path.
int requestsTo(const gamePC& m, size_t from, const std::string& path) {
  int n = 0;
  for (const std::string& l : m.requests(from))
    if (l.find("\"" + path + "\"") != std::string::npos) ++n;
  return n;
}

// The "fights" member of a creature record.
std::string fightsOf(const std::string& record) {
  std::smatch m;
  if (!std::regex_search(record, m, std::regex("\"fights\":\\{[^}]*\\}"))) return "<none>";
  return m[0];
}

std::string cutShort(const std::string& text) { return text.substr(0, text.size() / 2); }

#ifndef _WIN32
int modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
#endif

const std::string kKills3 = "\t\t\t[\"kc\"] = {\n\t\t\t\t[1234] = 3,\n\t\t\t},\n";
std::string kills(int n) {
  return "\t\t\t[\"kc\"] = {\n\t\t\t\t[1234] = " + std::to_string(n) + ",\n\t\t\t},\n";
}

// ---- config.json ----

// A PC whose first start finds the saved file by itself.
struct firstStartPC : gamePC {
  // gamePC keeps the game under "World of Warcraft" in the test's folder: the first start
  // looks for it under ProgramFiles(x86).
  firstStartPC() : gamePC("") {
    for (auto& [name, value] : env)
      if (name == "ProgramFiles(x86)") value = t.path();
  }
  cmtest::ran start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--server", sites::base("plain")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, "n\n\n");
  }
  std::string codeSaved() const {
    std::smatch m;
    std::string cfg = readOr(config, "");
    if (!std::regex_search(cfg, m, std::regex("\"code\": ?\"([^\"]*)\""))) return "";
    return m[1];
  }
};

TEST(DamagedFiles, SettingsAreKeptAsideAndTheirPairingCodeKeepsTheVault) {
  struct damage {
    const char* what;
    bool codeInside;     // the damaged text still holds the whole pairing code
    bool codeOnCommand;  // a --code on the command line, which wins
  };
  const damage cases[] = {
      {"cut short after the code", true, false},
      {"cut short after the code, --code given", true, true},
      {"not JSON", false, false},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    firstStartPC m;
    const std::string good = readOr(m.config);
    const std::string text =
        c.codeInside ? good.substr(0, good.find("\"file\"") + 9) : std::string("\x01not json{");
    ASSERT_TRUE(plat::fs::writeFile(m.config, text));

    // Every command says why before "Not set up yet".
    cmtest::ran status = m.run({"--status"});
    EXPECT_NE(status.out.find("  config.json not read: "), std::string::npos) << status.out;
    EXPECT_LT(status.out.find("config.json not read"), status.out.find("Not set up yet"));

    std::string other = *cm::newCode();
    EXPECT_TRUE(plat::fs::appendFile(sites::hostPath(sites::value("codes")), other + "\n"));
    cmtest::ran r = c.codeOnCommand ? m.start({"--code", other}) : m.start();
    EXPECT_EQ(r.status, 0);
    const std::string kept = m.config + ".damaged-1";
    EXPECT_NE(r.out.find("The damaged settings file is kept as " + kept + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(readOr(kept), text);
#ifndef _WIN32
    EXPECT_EQ(modeOf(kept), 0600);
#endif
    const bool reused = c.codeInside && !c.codeOnCommand;
    EXPECT_EQ(r.out.find("Its pairing code could still be read") != std::string::npos, reused)
        << r.out;
    if (reused)
      EXPECT_EQ(m.codeSaved(), m.code);
    else if (c.codeOnCommand)
      EXPECT_EQ(m.codeSaved(), other);
    else
      EXPECT_NE(m.codeSaved(), m.code);
    if (reused) {  // the site knows this code: the first copy went to the same vault
      EXPECT_NE(r.out.find("The first sealed copy is on the site."), std::string::npos) << r.out;
    }

    // Damaged once more: kept under the next name, the first one left as it was.
    ASSERT_TRUE(plat::fs::writeFile(m.config, "{\"code\":"));
    cmtest::ran again = m.start();
    EXPECT_NE(again.out.find("kept as " + m.config + ".damaged-2\n"), std::string::npos)
        << again.out;
    EXPECT_EQ(readOr(kept), text);
    EXPECT_EQ(readOr(m.config + ".damaged-2"), "{\"code\":");
  }
}

// ---- combat.json ----

TEST(DamagedFiles, AFightStoreCutShortComesBackFromTheLogs) {
  sites::script("plain");
  gamePC m(",\"combat\":true");
  m.writeLog("WoWCombatLog-091525_200000.txt", fightsFrom(0, 2));
  m.writeLog("WoWCombatLog-091525_210000.txt", fightsFrom(600000, 1));
  cmtest::ran first = m.run({"--now"});
  ASSERT_EQ(first.status, 0) << first.out;
  const std::string store = plat::fs::join(m.folder, "combat.json");
  const std::string whole = readOr(store);
  ASSERT_EQ(fightsIn(whole), 3u) << whole;
  ASSERT_EQ(fightsIn(m.siteFile("combat.json")), 3u);

  // Cut short: kept aside, logged once, and every fight read again from the logs, none
  // twice. The site keeps what it has.
  ASSERT_TRUE(plat::fs::writeFile(store, cutShort(whole)));
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readOr(store + ".damaged-1"), cutShort(whole));
  EXPECT_NE(r.out.find("  combat.json cannot be read as the fight store ("), std::string::npos)
      << r.out;
  std::string back = readOr(store);
  EXPECT_EQ(fightsIn(back), 3u) << back;
  EXPECT_EQ(cmtest::withoutMade(back), cmtest::withoutMade(whole));
  EXPECT_EQ(fightsIn(m.siteFile("combat.json")), 3u);

  // Cut short again, with the older log gone meanwhile and a new fight: the store read
  // again holds 2, fewer than the site's 3, so nothing replaces them on the site...
  ASSERT_TRUE(plat::fs::writeFile(store, cutShort(whole)));
  ASSERT_TRUE(plat::fs::remove(plat::fs::join(m.logs, "WoWCombatLog-091525_200000.txt")));
  m.writeLog("WoWCombatLog-091525_220000.txt", fightsFrom(1200000, 1));
  size_t before = m.requestCount();
  r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fightsIn(readOr(store)), 2u);
  EXPECT_EQ(requestsTo(m, before, "/api/vault/combat"), 0) << r.out;
  EXPECT_NE(r.out.find("  fight summaries not sent: after a damaged store, 2 fights are held, "
                       "fewer than the 3 the site has\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(fightsIn(m.siteFile("combat.json")), 3u);

  // ...until the store holds as many again: then it goes as usual.
  m.writeLog("WoWCombatLog-091525_230000.txt", fightsFrom(1800000, 1));
  r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fightsIn(m.siteFile("combat.json")), 3u);
  EXPECT_NE(r.out.find("  sent sealed fight summaries ("), std::string::npos) << r.out;
}

// ---- drops-shared.json ----

TEST(DamagedFiles, ADropRecordCutShortTakesTheTotalsOfNowAsShared) {
  sites::script("plain");
  gamePC m("", kKills3);
  ASSERT_EQ(m.run({"--now"}).status, 0);
  const std::string record = plat::fs::join(m.folder, "drops-shared.json");
  const std::string whole = readOr(record);
  ASSERT_NE(whole.find("\"1234\":3"), std::string::npos) << whole;

  // Grown by 2, but the record is cut short: no counts go (none twice; the 2 go missing).
  ASSERT_TRUE(plat::fs::writeFile(m.save, gamePC::saveText(kills(5))));
  ASSERT_TRUE(plat::fs::writeFile(record, cutShort(whole)));
  size_t before = m.requestCount();
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(requestsTo(m, before, "/api/drops"), 0) << r.out;
  EXPECT_NE(r.out.find("  drops-shared.json is damaged ("), std::string::npos) << r.out;
  EXPECT_EQ(readOr(record + ".damaged-1"), cutShort(whole));
  EXPECT_EQ(readOr(record), "{\"kills\":{\"1234\":5},\"drops\":{},\"zones\":{}}");
  EXPECT_NE(r.out.find("  sent a sealed copy "), std::string::npos) << r.out;

  // The next growth goes as usual.
  ASSERT_TRUE(plat::fs::writeFile(m.save, gamePC::saveText(kills(6))));
  before = m.requestCount();
  r = m.run({"--now"});
  EXPECT_EQ(requestsTo(m, before, "/api/drops"), 1) << r.out;
  EXPECT_NE(r.out.find("  shared drop counts from 1 character(s): 1 kinds of creature"),
            std::string::npos)
      << r.out;

  // A missing record stays the first share: the whole totals go.
  ASSERT_TRUE(plat::fs::remove(record));
  before = m.requestCount();
  r = m.run({"--now"});
  EXPECT_EQ(requestsTo(m, before, "/api/drops"), 1) << r.out;
  EXPECT_EQ(readOr(record), "{\"kills\":{\"1234\":6},\"drops\":{},\"zones\":{}}");
}

// ---- creatures-shared.json ----

TEST(DamagedFiles, ACreatureRecordCutShortTakesTheStoredFightsAsShared) {
  sites::script("plain");
  gamePC m(",\"combat\":true,\"creatures\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", fightsFrom(0, 2));
  ASSERT_EQ(m.run({"--now"}).status, 0);
  const std::string record = plat::fs::join(m.folder, "creatures-shared.json");
  const std::string whole = readOr(record);
  ASSERT_NE(whole.find("\"fights\":{\"Player-1-0001-"), std::string::npos) << whole;

  // The site takes a post of counts it had, in a post with others, as new counts: the
  // fights stored now count as shared, and nothing goes.
  ASSERT_TRUE(plat::fs::writeFile(record, cutShort(whole)));
  size_t before = m.requestCount();
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(requestsTo(m, before, "/api/creatures"), 0) << r.out;
  EXPECT_EQ(readOr(record + ".damaged-1"), cutShort(whole));
  EXPECT_NE(r.out.find("  creatures-shared.json is damaged ("), std::string::npos) << r.out;
  EXPECT_EQ(fightsOf(readOr(record)), fightsOf(whole));

  // A later fight goes as usual.
  m.writeLog("WoWCombatLog-091525_220000.txt", fightsFrom(600000, 1));
  before = m.requestCount();
  r = m.run({"--now"});
  EXPECT_EQ(requestsTo(m, before, "/api/creatures"), 1) << r.out;
  EXPECT_NE(r.out.find("  shared creature data from 1 fight(s)"), std::string::npos) << r.out;
}

// ---- a state file over its read limit ----

TEST(DamagedFiles, AStoreOverTheReadLimitIsRefusedByItsSizeAndKept) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  sites::script("plain");
  gamePC m(",\"combat\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", fightsFrom(0, 1));
  const std::string store = plat::fs::join(m.folder, "combat.json");
  // 600 MB that take no disk: a reader that reads it to its limit before refusing holds
  // over 512 MiB, more than the program is given here.
  ASSERT_TRUE(plat::fs::writeFile(store, "{"));
#ifdef _WIN32
  std::filesystem::resize_file(std::filesystem::path(plat::widen(store)), 600'000'000);
  // The peak working set is the program's own.
  cmtest::ran r = m.run({"--now"});
  if (r.peakKb > 0) {
    EXPECT_LT(r.peakKb, 256 * 1024) << "peak memory in KiB";
  }
#else
  std::filesystem::resize_file(store, 600'000'000);
  // The peak a child reports on Linux includes the test process's own, so the program
  // gets an address-space limit instead.
  cmtest::runSpec s;
  s.exe = "/bin/sh";
  s.args = {"-c", "ulimit -v 400000 && exec \"$0\" --now", cmtest::program()};
  s.env = m.env;
  cmtest::ran r = cmtest::runProgram(s);
#endif
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("combat.json is larger than 536870912 bytes"), std::string::npos) << r.out;
  auto kept = plat::fs::stat(store + ".damaged-1");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->size, 600'000'000);
  EXPECT_EQ(fightsIn(readOr(store)), 1u);
#endif
}

// ---- files of another user ----

#ifndef _WIN32
constexpr uid_t kOtherUser = 4242;
#endif

// Gives the file to another user (uid 4242). Only root on Linux may; the Windows tests
// cannot make a file of another owner (under Wine, a file of another Unix user shows as
// owned by S-1-5-7, but the test's own files are not reachable there by their Unix names).
#ifndef _WIN32
bool canGiveAway() { return ::geteuid() == 0; }
bool giveAway(const std::string& path) {
  return ::chown(path.c_str(), kOtherUser, kOtherUser) == 0;
}
#else
bool canGiveAway() { return false; }
bool giveAway(const std::string&) { return false; }
#endif
constexpr const char* kCannotGiveAway =
    "needs root on Linux to give a file to another user; not made from the Windows tests";

TEST(ForeignFiles, SettingsOfAnotherUserAreNeverUsed) {
  if (!canGiveAway()) GTEST_SKIP() << kCannotGiveAway;
  sites::script("plain");
  gamePC m("");
  // Her settings: her pairing code, the player's saved file.
  const std::string hers = readOr(m.config);
  ASSERT_TRUE(giveAway(m.config));
  size_t before = m.requestCount();
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("  config.json belongs to another user: not read, set aside as "
                       "config.json.foreign-1 and replaced by a new one\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Not set up yet"), std::string::npos) << r.out;
  EXPECT_EQ(requestsTo(m, before, "/api/vault"), 0);
  EXPECT_FALSE(plat::fs::exists(m.config));
  EXPECT_EQ(readOr(m.config + ".foreign-1"), hers);
}

TEST(ForeignFiles, StateFilesOfAnotherUserAreNeverReadAndDropsNeverCountTwice) {
  if (!canGiveAway()) GTEST_SKIP() << kCannotGiveAway;
  sites::script("plain");
  gamePC m("", kKills3);
  const std::string record = plat::fs::join(m.folder, "drops-shared.json");
  // Her record says nothing was shared yet, so that all the player's counts would go again.
  ASSERT_TRUE(plat::fs::writeFile(record, "{\"kills\":{},\"drops\":{},\"zones\":{}}"));
  ASSERT_TRUE(giveAway(record));
  size_t before = m.requestCount();
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(requestsTo(m, before, "/api/drops"), 0) << r.out;
  EXPECT_NE(r.out.find("  drops-shared.json belongs to another user: not read, set aside as "
                       "drops-shared.json.foreign-1"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(plat::fs::exists(record + ".foreign-1"));
  EXPECT_EQ(readOr(record), "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{}}");
  // The new record is the player's own: the next send reads it.
  cmtest::ran again = m.run({"--now"});
  EXPECT_EQ(again.out.find("belongs to another user"), std::string::npos) << again.out;
}

// A sync.log that is a second name of her file (linked) or a file of hers: the player's
// lines never reach it, and the new log says why it is new.
void logIsReplacedNotAppendedTo(bool linked) {
  sites::script("plain");
  gamePC m("");
  const std::string log = plat::fs::join(m.folder, "sync.log");
  const std::string herFile = m.t.file("her-file");
  ASSERT_TRUE(plat::fs::writeFile(herFile, "hers\n"));
  if (linked) {
    std::error_code e;
    std::filesystem::create_hard_link(herFile, log, e);
    ASSERT_FALSE(e) << e.message();
  } else {
    ASSERT_TRUE(plat::fs::writeFile(log, "hers\n"));
    ASSERT_TRUE(giveAway(log));
  }
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readOr(herFile), "hers\n");
  std::string mine = readOr(log);
  EXPECT_NE(mine.find("  sent a sealed copy "), std::string::npos) << mine;
  EXPECT_NE(mine.find(linked ? "  sync.log was replaced by a new one: it had 2 links\n"
                             : "  sync.log was replaced by a new one: it belonged to another "
                               "user; set aside as sync.log.foreign-1\n"),
            std::string::npos)
      << mine;
  EXPECT_EQ(mine.find("hers"), std::string::npos);
  if (!linked) {
    EXPECT_EQ(readOr(log + ".foreign-1"), "hers\n");
  }
}

TEST(ForeignFiles, ALogWithASecondLinkIsReplacedNotAppendedTo) { logIsReplacedNotAppendedTo(true); }

TEST(ForeignFiles, ALogOfAnotherUserIsSetAsideAndReplaced) {
  if (!canGiveAway()) GTEST_SKIP() << kCannotGiveAway;
  logIsReplacedNotAppendedTo(false);
}

TEST(ForeignFiles, ALockFileOfAnotherUserIsReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows holds the instance with a named object of the session, not a file";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  sites::script("plain");
  gamePC m("");
  const std::string lock = plat::fs::join(m.folder, "CindermothSync.lock");
  ASSERT_TRUE(plat::fs::writeFile(lock, ""));
  ASSERT_TRUE(giveAway(lock));
  // The watcher starts all the same (startWatcher waits until it watches) and says why the
  // lock file is new.
  cmtest::startWatcher(m);
  std::string log = readOr(plat::fs::join(m.folder, "sync.log"));
  EXPECT_NE(log.find("  the lock file CindermothSync.lock was replaced, as it belonged to "
                     "another user (uid 4242)\n"),
            std::string::npos)
      << log;
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // A bare start now meets the player's own watcher, truly running.
  cmtest::ran bare = m.run({}, "\n");
  EXPECT_NE(bare.out.find("Cindermoth Sync is already running."), std::string::npos) << bare.out;
  m.endWatchers();
#endif
}

}  // namespace

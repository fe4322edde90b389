// Faults of the PC met by the program as a user would meet them: a program folder that
// cannot be written, a disk that fills up, damaged settings and state files, a saved file
// changing while it is sent, and several processes of the program saving at once.
#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "main/config.h"
#include "paired.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "sites.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using cmtest::paired;
using cmtest::readOr;

const char* const kLog = "WoWCombatLog-010125_100000.txt";

bool decodes(const std::string& text, cm::config& c) { return cm::decodeConfig(text, c).ok(); }

TEST(PcFaults, ProcessesSavingAtOnceLeaveTheOldOrTheNewSettings) {
  paired p;
  const std::vector<std::string> switches[] = {{"--combat", "on"},    {"--combat", "off"},
                                               {"--creatures", "on"}, {"--creatures", "off"},
                                               {"--gathers", "off"},  {"--gathers", "on"}};
#ifdef _WIN32
  const int rounds = 4;  // every start is slow under Wine
#else
  const int rounds = 15;
#endif
  // Meanwhile another reader keeps loading the file: it must always be whole.
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::string torn_text;
  std::thread reader([&] {
    while (!done) {
      auto text = plat::fs::readFile(p.config);
      cm::config c;
      if (text && (!decodes(*text, c) || c.Code != p.code)) {
        if (torn++ == 0) torn_text = *text;
      }
    }
  });
  for (int round = 0; round < rounds; ++round) {
    std::vector<cmtest::ran> results(std::size(switches));
    std::vector<std::thread> runs;
    for (size_t i = 0; i < std::size(switches); ++i)
      runs.emplace_back([&, i] { results[i] = p.run(switches[i]); });
    for (auto& t : runs) t.join();
    for (size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(switches[i][0] + " " + switches[i][1]);
      EXPECT_EQ(results[i].status, 0) << results[i].out;
      EXPECT_EQ(results[i].out.find("Not set up"), std::string::npos) << results[i].out;
      EXPECT_EQ(results[i].out.find("Could not save"), std::string::npos) << results[i].out;
    }
    cm::config c;
    ASSERT_TRUE(decodes(readOr(p.config), c)) << readOr(p.config);
    EXPECT_EQ(c.Code, p.code);
    EXPECT_EQ(c.File, p.save);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << torn_text;
  // No temporary file is left behind.
  EXPECT_EQ(p.state().size(), 1u);
}

// Every state file of a PC that has sent with combat logs and creature counts on.
std::map<std::string, std::string> stateAfterAFullSend(paired& p, int fights = 3) {
  sites::script("plain");
  p.settings(",\"combat\":true,\"creatures\":true");
  p.writeLog(kLog, cmtest::fightsLog(fights));
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("sent sealed fight summaries"), std::string::npos) << r.out;
  return p.state();
}

TEST(PcFaults, ProgramFolderThatIsAFile) {
  paired p;
  ASSERT_TRUE(plat::fs::remove(p.config));
  std::filesystem::remove_all(p.folder);
  ASSERT_TRUE(plat::fs::writeFile(p.folder, "in the way"));
  const char* kNotSetUp = "Not set up yet: run cindermoth-sync without options.\n";
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--status"}, 0, kNotSetUp}, {{"--now"}, 1, kNotSetUp}, {{"--combat", "on"}, 1, kNotSetUp},
      {{"--open"}, 1, kNotSetUp},   {{"--remove"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    cmtest::ran r = p.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // The first start cannot save what it made: it says so, and nothing crashes.
  cmtest::ran setUp = p.run({"--server", p.server, "--code", p.code}, -1, p.save + "\nn\n\n");
  EXPECT_EQ(setUp.status, 0);
  EXPECT_NE(setUp.out.find("Could not save the settings: "), std::string::npos) << setUp.out;
  EXPECT_EQ(readOr(p.folder), "in the way");
}

TEST(PcFaults, DamagedSettingsCountAsNotSetUp) {
  paired p;
  std::string good = readOr(p.config);
  const std::string damaged[] = {"",
                                 good.substr(0, good.size() / 2),
                                 "[]",
                                 "null x",
                                 "{\"code\":1}",
                                 "{\"code\":\"c\",\"last_sent\":\"today\"}",
                                 "\xff\xfe{"};
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(plat::fs::writeFile(p.config, text));
    // One line names the file and the reason, then the usual answer.
    const std::regex said(
        "[0-9: -]+  config\\.json not read: [^\n]+\n"
        "Not set up yet: run cindermoth-sync without options\\.\n");
    cmtest::ran now = p.now();
    EXPECT_EQ(now.status, 1);
    EXPECT_TRUE(std::regex_match(now.out, said)) << now.out;
    cmtest::ran status = p.run({"--status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(std::regex_match(status.out, said)) << status.out;
    EXPECT_EQ(readOr(p.config), text);  // left as it was
  }
}

TEST(PcFaults, DamagedStateFilesAreKeptAsideAndMadeAgain) {
  const char* files[] = {"drops-shared.json", "combat.json", "combat-state.json",
                         "creatures-shared.json"};
  for (const char* name : files) {
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(std::string(name) + " damage " + std::to_string(kind));
      paired p;
      auto state = stateAfterAFullSend(p);
      std::string path = p.file(name);
      std::string good = readOr(path, "{}");
      const std::string texts[] = {good.substr(0, good.size() / 2), "", "[1,2,3]", "not json"};
      (void)plat::fs::remove(path);
      if (kind < 4)
        ASSERT_TRUE(plat::fs::writeFile(path, texts[kind]));
      else
        ASSERT_TRUE(plat::fs::mkdirAll(path));  // a folder in its place
      p.writeLog(kLog, cmtest::fightsLog(5));
      cmtest::ran r = p.now();
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("  sent a sealed copy "), std::string::npos) << r.out;
      // Every state file reads again, but the damaged one when it had nothing new to
      // hold (or is a folder).
      for (const auto& [n, text] : p.state()) {
        if (n == std::string(name) + ".damaged-1") {
          if (kind < 4) {
            EXPECT_EQ(text, texts[kind]);
          }
          continue;
        }
        if (n == "config.json" || (n == name && (kind == 4 || text == texts[kind]))) continue;
        EXPECT_TRUE(plat::json::Reader(text).validate().ok()) << n << ": " << text;
      }
    }
  }
}

#ifndef _WIN32
TEST(PcFaults, FullDiskLeavesEveryFileWholeAndTheNextSendCatchesUp) {
  // A file size limit makes every write past it fail, as a full disk does, after part of
  // the file is written.
  for (long long limit : {0LL, 100LL, 400LL, 1000LL}) {
    SCOPED_TRACE(limit);
    paired p;
    auto before = stateAfterAFullSend(p);
    p.writeLog(kLog, cmtest::fightsLog(6));
    ASSERT_TRUE(plat::fs::writeFile(p.save, cmtest::kTwoCharacters + "-- grown\n"));
    sites::script("plain");
    cmtest::ran r = p.run({"--now"}, limit);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  sent a sealed copy "), std::string::npos) << r.out;
    // Each file is the old one or a new one that reads, never a part.
    auto after = p.state();
    EXPECT_EQ(after.size(), before.size());  // no temporary file left
    for (const auto& [n, text] : after) {
      if (before.count(n) && before[n] == text) continue;
      EXPECT_LE(static_cast<long long>(text.size()), limit) << n;
      cm::config c;
      bool reads = n == "config.json" ? decodes(text, c) : plat::json::Reader(text).validate().ok();
      EXPECT_TRUE(reads) << n << ": " << text;
    }
    // With room again, the fights not yet stored are stored and sent.
    sites::script("plain");
    cmtest::ran again = p.now();
    EXPECT_EQ(again.status, 0) << again.out;
    std::string store = readOr(p.file("combat.json"));
    EXPECT_NE(store.find("Player-1-0001-"), std::string::npos);
    size_t ids = 0;
    for (size_t at = 0; (at = store.find("\"id\":\"Player-1-0001-", at)) != std::string::npos; ++at)
      ++ids;
    EXPECT_EQ(ids, 6u) << store;
  }
}
#endif

TEST(PcFaults, SavedFileChangingWhileItIsSent) {
  paired p;
  auto info = plat::fs::stat(p.save);
  ASSERT_TRUE(info.ok());
  int64_t firstMod = info->mtime.sec;
  // The site takes its time to answer; meanwhile the game writes the file again.
  sites::script("plain", R"([{"path":"/api/vault","delayMs":1500,"status":200,"body":"{}"}])");
  cmtest::ran r;
  std::thread send([&] { r = p.now(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::string grown = cmtest::kTwoCharacters + "-- written again\n";
  ASSERT_TRUE(plat::fs::writeFile(p.save, grown));
  ASSERT_TRUE(plat::fs::setMtime(p.save, (firstMod + 30) * 1000000000LL));
  send.join();
  EXPECT_EQ(r.status, 0) << r.out;
  // What is recorded is the time seen before the read, so the change is still to send.
  cm::config c;
  ASSERT_TRUE(decodes(readOr(p.config), c));
  EXPECT_EQ(c.LastMod, firstMod);
  sites::script("plain");
  cmtest::ran again = p.now();
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(p.received(), cmtest::kAlphaOnly + "-- written again\n");
  ASSERT_TRUE(decodes(readOr(p.config), c));
  EXPECT_EQ(c.LastMod, firstMod + 30);
}

TEST(PcFaults, CombatLogLockedByAnotherProgram) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux has no lock that keeps a reader out of a file";
#else
  paired p;
  p.settings(",\"combat\":true");
  p.writeLog(kLog, cmtest::fightsLog(3));
  // Another program has the log open and shares it with nobody.
  HANDLE h = CreateFileW(plat::widen(plat::fs::join(p.logs, kLog)).c_str(), GENERIC_READ, 0,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  sites::script("plain");
  cmtest::ran locked = p.now();
  CloseHandle(h);
  EXPECT_EQ(locked.status, 0) << locked.out;
  EXPECT_NE(locked.out.find("  sent a sealed copy "), std::string::npos) << locked.out;
  EXPECT_NE(locked.out.find(std::string("  combat log ") + kLog + " not read: "), std::string::npos)
      << locked.out;
  // Once it is free, the next send reads it from where it stood.
  sites::script("plain");
  cmtest::ran freed = p.now();
  EXPECT_EQ(freed.status, 0) << freed.out << freed.err;
  EXPECT_NE(freed.out.find("sent sealed fight summaries"), std::string::npos) << freed.out;
  EXPECT_NE(freed.out.find(": 3 fights\n"), std::string::npos) << freed.out;
#endif
}

}  // namespace

// Faults met by a send inside this process, where the tests can shorten the site's time
// limits and make any file write fail: what the send gives back, what it leaves in the
// program folder, and that the next send offers the same copy again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/config.h"
#include "main/log.h"
#include "main/pairing.h"
#include "main/send.h"
#include "main/site.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "sites.h"
#include "tempdir.h"

namespace {

using cmtest::readOr;

const std::string kSave =
    "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"Player-1-0A\"] = {\n\t\t\t[\"full\"] = "
    "\"Alpha-Realm\",\n\t\t\t[\"share\"] = {\n\t\t\t\t[\"me\"] = "
    "true,\n\t\t\t},\n\t\t},\n\t},\n}\n";

std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
void keepLine(const std::string& m) { logged().push_back(m); }

// A set-up PC inside this process: its program folder, a saved file, and settings that
// name a local site knowing the pairing code.
struct setUpHere {
  cmtest::TempDir t;
  cmtest::AppDataScope scope{t.path()};
  std::string save = t.file("Cindermoth.lua");
  cm::config c;
  std::string vault;

  explicit setUpHere(const std::string& site = "plain") {
    c.Code = *cm::newCode();
    vault = cm::parseCode(c.Code)->vaultId;
    EXPECT_TRUE(plat::fs::appendFile(sites::hostPath(sites::value("codes")), c.Code + "\n"));
    EXPECT_TRUE(plat::fs::writeFile(save, kSave));
    c.File = save;
    c.Server = sites::base(site);
    EXPECT_TRUE(cm::save(c));
    cm::setSiteCaFileForTests(sites::caFile());
    logged().clear();
    plat::setLogSink(keepLine);
  }
  ~setUpHere() {
    plat::setLogSink(nullptr);
    plat::fs::setFaultHook(nullptr);
    cm::setSiteTimeoutForTests(0);
    cm::setSiteCaFileForTests("");
  }
  std::string settingsFile() const { return readOr(cm::cfgPath()); }
  std::string received(const std::string& site) const {
    return readOr(plat::fs::join(
        plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), site), vault),
        "vault.lua"));
  }
  // Every file of the program folder, with its bytes (the log and the send's empty lock
  // file aside).
  std::vector<std::pair<std::string, std::string>> folder() const {
    std::vector<std::pair<std::string, std::string>> out;
    auto names = plat::fs::list(cm::dir());
    if (names)
      for (const std::string& n : *names)
        if (n.rfind("sync.log", 0) != 0 && n != "CindermothSyncSend.lock")
          out.emplace_back(n, readOr(plat::fs::join(cm::dir(), n)));
    return out;
  }
};

TEST(SendFaults, ReplyThatNeverComesInTime) {
  const char* replies[] = {
      // No answer at all within the limit.
      R"([{"path":"/api/vault","delayMs":3000,"status":200}])",
      // A refusal's head at once, its body stalls half way.
      R"([{"path":"/api/vault","status":503,"stallMs":3000,"body":"0123456789abcdef"}])",
      // Every byte soon after the last, the whole far too late.
      R"([{"path":"/api/vault","status":200,"dripMs":40,"body":"0123456789abcdef0123456789"}])",
  };
  for (const char* site : {"plain", "tls"}) {
    for (const char* reply : replies) {
      SCOPED_TRACE(std::string(site) + " " + reply);
      setUpHere pc(site);
      sites::script(site, reply);
      cm::setSiteTimeoutForTests(400);
      std::string before = pc.settingsFile();
      cm::config c = pc.c;
      plat::Status s = cm::send(c);
      ASSERT_FALSE(s.ok());
      // The copy went out whole and no reply came in time: the site may have it.
      EXPECT_EQ(s.kind(), plat::errKind::cut) << s.error();
      // What the user reads: the lead-in and the transport's own words.
      EXPECT_EQ(s.error().rfind("could not reach the site: ", 0), 0u) << s.error();
      EXPECT_GT(s.error().size(), 30u) << s.error();
      EXPECT_EQ(c.LastSent, 0);
      EXPECT_EQ(c.LastMod, 0);
      EXPECT_EQ(pc.settingsFile(), before);
      EXPECT_EQ(pc.received(site), "<missing>");

      // The site answers again: the same copy goes.
      cm::setSiteTimeoutForTests(0);
      sites::script(site);
      ASSERT_TRUE(cm::send(c)) << "second send";
      EXPECT_NE(c.LastSent, 0);
      EXPECT_EQ(pc.received(site), kSave);
    }
  }
}

// The site took the copy and said so at once, but the body of its reply stalls past the
// time limit: the send counts as made.
TEST(SendFaults, TakenCopyWhoseReplyStallsCountsAsSent) {
  for (const char* site : {"plain", "tls"}) {
    SCOPED_TRACE(site);
    setUpHere pc(site);
    sites::script(site, R"([{"path":"/api/vault","status":200,"stallMs":3000,"body":"{}{}"}])");
    cm::setSiteTimeoutForTests(400);
    cm::config c = pc.c;
    plat::Status s = cm::send(c);
    EXPECT_TRUE(s.ok()) << s.error();
    EXPECT_NE(c.LastSent, 0);
    EXPECT_NE(pc.settingsFile().find("\"last_sent\""), std::string::npos) << pc.settingsFile();
    ASSERT_FALSE(logged().empty());
    EXPECT_EQ(logged().back().rfind("sent a sealed copy (0 KB) of ", 0), 0u) << logged().back();
  }
}

TEST(SendFaults, SettingsThatCannotBeSavedAfterASend) {
  // Every write of the program folder fails: the upload still counts, the record in memory
  // holds the new times, and the settings file is the old one, whole.
  setUpHere pc;
  sites::script("plain");
  std::string before = pc.settingsFile();
  int refused = 0;
  plat::fs::setFaultHook([&](std::string_view, const std::string& path) {
    if (path.find(cm::dir()) != 0) return false;
    ++refused;
    return true;
  });
  cm::config c = pc.c;
  plat::Status s = cm::send(c);
  plat::fs::setFaultHook(nullptr);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_GT(refused, 0);
  EXPECT_NE(c.LastSent, 0);
  EXPECT_NE(c.LastMod, 0);
  EXPECT_EQ(pc.settingsFile(), before);
  EXPECT_EQ(pc.folder().size(), 1u);  // no temporary file left
  EXPECT_NE(pc.received("plain"), "<missing>");
}

TEST(SendFaults, EachFailingWriteOfASaveLeavesTheOldOrTheNewFile) {
  setUpHere pc;
  cm::config next = pc.c;
  next.Combat = true;
  next.LastSent = 1700000000;
  const std::string oldText = cm::encodeConfig(pc.c);
  const std::string newText = cm::encodeConfig(next);
  ASSERT_EQ(pc.settingsFile(), oldText);
  // The save's writes fail one at a time, first the first, then the second, and so on,
  // until one save gets through.
  for (int failAt = 0;; ++failAt) {
    SCOPED_TRACE(failAt);
    ASSERT_LT(failAt, 20) << "the save never got through";
    int ops = 0;
    plat::fs::setFaultHook([&](std::string_view, const std::string&) { return ops++ == failAt; });
    plat::Status s = cm::save(next);
    plat::fs::setFaultHook(nullptr);
    std::string now = pc.settingsFile();
    if (s.ok()) {
      EXPECT_EQ(now, newText);
      EXPECT_GT(failAt, 0);
      break;
    }
    EXPECT_NE(s.error().find("injected failure"), std::string::npos) << s.error();
    EXPECT_EQ(now, oldText);
    EXPECT_EQ(pc.folder().size(), 1u);  // no temporary file left
  }
}

TEST(SendFaults, LogThatCannotBeWrittenLosesOnlyItsLines) {
  setUpHere pc;
  sites::script("plain");
  cm::useConsoleLog();
  plat::fs::setFaultHook([](std::string_view op, const std::string& path) {
    return op == "append" || path.find("sync.log") != std::string::npos;
  });
  cm::config c = pc.c;
  plat::Status s = cm::send(c);
  plat::fs::setFaultHook(nullptr);
  plat::setLogSink(nullptr);
  EXPECT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(plat::fs::exists(cm::logPath()));
  EXPECT_NE(pc.received("plain"), "<missing>");
}

}  // namespace

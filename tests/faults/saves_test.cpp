// Saves of settings and state that fail inside a send, and a saved file that changes
// between its look-up and its read: what the send says, what it posts, and what the next
// send does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logfixture.h"
#include "main/config.h"
#include "main/dropshare.h"
#include "main/pairing.h"
#include "main/send.h"
#include "main/site.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "platform/text.h"
#include "sites.h"
#include "tempdir.h"

namespace {

using cmtest::readOr;
namespace fx = cm::fx;

std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
void keepLine(const std::string& m) { logged().push_back(m); }

// Lines logged that start with prefix.
std::vector<std::string> linesStarting(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : logged())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// A PC with the game laid out, inside this process: the saved file (Alpha sharing drops,
// with some kills) under WTF, the combat logs beside it, and settings naming the local
// site, which knows the pairing code.
struct gameHere {
  cmtest::TempDir t;
  cmtest::AppDataScope scope{t.path()};
  std::string flavour = plat::fs::join(t.file("World of Warcraft"), "_retail_");
  std::string logs = plat::fs::join(flavour, "Logs");
  std::string save;
  cm::config c;

  gameHere() {
    std::string vars = plat::fs::join(flavour, "WTF");
    for (const char* part : {"Account", "ACC", "SavedVariables"}) vars = plat::fs::join(vars, part);
    EXPECT_TRUE(plat::fs::mkdirAll(vars));
    EXPECT_TRUE(plat::fs::mkdirAll(logs));
    save = plat::fs::join(vars, "Cindermoth.lua");
    kills(3);
    c.Code = *cm::newCode();
    EXPECT_TRUE(plat::fs::appendFile(sites::hostPath(sites::value("codes")), c.Code + "\n"));
    c.File = save;
    c.Server = sites::base("plain");
    EXPECT_TRUE(cm::save(c));
    cm::setSiteCaFileForTests(sites::caFile());
    logged().clear();
    plat::setLogSink(keepLine);
  }
  ~gameHere() {
    plat::setLogSink(nullptr);
    plat::fs::setFaultHook(nullptr);
    plat::fs::setOpenHook(nullptr);
    cm::setSiteCaFileForTests("");
  }
  void kills(int n) const {
    ASSERT_TRUE(plat::fs::writeFile(
        save, "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"" + std::string(fx::ME) +
                  "\"] = {\n\t\t\t[\"full\"] = \"Ann-Realm\",\n\t\t\t[\"share\"] = "
                  "{\n\t\t\t\t[\"me\"] = true,\n\t\t\t\t[\"drops\"] = true,\n\t\t\t},\n\t\t\t["
                  "\"kc\"] = {\n\t\t\t\t[1234] = " +
                  std::to_string(n) + ",\n\t\t\t},\n\t\t},\n\t},\n}\n"));
  }
  // A fight of the player against a creature, dated yesterday.
  void oneFight() const {
    std::string log = fx::zone(0, "Elwynn Forest") + fx::dmg(1000, fx::ME, fx::NPC_A, 500) +
                      fx::dmg(2500, fx::NPC_A, fx::ME, 120, 77, "Smash") +
                      fx::died(4100, fx::NPC_A);
    plat::Civil d = plat::localTime(plat::systemClock().nowSec() - 86400);
    std::string date = plat::format("%d/%d/%lld ", d.month, d.day, static_cast<long long>(d.year));
    for (size_t at = 0; (at = log.find("9/15/2025 ", at)) != std::string::npos; at += date.size())
      log.replace(at, 10, date);
    ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(logs, "WoWCombatLog-091525_210000.txt"), log));
  }
  // How many drop counts the site has been posted.
  static size_t dropPosts() {
    std::string text =
        readOr(plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"),
                              "requests.jsonl"),
               "");
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\"path\":\"/api/drops\"", at)) != std::string::npos; ++at)
      ++n;
    return n;
  }
  // Names in the program folder that are temporary files.
  static size_t temporaries() {
    size_t n = 0;
    auto names = plat::fs::list(cm::dir());
    if (names)
      for (const std::string& name : *names)
        if (name.find(".tmp") != std::string::npos) ++n;
    return n;
  }
};

// Makes every write whose path holds `part` fail.
void failWritesOf(const std::string& part) {
  plat::fs::setFaultHook([part](std::string_view op, const std::string& path) {
    return (op == "write" || op == "rename") && path.find(part) != std::string::npos;
  });
}

TEST(Saves, DropTotalsThatCannotBeWrittenStopTheirPostInsteadOfRepeatingIt) {
  gameHere pc;
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  const std::string shared = readOr(cm::dropsPath());
  ASSERT_EQ(shared, "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{}}");

  pc.kills(5);
  failWritesOf("drops-shared.json");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    logged().clear();
    size_t posts = gameHere::dropPosts();
    sites::script("plain");
    plat::Status s = cm::send(pc.c);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(gameHere::dropPosts(), posts);
    auto said = linesStarting("drop counts not shared: write ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("drops-shared.json.tmp"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("injected failure"), std::string::npos) << said[0];
    EXPECT_EQ(linesStarting("sent a sealed copy").size(), 1u);
    EXPECT_EQ(readOr(cm::dropsPath()), shared);
    EXPECT_EQ(gameHere::temporaries(), 0u);
  }

  // The disk takes it again: the two kills go once.
  plat::fs::setFaultHook(nullptr);
  size_t posts = gameHere::dropPosts();
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(gameHere::dropPosts(), posts + 1);
  EXPECT_EQ(readOr(cm::dropsPath()), "{\"kills\":{\"1234\":5},\"drops\":{},\"zones\":{}}");
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(gameHere::dropPosts(), posts + 1);
}

TEST(Saves, DropTotalsKeptUntilTheSiteTookThem) {
  // A refused post leaves the old totals and no temporary file; so does a rename that
  // fails after the site took them, which is said.
  gameHere pc;
  sites::script("plain", R"([{"path":"/api/drops","status":500,"body":"{\"error\":\"busy\"}"}])");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(linesStarting("drop counts not shared: the site said: busy").size(), 1u);
  EXPECT_FALSE(plat::fs::exists(cm::dropsPath()));
  EXPECT_EQ(gameHere::temporaries(), 0u);

  logged().clear();
  plat::fs::setFaultHook([](std::string_view op, const std::string& path) {
    return op == "rename" && path == cm::dropsPath();
  });
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(linesStarting("shared drop counts from 1 character(s)").size(), 1u);
  auto said = linesStarting("what was shared is not recorded, so the same counts may go again: ");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("injected failure"), std::string::npos) << said[0];
  EXPECT_FALSE(plat::fs::exists(cm::dropsPath()));
  EXPECT_EQ(gameHere::temporaries(), 0u);
}

TEST(Saves, EachFailedSaveOfSettingsOrStateIsSaidOnce) {
  struct {
    const char* file;
    const char* said;
  } cases[] = {
      {"config.json", "settings not saved: "},
      {"combat.json", "combat store not saved: "},
      {"combat-state.json", "combat read state not saved: "},
      {"creatures-shared.json", "creature share record not saved: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    gameHere pc;
    pc.c.Combat = pc.c.Creatures = true;
    pc.oneFight();
    failWritesOf(plat::fs::join(cm::dir(), k.file) + ".tmp");
    sites::script("plain");
    plat::Status s = cm::send(pc.c);
    plat::fs::setFaultHook(nullptr);
    ASSERT_TRUE(s.ok()) << s.error();
    auto said = linesStarting(k.said);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("injected failure"), std::string::npos) << said[0];
    EXPECT_EQ(linesStarting("sent a sealed copy").size(), 1u);
    EXPECT_EQ(linesStarting("sent sealed fight summaries").size(), 1u);
    // Nothing else is said to have failed.
    size_t failures = 0;
    for (const std::string& l : logged())
      if (l.find("not saved: ") != std::string::npos) ++failures;
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(gameHere::temporaries(), 0u);
  }
}

TEST(Saves, SavedFileSwappedForALargeOneAfterItsLookUpIsNotSent) {
  gameHere pc;
  const std::string body = readOr(pc.save);
  // Between the look-up of its size and the read, the file becomes 200 MiB.
  plat::fs::setOpenHook([&](const std::string& path) {
    if (path != pc.save) return;
#ifdef _WIN32
    std::filesystem::resize_file(std::filesystem::path(plat::widen(path)), 200u << 20);
#else
    std::filesystem::resize_file(path, 200u << 20);
#endif
  });
  size_t posts = gameHere::dropPosts();
  sites::script("plain");
  plat::Status s = cm::send(pc.c);
  plat::fs::setOpenHook(nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), pc.save +
                           " is 209715200 bytes, larger than a Cindermoth file should be; "
                           "not sent");
  EXPECT_EQ(gameHere::dropPosts(), posts);
  EXPECT_EQ(pc.c.LastSent, 0);
}

}  // namespace

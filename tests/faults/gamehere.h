// A PC with the game laid out, for the fault tests that run sends inside this process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logfixture.h"
#include "main/config.h"
#include "main/pairing.h"
#include "main/site.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/logline.h"
#include "platform/text.h"
#include "sites.h"
#include "tempdir.h"

namespace cmtest {

namespace fx = cm::fx;

inline std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
inline void keepLine(const std::string& m) { logged().push_back(m); }

// Lines logged that start with prefix.
inline std::vector<std::string> linesStarting(const std::string& prefix) {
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
    plat::http::setFaultHook(nullptr);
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
  // A fight of the player against a creature, dated yesterday, starting at ms after
  // 21:00, in a log of the given name.
  void oneFight(const std::string& name = "WoWCombatLog-091525_210000.txt", int64_t ms = 0,
                const char* npc = fx::NPC_A) const {
    std::string log = fx::zone(ms, "Elwynn Forest") + fx::dmg(ms + 1000, fx::ME, npc, 500) +
                      fx::dmg(ms + 2500, npc, fx::ME, 120, 77, "Smash") + fx::died(ms + 4100, npc);
    plat::Civil d = plat::localTime(plat::systemClock().nowSec() - 86400);
    std::string date = plat::format("%d/%d/%lld ", d.month, d.day, static_cast<long long>(d.year));
    for (size_t at = 0; (at = log.find("9/15/2025 ", at)) != std::string::npos; at += date.size())
      log.replace(at, 10, date);
    ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(logs, name), log));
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

}  // namespace cmtest

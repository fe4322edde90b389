// A PC with the game installed as the game lays it out, for the end-to-end tests of the
// shares: the saved file under WTF, the combat logs beside it, settings that point at the
// local site, and the site knowing the pairing code.
#pragma once

#include <string>
#include <vector>

#include "logfixture.h"
#include "machine.h"
#include "main/pairing.h"
#include "paired.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "sites.h"

#include <regex>

namespace cmtest {

namespace fx = cm::fx;

// A game folder as the game lays it out: the saved file under WTF and the logs beside it.
struct gamePC : machine {
  std::string flavour = plat::fs::join(t.file("World of Warcraft"), "_retail_");
  std::string logs = plat::fs::join(flavour, "Logs");
  std::string save;
  std::string code = *cm::newCode();
  std::string vault = cm::parseCode(code)->vaultId;

  // extra: more settings members; tally: more fields of the character's table.
  explicit gamePC(const std::string& extra, const std::string& tally = "") {
    save = addSave(t.file("World of Warcraft"), "_retail_", "ACC", saveText(tally));
    EXPECT_TRUE(plat::fs::appendFile(sites::hostPath(sites::value("codes")), code + "\n"));
    EXPECT_TRUE(plat::fs::mkdirAll(logs));
    EXPECT_TRUE(plat::fs::mkdirAll(folder));
    EXPECT_TRUE(plat::fs::writeFile(config, "{\"code\":\"" + code +
                                                "\",\"file\":" + jsonText(save) + ",\"server\":\"" +
                                                sites::base("plain") + "\"" + extra + "}"));
  }
  static std::string saveText(const std::string& tally) {
    return "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"" + std::string(fx::ME) +
           "\"] = {\n\t\t\t[\"full\"] = \"Ann-Realm\",\n\t\t\t[\"share\"] = "
           "{\n\t\t\t\t[\"me\"] = true,\n\t\t\t\t[\"drops\"] = true,\n\t\t\t},\n" +
           tally + "\t\t},\n\t},\n}\n";
  }
  // The requests the plain site received, one JSON line each, from line `from` on.
  std::vector<std::string> requests(size_t from = 0) const {
    std::string text =
        readOr(plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"),
                              "requests.jsonl"),
               "");
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    if (from >= lines.size()) return {};
    return std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end());
  }
  size_t requestCount() const { return requests().size(); }
  void writeLog(const std::string& name, const std::string& text) {
    EXPECT_TRUE(plat::fs::writeFile(plat::fs::join(logs, name), text));
  }
  std::string siteFile(const std::string& name) const {
    return readOr(plat::fs::join(
        plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), vault),
        name));
  }
};

// The fixture's lines moved to yesterday, so that the fights are recent enough to keep.
inline std::string yesterday(std::string log) {
  plat::Civil d = plat::localTime(plat::systemClock().nowSec() - 86400);
  std::string date = plat::format("%d/%d/%lld ", d.month, d.day, static_cast<long long>(d.year));
  for (size_t at = 0; (at = log.find("9/15/2025 ", at)) != std::string::npos; at += date.size())
    log.replace(at, 10, date);
  return log;
}

// One fight of the player against a creature, which dies, and one damage line whose time
// cannot be read.
inline std::string oneFight() {
  std::string log = fx::zone(0, "Elwynn Forest");
  log += fx::dmg(1000, fx::ME, fx::NPC_A, 500);
  log += fx::dmg(2500, fx::NPC_A, fx::ME, 120, 77, "Smash");
  log += fx::dmg(4000, fx::ME, fx::NPC_A, 700);
  log += fx::died(4100, fx::NPC_A);
  log += "9/15/2025 21:00:xx.000  SPELL_DAMAGE,broken\n";
  return yesterday(log);
}

inline std::string withoutMade(std::string json) {
  return std::regex_replace(json, std::regex("\"made\":[0-9]+"), "\"made\":0");
}

}  // namespace cmtest

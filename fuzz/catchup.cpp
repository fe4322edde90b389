// The combat catch-up on any bytes: those up to the first NUL as combat.json, the next
// two pieces (each up to the next NUL) as two combat logs of a game folder. Checks that it
// never crashes and that no fight comes out more often than the store held it, or once
// when it is new.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "combat/store.h"
#include "platform/fs.h"
#include "savedvars/shared.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr int kLogs = 2;
constexpr int64_t kNow = 40 * 86400;  // logs of early 1970 and of any later year are read

// A game folder and a program folder of this process, made once and removed at the end.
struct gameFolder {
  std::string root, app, saved, logs;
  gameFolder() {
    namespace sf = std::filesystem;
    ::setenv("TZ", "UTC", 1);  // the logs' local times read the same on every machine
    ::tzset();
    root = (sf::temp_directory_path() / ("cm-fuzz-catchup-" + std::to_string(::getpid()))).string();
    app = root + "/app";
    std::string sv = root + "/_retail_/WTF/Account/ACC/SavedVariables";
    logs = root + "/_retail_/Logs";
    sf::create_directories(sv);
    sf::create_directories(logs);
    sf::create_directories(app);
    saved = sv + "/Cindermoth.lua";
  }
  ~gameFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string log(int i) const { return logs + "/WoWCombatLog-" + std::to_string(i) + ".txt"; }
};

// Two shared characters, one with a GUID short enough for fight ids that live inside
// their strings ("Player-1-400000").
constexpr std::string_view kSaved =
    "CindermothDB = { [\"chars\"] = {"
    " [\"Player-1\"] = { [\"name\"] = \"Z\", [\"share\"] = { [\"me\"] = true } },"
    " [\"Player-1-0001\"] = { [\"name\"] = \"Ann\", [\"share\"] = { [\"me\"] = true } } } }";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const gameFolder g;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto piece = [&rest] {
    const size_t nul = rest.find('\0');
    std::string_view p = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return p;
  };
  const std::string_view store = piece();
  check(plat::fs::writeFile(cm::combatPath(g.app), store).ok());
  (void)plat::fs::remove(cm::combatStatePath(g.app));
  for (int i = 0; i < kLogs; ++i) {
    if (rest.empty()) {
      (void)plat::fs::remove(g.log(i));
      continue;
    }
    check(plat::fs::writeFile(g.log(i), piece()).ok());
    check(plat::fs::setMtime(g.log(i), (kNow - 86400) * 1000000000).ok());
  }
  cm::forgetZoneMemory();
  cm::catchUp c = cm::updateCombat(g.app, g.saved, cm::allowedChars(kSaved), kNow);

  cm::combatStore before;
  (void)cm::readStore(store, before);
  std::map<std::string, int> had, got;
  for (const cm::Fight& f : before.Fights) ++had[f.ID];
  for (const cm::Fight& f : c.store.Fights) ++got[f.ID];
  for (const auto& [id, n] : got) check(n <= std::max(had[id], 1));
  return 0;
}

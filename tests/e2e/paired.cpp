/*
 * Sets up a throw-away game PC on disk and runs the real program against the local site "plain".
 * The constructor lays out the game and program folders, makes a pairing code, registers it with
 * the site and writes the settings; run() then starts the program with an environment that points
 * into the temporary folder. Tests compare state() before and after a run for the PC's side, and
 * received() for what the site opened.
 */
#include "paired.h"

#include <gtest/gtest.h>

#include "logfixture.h"
#include "main/pairing.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "program.h"
#include "sites.h"

namespace cmtest {

const std::string kTwoCharacters =
    "CindermothDB = {\n"
    "\t[\"chars\"] = {\n"
    "\t\t[\"Player-1-0001\"] = {\n"
    "\t\t\t[\"full\"] = \"Alpha-Realm\",\n"
    "\t\t\t[\"share\"] = {\n"
    "\t\t\t\t[\"me\"] = true,\n"
    "\t\t\t},\n"
    "\t\t},\n"
    "\t\t[\"Player-1-0002\"] = {\n"
    "\t\t\t[\"full\"] = \"Beta-Realm\",\n"
    "\t\t\t[\"share\"] = {\n"
    "\t\t\t\t[\"me\"] = false,\n"
    "\t\t\t},\n"
    "\t\t},\n"
    "\t},\n"
    "}\n";

// The line holding only two tabs is what stays when Beta's entry is cut out: its indentation
// before and its line feed after. Tests compare whole texts, so a layout change in kTwoCharacters
// must be repeated here.
const std::string kAlphaOnly =
    "CindermothDB = {\n"
    "\t[\"chars\"] = {\n"
    "\t\t[\"Player-1-0001\"] = {\n"
    "\t\t\t[\"full\"] = \"Alpha-Realm\",\n"
    "\t\t\t[\"share\"] = {\n"
    "\t\t\t\t[\"me\"] = true,\n"
    "\t\t\t},\n"
    "\t\t},\n"
    "\t\t\n"
    "\t},\n"
    "}\n";

std::string fightsLog(int fights) {
  namespace fx = cm::fx;
  std::string log = fx::zone(0, "Elwynn Forest");
  for (int i = 0; i < fights; ++i) {
    // Fight 0 runs from 1000 to 3100 ms and fight 1 starts at 10000, a gap of 6.9 s.
    int64_t at = 1000 + static_cast<int64_t>(i) * 9000;  // 7 s apart: one fight each
    log += fx::dmg(at, fx::ME, fx::NPC_A, 500 + i);
    log += fx::dmg(at + 1500, fx::NPC_A, fx::ME, 120, 77, "Smash");
    log += fx::interrupt(at + 1700, fx::ME, fx::NPC_A);
    log += fx::dmg(at + 2000, fx::ME, fx::NPC_A, 700);
    log += fx::died(at + 2100, fx::NPC_A);
  }
  // Dated two days back, so that even many fights are over by now and all are recent
  // enough to be kept.
  plat::Civil d = plat::localTime(plat::systemClock().nowSec() - 2 * 86400);
  std::string date = plat::format("%d/%d/%lld ", d.month, d.day, static_cast<long long>(d.year));
  std::string out;
  out.reserve(log.size() + log.size() / 16);
  size_t from = 0;
  // Swaps the fixture's fixed date for the new one. The step of 10 is the length of "9/15/2025 "
  // with its blank, so both must change together.
  for (size_t at; (at = log.find("9/15/2025 ", from)) != std::string::npos; from = at + 10) {
    out.append(log, from, at - from);
    out += date;
  }
  out.append(log, from, std::string::npos);
  return out;
}

// Escapes only backslashes and quotes, enough for Windows paths: C:\a becomes "C:\\a". Control
// characters pass through unescaped.
std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

paired::paired(const std::string& saveBytes) {
  std::string flavour = plat::fs::join(t.file("World of Warcraft"), "_retail_");
  logs = plat::fs::join(flavour, "Logs");
  std::string vars = plat::fs::join(flavour, "WTF");
  for (const char* part : {"Account", "ACC", "SavedVariables"}) vars = plat::fs::join(vars, part);
  EXPECT_TRUE(plat::fs::mkdirAll(vars));
  EXPECT_TRUE(plat::fs::mkdirAll(logs));
  save = plat::fs::join(vars, "Cindermoth.lua");
  folder = plat::fs::join(appdata, "Cindermoth Sync");
  config = plat::fs::join(folder, "config.json");
  server = sites::base("plain");
  code = *cm::newCode();
  auto parts = cm::parseCode(code);
  vault = parts->vaultId;
  token = parts->token;
  // The site learns the code, as it would from the pairing page.
  EXPECT_TRUE(plat::fs::appendFile(sites::hostPath(sites::value("codes")), code + "\n"));
  EXPECT_TRUE(plat::fs::writeFile(save, saveBytes));
  EXPECT_TRUE(plat::fs::mkdirAll(appdata));
  env = {{"APPDATA", appdata},
         {"XDG_CONFIG_HOME", t.file("xdg-config")},
         {"XDG_RUNTIME_DIR", t.file("run")},
         {"HOME", t.file("home")},
         {"DISPLAY", ""},
         {"WAYLAND_DISPLAY", ""}};
  // Comes last because it writes code, save and server into config, which must all be filled by
  // then.
  settings();
}

// Replaces the whole file, so anything the program saved there since is lost. The extra text goes
// in raw after the server member and must start with a comma.
void paired::settings(const std::string& extra) {
  EXPECT_TRUE(plat::fs::mkdirAll(folder));
  std::string json = "{\"code\":" + jsonText(code) + ",\"file\":" + jsonText(save) +
                     ",\"server\":" + jsonText(server) + extra + "}";
  EXPECT_TRUE(plat::fs::writeFile(config, json));
}

// Only reads the members, so several threads may call it at once on one PC.
ran paired::run(std::vector<std::string> args, long long fileSizeLimit, const std::string& input) {
  runSpec s;
  s.exe = hostPath(CM_PROGRAM);
  s.args = std::move(args);
  s.env = env;
  s.fileSizeLimit = fileSizeLimit;
  s.input = input;
  return runProgram(s);
}

void paired::writeLog(const std::string& name, const std::string& text) const {
  EXPECT_TRUE(plat::fs::writeFile(plat::fs::join(logs, name), text));
}

std::string paired::file(const std::string& name) const { return plat::fs::join(folder, name); }

std::map<std::string, std::string> paired::state() const {
  std::map<std::string, std::string> files;
  auto names = plat::fs::list(folder);
  if (!names) return files;
  for (const std::string& n : *names) {
    if (n == "sync.log" || n == "sync.log.old") continue;
    // The lock files hold nothing; the send lock's is made by the first send.
    if (n == "CindermothSync.lock" || n == "CindermothSyncSend.lock") continue;
    // An entry that cannot be read, such as a folder, still gets its name in the map, so leftovers
    // change the count.
    files[n] = readOr(file(n));
  }
  return files;
}

std::string paired::received() const {
  return readOr(plat::fs::join(
      plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), vault),
      "vault.lua"));
}

// The result is dropped, so calling it before anything was sent is fine.
void paired::forgetReceived() const {
  (void)plat::fs::remove(plat::fs::join(
      plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), vault),
      "vault.lua"));
}

}  // namespace cmtest

#include "paired.h"

#include <gtest/gtest.h>

#include "main/pairing.h"
#include "platform/fs.h"
#include "program.h"
#include "sites.h"

namespace cmtest {

const std::string kTwoCharacters =
    "CindermothDB = {\n"
    "\t[\"chars\"] = {\n"
    "\t\t[\"Player-1-0A\"] = {\n"
    "\t\t\t[\"full\"] = \"Alpha-Realm\",\n"
    "\t\t\t[\"share\"] = {\n"
    "\t\t\t\t[\"me\"] = true,\n"
    "\t\t\t},\n"
    "\t\t},\n"
    "\t\t[\"Player-1-0B\"] = {\n"
    "\t\t\t[\"full\"] = \"Beta-Realm\",\n"
    "\t\t\t[\"share\"] = {\n"
    "\t\t\t\t[\"me\"] = false,\n"
    "\t\t\t},\n"
    "\t\t},\n"
    "\t},\n"
    "}\n";

const std::string kAlphaOnly =
    "CindermothDB = {\n"
    "\t[\"chars\"] = {\n"
    "\t\t[\"Player-1-0A\"] = {\n"
    "\t\t\t[\"full\"] = \"Alpha-Realm\",\n"
    "\t\t\t[\"share\"] = {\n"
    "\t\t\t\t[\"me\"] = true,\n"
    "\t\t\t},\n"
    "\t\t},\n"
    "\t\t\n"
    "\t},\n"
    "}\n";

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

paired::paired(const std::string& saveBytes) {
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
  settings();
}

void paired::settings(const std::string& extra) {
  EXPECT_TRUE(plat::fs::mkdirAll(folder));
  std::string json = "{\"code\":" + jsonText(code) + ",\"file\":" + jsonText(save) +
                     ",\"server\":" + jsonText(server) + extra + "}";
  EXPECT_TRUE(plat::fs::writeFile(config, json));
}

ran paired::run(std::vector<std::string> args, long long fileSizeLimit) {
  runSpec s;
  s.exe = hostPath(CM_PROGRAM);
  s.args = std::move(args);
  s.env = env;
  s.fileSizeLimit = fileSizeLimit;
  return runProgram(s);
}

std::string paired::file(const std::string& name) const { return plat::fs::join(folder, name); }

std::map<std::string, std::string> paired::state() const {
  std::map<std::string, std::string> files;
  auto names = plat::fs::list(folder);
  if (!names) return files;
  for (const std::string& n : *names) {
    if (n == "sync.log" || n == "sync.log.old") continue;
    files[n] = readOr(file(n));
  }
  return files;
}

std::string paired::received() const {
  return readOr(plat::fs::join(
      plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), vault),
      "vault.lua"));
}

void paired::forgetReceived() const {
  (void)plat::fs::remove(plat::fs::join(
      plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), vault),
      "vault.lua"));
}

}  // namespace cmtest

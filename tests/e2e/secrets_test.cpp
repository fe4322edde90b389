// The pairing code, the upload token and the sealing key stay where they belong: in
// config.json, in the pairing address handed to the browser (never shown, not even when no
// browser opens), and in the Authorization header. A run through the usual commands,
// against a site that takes the requests and one that refuses them, then every output and
// every file is searched for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "machine.h"
#include "main/pairing.h"
#include "paired.h"
#include "platform/encoding.h"
#include "platform/fs.h"
#include "sites.h"

namespace {

using cmtest::readOr;

// Every form in which a secret could leak, and pieces of them long enough to be telling.
struct secretForms {
  std::vector<std::string> whole;  // searched as they stand
  explicit secretForms(const std::string& code) {
    auto parts = cm::parseCode(code);
    EXPECT_TRUE(parts.ok());
    if (!parts) return;
    std::string key = parts->key;
    std::string keyB64 = plat::encoding::base64url(key);
    std::string keyStd = keyB64;
    for (char& c : keyStd) c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::string encoded = code.substr(5);
    // The first 21 characters of the encoded part stand for the vault id alone, which is
    // not secret (the status shows its start).
    std::string secretPart = encoded.substr(21);
    std::string upperToken = parts->token;
    for (char& c : upperToken) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string keyHex = plat::encoding::hex(key);
    for (const std::string* s :
         {&parts->token, &upperToken, &secretPart, &keyHex, &keyB64, &keyStd, &key}) {
      for (size_t at = 0; at + 12 <= s->size(); at += 6) whole.push_back(s->substr(at, 12));
    }
  }
  // The first form found in text, or empty.
  std::string foundIn(const std::string& text) const {
    for (const std::string& w : whole)
      if (text.find(w) != std::string::npos) return w;
    return "";
  }
};

struct secretRun : cmtest::machine {
  std::vector<std::pair<std::string, std::string>> outputs;  // what, text
  void keep(const std::string& what, const cmtest::ran& r) {
    outputs.emplace_back(what + " (stdout)", r.out);
    outputs.emplace_back(what + " (stderr)", r.err);
  }
};

void scanTree(const std::string& root, const secretForms& s, const std::set<std::string>& allowed) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string path = it->path().string();
    if (allowed.count(it->path().filename().string())) continue;
    std::string found = s.foundIn(readOr(path, ""));
    EXPECT_EQ(found, "") << "a secret in " << path;
  }
}

TEST(Secrets, NeverInLogsOutputsErrorsOrOtherFiles) {
  secretRun m;
  std::string code = *cm::newCode();
  ASSERT_TRUE(plat::fs::appendFile(sites::hostPath(sites::value("codes")), code + "\n"));
  std::string root = plat::fs::join(m.t.file("Program Files (x86)"), "World of Warcraft");
  m.env.push_back({"ProgramFiles(x86)", m.t.file("Program Files (x86)")});
  std::string save = m.addSave(
      root, "_retail_", "ACC",
      "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"Player-1-0001\"] = {\n\t\t\t[\"full\"] "
      "= \"Ann-Realm\",\n\t\t\t[\"share\"] = {\n\t\t\t\t[\"me\"] = true,\n\t\t\t},\n\t\t},"
      "\n\t},\n\t[\"kills\"] = {\n\t\t[\"Ogre\"] = 3,\n\t},\n}\n");
  std::string logs = plat::fs::join(plat::fs::join(root, "_retail_"), "Logs");
  ASSERT_TRUE(plat::fs::mkdirAll(logs));
  ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(logs, "WoWCombatLog-010125_100000.txt"),
                                  cmtest::fightsLog(3)));
  const std::string plain = sites::base("plain");

#ifndef _WIN32
  // No browser set up: the set-up and --open say so, without the address.
  ASSERT_TRUE(plat::fs::writeFile(
      m.t.file("bin/xdg-open"),
      "#!/bin/sh\nprintf '%s\\n' \"$@\" >>\"" + m.t.file("browser") + "\"\nexit 3\n", 0700));
#endif
  sites::script("plain");
  // The first start with a pasted code, started with Windows (the watcher starts too).
  m.keep("set-up", m.run({"--server", plain, "--code", "  " + code + "\n"}, "y\n\n"));
  m.endWatchers();
  ASSERT_NE(readOr(m.config, "").find(code), std::string::npos) << readOr(m.config, "");
  m.keep("status", m.run({"--status"}));
  m.keep("open", m.run({"--open"}));
  m.keep("combat", m.run({"--combat", "on"}));
  m.keep("creatures", m.run({"--creatures", "on"}));
  m.keep("gathers", m.run({"--gathers", "off"}));
  m.keep("send with everything on", m.run({"--now"}));
  ASSERT_TRUE(plat::fs::appendFile(plat::fs::join(logs, "WoWCombatLog-010125_100000.txt"), "\n"));
  sites::script("plain",
                R"([{"status":401,"body":"{\"error\":\"wrong upload token\"}","repeat":-1}])");
  m.keep("send refused", m.run({"--now"}));
  sites::script("plain", R"([{"close":"before","repeat":-1}])");
  m.keep("send cut off", m.run({"--now"}));
  sites::script("plain");
  m.keep("send unreachable", m.run({"--now", "--server", sites::base("closed")}));
  m.keep("send to an address refused", m.run({"--now", "--server", "http://example.com/"}));
  cmtest::startWatcher(m);
  m.endWatchers();
  m.keep("remove", m.run({"--remove"}));
  // A pasted code cut short, and one damaged inside: the error never repeats it.
  m.keep("set-up with a short code",
         m.run({"--server", plain, "--code", code.substr(0, 80)}, "\n"));
  std::string damaged = code;
  damaged[50] = '*';
  m.keep("set-up with a damaged code", m.run({"--server", plain, "--code", damaged}, "\n"));

  secretForms s(code);
  ASSERT_FALSE(s.whole.empty());
  for (const auto& [what, text] : m.outputs) {
    std::string found = s.foundIn(text);
    EXPECT_EQ(found, "") << "a secret in the output of " << what << ":\n" << text;
  }
  // Every file on this PC but the settings file and the browser stand-in's record of the
  // address it was handed.
  scanTree(m.t.path(), s, {"config.json", "browser"});
  // What the site keeps: the containers, the counts, the requests' headers.
  scanTree(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), s, {});
  EXPECT_TRUE(plat::fs::exists(plat::fs::join(m.folder, "sync.log")));

#ifndef _WIN32
  // Only this user may read or enter the program folder and read its files.
  namespace sfs = std::filesystem;
  EXPECT_EQ(sfs::status(m.folder).permissions() & sfs::perms::all, sfs::perms::owner_all);
  for (const auto& e : sfs::directory_iterator(m.folder)) {
    EXPECT_EQ(e.status().permissions() & sfs::perms::all,
              sfs::perms::owner_read | sfs::perms::owner_write)
        << e.path();
  }
#endif
}

}  // namespace

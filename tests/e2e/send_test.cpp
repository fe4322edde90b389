// `--now` run as a user would, against the local site: what is printed, what the site
// received and could open with the pairing key, and what the settings file holds after.
#include <gtest/gtest.h>

#include "main/pairing.h"
#include "paired.h"
#include "platform/fs.h"
#include "program.h"
#include "run.h"
#include "sites.h"
#include "tempdir.h"

namespace {

using cmtest::readOr;
using cmtest::TempDir;

// Alpha ticked "Include in My Cindermoth", Beta not; and what the site should open.
const std::string& kSave = cmtest::kTwoCharacters;
const std::string& kStripped = cmtest::kAlphaOnly;

// The program folder's parent; a test may give it letters outside ASCII, as user folders
// often have (C:\\Users\\Zoë, C:\\Users\\Андрей).
std::string g_appdataName = "AppData";
// Returns a copy, which pc reads once while its members are initialised. A name set in the global
// affects a pc built afterwards, not one that already exists.
std::string appdataName() { return g_appdataName; }

// One user's PC in a temporary folder. The paths are built from the members above them, so t must
// stay first and appdata must stay before folder.
struct pc {
  TempDir t;
  std::string appdata = t.file(appdataName());
  std::string folder = plat::fs::join(appdata, "Cindermoth Sync");
  std::string save = t.file("Cindermoth.lua");
  std::string code;
  // Both come from the code made in the constructor; a test that overwrites code later leaves them
  // as they were.
  std::string vault;
  std::string token;

  explicit pc(const std::string& saveBytes = kSave, bool known = true) {
    code = *cm::newCode();
    auto parts = cm::parseCode(code);
    vault = parts->vaultId;
    token = parts->token;
    if (known) {
      // The site learns the code, as it would from the pairing page.
      std::string codes = sites::hostPath(sites::value("codes"));
      EXPECT_TRUE(plat::fs::appendFile(codes, code + "\n"));
    }
    EXPECT_TRUE(plat::fs::writeFile(save, saveBytes));
    settings("");
  }
  // Writes config.json anew from the current code and save, so a test that changes either must
  // call this again before a run. The extra text is pasted in as raw JSON before the closing brace
  // and has to bring its own leading comma.
  void settings(const std::string& extra) {
    EXPECT_TRUE(plat::fs::mkdirAll(folder));
    std::string json =
        "{\"code\":" + cmtest::jsonText(code) + ",\"file\":" + cmtest::jsonText(save) + extra + "}";
    EXPECT_TRUE(plat::fs::writeFile(plat::fs::join(folder, "config.json"), json));
  }
  // Points APPDATA into the temporary folder, so the program reads this PC's settings. The search
  // for secrets sits here, so each run made through this method is checked as well.
  cmtest::ran now(std::vector<std::string> extra = {}) {
    cmtest::runSpec s;
    s.exe = cmtest::hostPath(CM_PROGRAM);
    s.args = {"--now"};
    s.args.insert(s.args.end(), extra.begin(), extra.end());
    s.env = {{"APPDATA", appdata}};
    cmtest::ran r = cmtest::runProgram(s);
    // Nothing secret reaches the console, the log or any error.
    std::string log = readOr(plat::fs::join(folder, "sync.log"), "");
    for (const std::string* where : {&r.out, &r.err, &log}) {
      EXPECT_EQ(where->find(token), std::string::npos) << *where;
      // Skips the five characters of "cmv1." and looks for the next 40. substr stops at the end of
      // a shorter code: for "CMV1.abc" it looks for "abc". A code of fewer than five characters
      // would throw.
      EXPECT_EQ(where->find(code.substr(5, 40)), std::string::npos) << *where;
    }
    return r;
  }
  std::string config() const { return readOr(plat::fs::join(folder, "config.json")); }
  // The site files what it opened under the vault id, so this reads the copy belonging to this
  // PC's own code.
  std::string received() const {
    return readOr(plat::fs::join(
        plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"), vault),
        "vault.lua"));
  }
};

std::string server(const std::string& suffix = "") { return sites::base("plain") + suffix; }

TEST(Send, SealsTheSharedCharacterAndTheSiteOpensIt) {
  sites::script("plain");
  pc p;
  cmtest::ran r = p.now({"--server", server()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  sent a sealed copy (0 KB) of " + p.save +
                       "; characters: Alpha-Realm; left out: 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(p.received(), kStripped);
  std::string st = sites::stats("plain");
  EXPECT_NE(st.find("\"opened\":true"), std::string::npos) << st;
  EXPECT_NE(st.find("\"x-vault-id\":\"" + p.vault + "\""), std::string::npos) << st;
  // The override is stored, with the two times of the send.
  std::string cfg = p.config();
  EXPECT_NE(cfg.find("\"server\": \"" + server() + "\""), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("\"last_sent\": "), std::string::npos);
  EXPECT_NE(cfg.find("\"last_mod\": "), std::string::npos);
}

TEST(Send, AProgramFolderWithLettersOutsideAscii) {
  sites::script("plain");
  // UTF-8 bytes written as escapes, so the name does not depend on the encoding of this source
  // file. It must be set before p is built.
  g_appdataName = "Zo\xC3\xAB \xD0\x90\xD0\xBD\xD0\xB4\xD1\x80\xD0\xB5\xD0\xB9";
  pc p;
  // p already holds its finished paths. Without this reset, later tests in the same process would
  // get the unusual folder name too.
  g_appdataName = "AppData";
  cmtest::ran r = p.now({"--server", server()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readOr(plat::fs::join(p.folder, "sync.log")).find("  sent a sealed copy "),
            std::string::npos);
  EXPECT_NE(p.config().find("\"last_sent\""), std::string::npos);
}

TEST(Send, TrailingSlashesOfTheServerAreDropped) {
  sites::script("plain");
  pc p;
  // The stored address ends in "//". Joined as it stands it would give "///api/vault", so the path
  // seen by the site shows whether the slashes were dropped.
  p.settings(",\"server\":\"" + server("//") + "\"");
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(sites::stats("plain").find("\"path\":\"/api/vault\""), std::string::npos);
}

TEST(Send, FailureTable) {
  struct {
    const char* name;
    std::string save;     // the saved file's bytes
    std::string replies;  // scripted site replies
    std::string expect;   // the console line after "Not sent: "
  } cases[] = {
      {"not a Cindermoth save", "X = 1\n", "[]", "that file is not a Cindermoth save; not sent"},
      {"not readable as a saved file", "CindermothDB = {\n\t[\"chars\"] = \n", "[]",
       "not a SavedVariables file: the file ends early at line 3"},
      {"no CindermothDB table", "CindermothDB = 1\n", "[]", "that file has no CindermothDB"},
      {"refused with a JSON error", kSave,
       R"([{"path":"/api/vault","status":409,"body":"{\"error\":\"vault is full\"}"}])",
       "the site said: vault is full"},
      {"refused without a JSON error", kSave, R"([{"path":"/api/vault","status":503,"body":""}])",
       "the site said: 503 Service Unavailable"},
      {"refused with another body", kSave,
       R"([{"path":"/api/vault","status":500,"body":"<html>oops</html>"}])",
       "the site said: 500 Internal Server Error"},
      {"a redirect is not followed", kSave,
       R"([{"path":"/api/vault","status":307,"headers":{"Location":"http://127.0.0.1:9/x"}}])",
       "the site said: 307 Temporary Redirect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sites::script("plain", c.replies);
    pc p(c.save);
    // The comparison below covers the whole file, so a failed send must not store the --server
    // override either, although a successful one does.
    std::string before = p.config();
    cmtest::ran r = p.now({"--server", server()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Not sent: " + c.expect + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(p.config(), before);  // nothing stored on failure
  }
}

TEST(Send, FileProblems) {
  sites::script("plain");
  pc p;
  p.settings(",\"server\":\"" + server() + "\"");
  ASSERT_TRUE(plat::fs::remove(p.save));
  cmtest::ran missing = p.now();
  EXPECT_EQ(missing.status, 1);
  // Matches the start of the output; the reason after the colon comes from the system and may
  // differ between platforms.
  EXPECT_EQ(missing.out.rfind("Not sent: cannot read " + p.save + ": ", 0), 0u) << missing.out;

  // Exactly 8 MiB passes the size test; one byte more is refused unread.
  std::string big = kSave + "--" + std::string(8388608 - kSave.size() - 3, 'x') + "\n";
  ASSERT_EQ(big.size(), 8388608u);
  ASSERT_TRUE(plat::fs::writeFile(p.save, big));
  cmtest::ran exact = p.now();
  EXPECT_EQ(exact.status, 0) << exact.out;
  ASSERT_TRUE(plat::fs::writeFile(p.save, big + "x"));
  cmtest::ran over = p.now();
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.out.find("Not sent: " + p.save +
                          " is 8388609 bytes, larger than a Cindermoth file should be; not sent"),
            std::string::npos)
      << over.out;
}

TEST(Send, BadCodeAndNoSettings) {
  pc p;
  // The prefix is in capitals, and the error shows that letter case counts. The settings must be
  // rewritten for the program to see this code.
  p.code = "CMV1.abc";
  p.settings("");
  cmtest::ran r = p.now({"--server", server()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Not sent: a pairing code starts with cmv1.\n");

  // Run by hand rather than through pc, whose constructor would write a config.json.
  TempDir empty;
  cmtest::runSpec s;
  s.exe = cmtest::hostPath(CM_PROGRAM);
  s.args = {"--now"};
  s.env = {{"APPDATA", empty.path()}};
  cmtest::ran none = cmtest::runProgram(s);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "Not set up yet: run cindermoth-sync without options.\n");
}

TEST(Send, NoTickedCharacterStoresTheModificationTimeOnly) {
  sites::script("plain");
  std::string none = kSave;
  // The 13 characters are the length of ["me"] = true. The number 1 counts as true in Lua, yet
  // here it does not tick a character.
  none.replace(none.find("[\"me\"] = true"), 13, "[\"me\"] = 1");
  pc p(none);
  cmtest::ran r = p.now({"--server", server()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  nothing sent: no character is ticked \"Include in My Cindermoth\" (in "
                       "game: /cindermoth share)\n"),
            std::string::npos)
      << r.out;
  std::string cfg = p.config();
  EXPECT_NE(cfg.find("\"last_mod\": "), std::string::npos);
  EXPECT_EQ(cfg.find("\"last_sent\""), std::string::npos);
  EXPECT_EQ(sites::statNumber(sites::stats("plain"), "requests"), 0);
}

TEST(Send, UnreachableSite) {
  pc p;
  cmtest::ran r = p.now({"--server", sites::base("closed")});
  EXPECT_EQ(r.status, 1);
  // Only the opening words are compared, as the network error after them varies.
  EXPECT_EQ(r.out.rfind("Not sent: could not reach the site: ", 0), 0u) << r.out;
}

TEST(Send, AnAddressThatIsNotAWebAddressIsRefused) {
  pc p;
  // A well-formed http address, another scheme on the local machine and plain text are all turned
  // down with the same opening words.
  for (const char* bad : {"http://example.com", "ftp://127.0.0.1", "not an address"}) {
    cmtest::ran r = p.now({"--server", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out.rfind("Not sent: refusing to send to ", 0), 0u) << r.out;
  }
}

}  // namespace

// Text from outside (the site's words, names and paths from the files) on the console and
// in sync.log: always on one line, with nothing a terminal acts on, and nothing cut off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paired.h"
#include "platform/fs.h"
#include "sites.h"

namespace {

using cmtest::paired;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Each line of the log starts with its time stamp, "YYYY-MM-DD HH:MM:SS  ".
void everyLineStamped(const std::string& log) {
  for (const std::string& line : linesOf(log)) {
    ASSERT_GE(line.size(), 21u) << line;
    EXPECT_TRUE(line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' &&
                line.substr(19, 2) == "  ")
        << line;
  }
}

// Only printable ASCII, and no line feed or carriage return but those ending lines.
void nothingATerminalActsOn(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (u >= 0x20 && u < 0x7f)) << "byte " << static_cast<int>(u);
  }
}

const std::string kSharesDrops =
    "CindermothDB = {\n"
    "\t[\"chars\"] = {\n"
    "\t\t[\"Player-1-0001\"] = {\n"
    "\t\t\t[\"full\"] = \"Alpha-Realm\",\n"
    "\t\t\t[\"share\"] = {[\"me\"] = true, [\"drops\"] = true},\n"
    "\t\t\t[\"kc\"] = {[1234] = 3},\n"
    "\t\t},\n"
    "\t},\n"
    "}\n";

// The site's error that would clear the screen, set the window title and write a forged
// line of its own into the log.
TEST(ShownText, TheSitesWordsStayOnOneLine) {
  paired p(kSharesDrops);
  const std::string error =
      R"({\"error\":\"bad\\u001b[2J\\u001b]0;owned\\u0007\\nFAKE  sent a sealed copy\"})";
  sites::script("plain", R"([{"path":"/api/drops","status":503,"body":")" + error +
                             R"("},{"path":"/api/vault","status":503,"body":")" + error + R"("}])");
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 1);
  const std::string said =
      "the site said: bad\\x1b[2J\\x1b]0;owned\\x07\\x0aFAKE  sent a sealed copy";
  std::vector<std::string> out = linesOf(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0].substr(21), "drop counts not shared: " + said);
  EXPECT_EQ(out[1], "Not sent: " + said);
  nothingATerminalActsOn(r.out);

  std::string log = p.log();
  std::vector<std::string> lines = linesOf(log);
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_EQ(lines[0].substr(21), "drop counts not shared: " + said);
  everyLineStamped(log);
  nothingATerminalActsOn(log);
}

// The site's error holding characters that reorder or hide what follows them (a
// right-to-left override that would make the line read otherwise, an isolate, a
// zero-width space and a no-break space of no width): each is shown as its code.
TEST(ShownText, TheSitesWordsAreShownInTheirOwnOrder) {
  paired p(kSharesDrops);
  const std::string error =
      R"({\"error\":\"\ufeffok \u202etxt.exe\u202c \u2066x\u2069 zero\u200bwidth\"})";
  sites::script("plain", R"([{"path":"/api/drops","status":503,"body":")" + error +
                             R"("},{"path":"/api/vault","status":503,"body":")" + error + R"("}])");
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 1);
  const std::string said =
      "the site said: \\ufeffok \\u202etxt.exe\\u202c \\u2066x\\u2069 zero\\u200bwidth";
  std::vector<std::string> out = linesOf(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0].substr(21), "drop counts not shared: " + said);
  EXPECT_EQ(out[1], "Not sent: " + said);
  nothingATerminalActsOn(r.out);
  std::vector<std::string> lines = linesOf(p.log());
  ASSERT_EQ(lines.size(), 1u) << p.log();
  EXPECT_EQ(lines[0].substr(21), "drop counts not shared: " + said);
  nothingATerminalActsOn(p.log());
}

// A NUL inside a character's key, "full" or "name", or inside the saved file's path, is
// shown and keeps what follows it: every name, the whole path.
TEST(ShownText, NulBytesCutNothing) {
  const std::string saved =
      "CindermothDB = {\n"
      "\t[\"chars\"] = {\n"
      "\t\t[\"Player-1-0001\"] = {[\"full\"] = \"Al\\0pha-Realm\", [\"share\"] = {[\"me\"] = "
      "true}},\n"
      "\t\t[\"Player-1-0002\"] = {[\"name\"] = \"Be\\0ta\", [\"share\"] = {[\"me\"] = true}},\n"
      "\t\t[\"Gam\\0ma-Realm\"] = {[\"share\"] = {[\"me\"] = true}},\n"
      "\t\t[\"Player-1-0004\"] = {[\"full\"] = \"Delta-Realm\", [\"share\"] = {[\"me\"] = "
      "true}},\n"
      "\t},\n"
      "}\n";
  paired p(saved);
  sites::script("plain");
  // The settings name the saved file with a NUL and more after its name; the file the
  // system opens is the one before the NUL.
  std::string file = cmtest::jsonText(p.save);
  file.insert(file.size() - 1, "\\u0000.old");
  ASSERT_TRUE(plat::fs::writeFile(p.config, "{\"code\":" + cmtest::jsonText(p.code) +
                                                ",\"file\":" + file +
                                                ",\"server\":" + cmtest::jsonText(p.server) + "}"));
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string sent = "sent a sealed copy (0 KB) of " + p.save +
                           "\\x00.old; characters: Al\\x00pha-Realm, Be\\x00ta, Gam\\x00ma-Realm, "
                           "Delta-Realm; left out: 0";
  std::vector<std::string> out = linesOf(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0].substr(21), sent);
  std::vector<std::string> lines = linesOf(p.log());
  ASSERT_EQ(lines.size(), 1u) << p.log();
  EXPECT_EQ(lines[0].substr(21), sent);
  nothingATerminalActsOn(r.out + p.log());

  cmtest::ran status = p.run({"--status"});
  EXPECT_NE(status.out.find("\nFile:   " + p.save + "\\x00.old\n"), std::string::npos)
      << status.out;
}

}  // namespace

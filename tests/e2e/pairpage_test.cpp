// The local site's pairing page in a real browser: after a send with combat logs on, the
// address the program opens shows, in headless Chromium, the characters of the sealed copy
// and the fights of the sealed summaries, opened in the page with the code's key; other
// codes show why nothing opens.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gamepc.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using cmtest::gamePC;
using cmtest::readOr;
namespace fx = cm::fx;

#ifndef _WIN32

// Chromium from CM_CHROMIUM, else the first "chromium" on the search path.
std::string chromium() {
  if (const char* set = std::getenv("CM_CHROMIUM"); set && *set) return set;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    for (const char* name : {"chromium", "chromium-browser"}) {
      std::string p = plat::fs::join(path.substr(at, end - at), name);
      if (access(p.c_str(), X_OK) == 0) return p;
    }
    at = end + 1;
  }
  return "";
}

// The page's document once its script has settled, as Chromium renders it.
std::string pageAt(const cmtest::TempDir& t, const std::string& url, int run) {
  cmtest::runSpec s;
  s.exe = chromium();
  std::string profile = t.file("chromium-" + std::to_string(run));
  s.args = {"--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + profile,
            "--virtual-time-budget=20000",
            "--dump-dom",
            url};
  // Chromium's sandbox cannot start for root; an ordinary user keeps it.
  if (geteuid() == 0) s.args.insert(s.args.begin(), "--no-sandbox");
  s.env = {{"HOME", profile}, {"XDG_CONFIG_HOME", profile}, {"XDG_CACHE_HOME", profile}};
  s.timeoutMs = 90000;
  cmtest::ran r = cmtest::runProgram(s);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string dayOf(int64_t sec) {
  plat::Civil d = plat::localTime(sec);
  return plat::format("%lld-%02d-%02d", static_cast<long long>(d.year), d.month, d.day);
}

// A code with the same vault id and upload token but another sealing key: the site hands
// out the copy, which then does not open.
std::string withOtherKey(const std::string& code) {
  std::string other = code;
  // The last characters encode only key bytes.
  other[other.size() - 2] = other[other.size() - 2] == 'A' ? 'B' : 'A';
  return other;
}

TEST(PairingPage, ShowsTheCharactersAndFightsOfTheSealedCopies) {
  if (chromium().empty()) FAIL() << "no chromium on the search path (scripts/setup-deps)";
  sites::script("plain");
  gamePC m(",\"combat\":true");
  // Two characters, the second not ticked "Include in My Cindermoth".
  ASSERT_TRUE(plat::fs::writeFile(
      m.save, "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"" + std::string(fx::ME) +
                  "\"] = {\n\t\t\t[\"full\"] = \"Ann-Realm\",\n\t\t\t[\"share\"] = {\n"
                  "\t\t\t\t[\"me\"] = true,\n\t\t\t},\n\t\t},\n\t\t[\"Player-1-0002\"] = {\n"
                  "\t\t\t[\"full\"] = \"Bo-Realm\",\n\t\t\t[\"share\"] = {\n"
                  "\t\t\t\t[\"me\"] = false,\n\t\t\t},\n\t\t},\n\t},\n}\n"));
  // Two fights in Elwynn Forest two days back, one in Westfall yesterday.
  m.writeLog("WoWCombatLog-1.txt", cmtest::fightsLog(2));
  std::string westfall = cmtest::oneFight();
  westfall.replace(westfall.find("Elwynn Forest"), 13, "Westfall");
  m.writeLog("WoWCombatLog-2.txt", westfall);

  cmtest::ran sent = m.run({"--now"});
  ASSERT_EQ(sent.status, 0) << sent.out;
  ASSERT_NE(sent.out.find("): 3 fights\n"), std::string::npos) << sent.out;
  // The address the program hands the browser.
  ASSERT_EQ(m.run({"--open"}).status, 0);
  std::string url = readOr(m.t.file("browser"), "");
  ASSERT_FALSE(url.empty());
  url.pop_back();  // the line feed of the stand-in's record
  ASSERT_EQ(url.rfind(sites::base("plain") + "/me/#pair=" + m.code, 0), 0u) << url;

  std::string page = pageAt(m.t, url, 1);
  EXPECT_NE(page.find("data-state=\"ok\""), std::string::npos) << page;
  // The sizes are those of the sealed copies the site holds.
  std::string box = m.siteFile("vault.cmv1"), fights = m.siteFile("combat.cmc1");
  ASSERT_FALSE(box.empty());
  ASSERT_FALSE(fights.empty());
  EXPECT_NE(page.find("The sealed copy (" + std::to_string(box.size()) + " bytes"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("The sealed fight summaries (" + std::to_string(fights.size()) + " bytes"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("with 1 character:"), std::string::npos) << page;
  EXPECT_NE(page.find("<li class=\"char\">Ann-Realm</li>"), std::string::npos) << page;
  EXPECT_EQ(page.find("Bo-Realm"), std::string::npos) << page;
  EXPECT_NE(page.find("hold 3 fights"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>Elwynn Forest</td><td class=\"n\">2</td><td>Ann-Realm</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>Westfall</td><td class=\"n\">1</td><td>Ann-Realm</td>"),
            std::string::npos)
      << page;
  int64_t now = plat::systemClock().nowSec();
  EXPECT_NE(page.find("From " + dayOf(now - 2 * 86400) + " to " + dayOf(now - 86400) + "."),
            std::string::npos)
      << page;

  // The site never saw the code: only the page's files and the two sealed copies went by,
  // each asked for with the vault id and the upload token alone.
  std::string siteLog = readOr(plat::fs::join(sites::hostPath(sites::value("dir")), "plain.log"));
  EXPECT_NE(siteLog.find("GET /api/vault/combat 200 (page)"), std::string::npos) << siteLog;
  EXPECT_EQ(siteLog.find(m.code.substr(5)), std::string::npos);

  struct failing {
    const char* what;
    std::string code;
    const char* says;
  };
  const failing cases[] = {
      {"another key", withOtherKey(m.code), "This pairing code does not open the sealed copy"},
      {"cut short", m.code.substr(0, m.code.size() - 3),
       "that pairing code is not complete: copy it again from My Cindermoth"},
      {"another vault", *cm::newCode(), "The site knows no vault for this pairing code"},
      {"not a code", "hello", "a pairing code starts with cmv1."},
  };
  int run = 2;
  for (const failing& c : cases) {
    std::string other = pageAt(m.t, sites::base("plain") + "/me/#pair=" + c.code, run++);
    EXPECT_NE(other.find("data-state=\"failed\""), std::string::npos) << c.what << "\n" << other;
    EXPECT_NE(other.find(c.says), std::string::npos) << c.what << "\n" << other;
    EXPECT_EQ(other.find("Ann-Realm"), std::string::npos) << c.what;
  }
}

#else

TEST(PairingPage, ShowsTheCharactersAndFightsOfTheSealedCopies) {
  GTEST_SKIP() << "Chromium runs beside the Linux build, whose run of this test covers the page";
}

#endif

}  // namespace

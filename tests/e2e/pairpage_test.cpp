// The local site's pairing page in a real browser: after a send with combat logs on, the
// address the program opens shows, in headless Chromium, the characters of the sealed copy
// and the fights of the sealed summaries, opened in the page with the code's key; other
// codes show why nothing opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "gamepc.h"
#include "main/progress.h"
#include "platform/json.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using cmtest::gamePC;
using cmtest::readOr;
namespace fx = cm::fx;

#ifndef _WIN32

// The first of these programs on the search path, as a full path ("" when none).
std::string onPath(std::initializer_list<const char*> names) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    for (const char* name : names) {
      std::string p = plat::fs::join(path.substr(at, end - at), name);
      if (access(p.c_str(), X_OK) == 0) return p;
    }
    at = end + 1;
  }
  return "";
}

// Chromium from CM_CHROMIUM, else the first "chromium" on the search path.
std::string chromium() {
  if (const char* set = std::getenv("CM_CHROMIUM"); set && *set) return set;
  return onPath({"chromium", "chromium-browser"});
}

// What the page shows once its script has settled, in headless Chromium at this window
// width (tests/e2e/pagecheck.js drives it through its DevTools protocol).
struct shown {
  std::string state, text, html;
  std::vector<std::string> overflowing;
  int64_t width = 0, scrollWidth = 0;
};

// Where the pictures go: CM_PAGE_SHOTS when set (a folder to look at them), else the
// test's own folder.
std::string shotPath(const cmtest::TempDir& t, const std::string& name) {
  const char* dir = std::getenv("CM_PAGE_SHOTS");
  if (dir && *dir) {
    (void)plat::fs::mkdirAll(dir, 0755);
    return plat::fs::join(dir, name);
  }
  return t.file(name);
}

struct look {
  int width = 1000;
  std::string shot;  // file name of a picture to take
  bool full = false;
  bool script = true;
};

shown pageAt(const cmtest::TempDir& t, const std::string& url, int run, const look& how = {}) {
  cmtest::runSpec s;
  s.exe = onPath({"node", "nodejs"});
  std::string profile = t.file("chromium-" + std::to_string(run));
  s.args = {
      CM_PAGECHECK, "--chromium", chromium(), "--url", url, "--width", std::to_string(how.width),
      "--profile",  profile};
  if (!how.shot.empty()) {
    s.args.push_back("--shot");
    s.args.push_back(shotPath(t, how.shot));
    if (how.full) s.args.push_back("--full");
  }
  if (!how.script) s.args.push_back("--no-script");
  s.env = {{"HOME", profile}, {"XDG_CONFIG_HOME", profile}, {"XDG_CACHE_HOME", profile}};
  s.timeoutMs = 90000;
  cmtest::ran r = cmtest::runProgram(s);
  EXPECT_EQ(r.status, 0) << r.err;
  shown out;
  plat::json::Reader j(r.out);
  std::string key;
  if (!j.object()) {
    ADD_FAILURE() << "pagecheck printed no record: " << r.out << r.err;
    return out;
  }
  while (j.member(key)) {
    if (key == "state")
      j.str(out.state);
    else if (key == "text")
      j.str(out.text);
    else if (key == "html")
      j.str(out.html);
    else if (key == "width")
      j.i64(out.width);
    else if (key == "scrollWidth")
      j.i64(out.scrollWidth);
    else if (key == "overflowing" && j.array()) {
      while (j.element()) {
        std::string e;
        j.str(e);
        out.overflowing.push_back(e);
      }
    } else {
      j.skip();
    }
  }
  return out;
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

  shown page = pageAt(m.t, url, 1, {1000, "right-code.png"});
  EXPECT_EQ(page.state, "ok") << page.text;
  EXPECT_EQ(page.text.find("Your pairing code (it starts"), std::string::npos) << page.text;
  // The sizes are those of the sealed copies the site holds, in human units.
  std::string box = m.siteFile("vault.cmv1"), fights = m.siteFile("combat.cmc1");
  ASSERT_FALSE(box.empty());
  ASSERT_FALSE(fights.empty());
  EXPECT_NE(page.text.find("The sealed copy (" + cm::humanBytes(static_cast<int64_t>(box.size())) +
                           ") holds "),
            std::string::npos)
      << page.text;
  EXPECT_NE(page.text.find("The sealed fight summaries (" +
                           cm::humanBytes(static_cast<int64_t>(fights.size())) + ") hold 3 fights"),
            std::string::npos)
      << page.text;
  EXPECT_EQ(page.text.find(" bytes,"), std::string::npos) << page.text;
  int64_t now = plat::systemClock().nowSec();
  // When the copies were made: the site's receipt of the saved file, the store's own time.
  EXPECT_NE(page.text.find("with 1 character; the site received it on " + dayOf(now) + " at "),
            std::string::npos)
      << page.text;
  EXPECT_NE(page.text.find(", made on " + dayOf(now) + " at "), std::string::npos) << page.text;
  EXPECT_NE(page.html.find("<li class=\"char\">Ann-Realm</li>"), std::string::npos) << page.html;
  EXPECT_EQ(page.html.find("Bo-Realm"), std::string::npos);
  EXPECT_NE(page.html.find("<td>Elwynn Forest</td><td class=\"n\">2</td><td>Ann-Realm</td>"),
            std::string::npos)
      << page.html;
  EXPECT_NE(page.html.find("<td>Westfall</td><td class=\"n\">1</td><td>Ann-Realm</td>"),
            std::string::npos)
      << page.html;
  EXPECT_NE(page.text.find("From " + dayOf(now - 2 * 86400) + " to " + dayOf(now - 86400) + "."),
            std::string::npos)
      << page.text;
  // Each fight on a row of its own, the newest (yesterday's, in Westfall) first: date and
  // time, zone, length, outcome, damage done.
  std::regex row(
      "<tr class=\"fight\"><td class=\"when\">(\\d{4}-\\d\\d-\\d\\d) \\d\\d:\\d\\d</td>"
      "<td class=\"zone\">([^<]+)</td><td class=\"len\" data-label=\"Length\">(\\d+ s|\\d+ min "
      "\\d\\d s)</td><td class=\"outcome\">(Won|Died|Won \\(\\d+ kills\\)|Ended without a "
      "kill)</td><td class=\"n done\" data-label=\"Damage done\">([\\d,]+)</td></tr>");
  std::vector<std::smatch> rows;
  for (auto it = std::sregex_iterator(page.html.begin(), page.html.end(), row);
       it != std::sregex_iterator(); ++it)
    rows.push_back(*it);
  ASSERT_EQ(rows.size(), 3u) << page.html;
  EXPECT_EQ(rows[0][1].str(), dayOf(now - 86400));
  EXPECT_EQ(rows[0][2].str(), "Westfall");
  EXPECT_EQ(rows[1][2].str(), "Elwynn Forest");
  EXPECT_EQ(rows[2][1].str(), dayOf(now - 2 * 86400));
  for (const auto& r : rows) EXPECT_EQ(r[4].str(), "Won") << r[0].str();
  (void)pageAt(m.t, url, 2, {1000, "fights.png", true});

  // A phone's width: the same page, nothing sticking out sideways.
  shown phone = pageAt(m.t, url, 3, {390, "phone.png", true});
  EXPECT_EQ(phone.state, "ok") << phone.text;
  EXPECT_EQ(phone.width, 390);
  EXPECT_LE(phone.scrollWidth, phone.width);
  EXPECT_TRUE(phone.overflowing.empty()) << phone.overflowing.front();
  EXPECT_NE(phone.text.find("Westfall"), std::string::npos);

  // The address without the slash after /me, and a code pasted with blanks and a line
  // break around and inside it, open the same vault.
  const std::string base = sites::base("plain");
  std::string spaced = "%20" + m.code.substr(0, 40) + "%0A" + m.code.substr(40) + "%20%09";
  for (const std::string& u : {base + "/me#pair=" + m.code, base + "/me/#pair=" + spaced}) {
    shown same = pageAt(m.t, u, 4, {});
    EXPECT_EQ(same.state, "ok") << u << "\n" << same.text;
    EXPECT_NE(same.html.find("Ann-Realm"), std::string::npos) << u;
  }

  // JavaScript off: a notice says why nothing opens, instead of "Opening your vault…".
  shown off = pageAt(m.t, url, 5, {1000, "", false, false});
  EXPECT_NE(off.text.find("turn JavaScript on for this site"), std::string::npos) << off.text;
  EXPECT_EQ(off.text.find("Opening your vault"), std::string::npos) << off.text;
  EXPECT_EQ(off.text.find("Ann-Realm"), std::string::npos);

  // The site never saw the code: only the page's files and the two sealed copies went by,
  // each asked for with the vault id and the upload token alone.
  std::string siteLog = readOr(plat::fs::join(sites::hostPath(sites::value("dir")), "plain.log"));
  EXPECT_NE(siteLog.find("GET /api/vault/combat 200 (page)"), std::string::npos) << siteLog;
  EXPECT_EQ(siteLog.find(m.code.substr(5)), std::string::npos);

  struct failing {
    const char* what;
    std::string code;
    const char* says;
    const char* shot;
  };
  std::string bad = m.code;
  bad[30] = '*';
  const failing cases[] = {
      {"another key", withOtherKey(m.code), "This pairing code does not open the sealed copy",
       "wrong-code.png"},
      {"cut short", m.code.substr(0, m.code.size() - 3),
       "that pairing code is not complete: a part of it is missing", ""},
      {"too long", m.code + "abc", "that pairing code is too long (3 characters more", ""},
      {"a character no code has", bad, "that pairing code holds \"*\", which is never in a code",
       ""},
      {"another vault", *cm::newCode(), "The site knows no vault for this pairing code", ""},
      {"not a code", "hello", "a pairing code starts with cmv1.", ""},
  };
  int run = 6;
  for (const failing& c : cases) {
    shown other = pageAt(m.t, base + "/me/#pair=" + c.code, run++, {1000, c.shot});
    EXPECT_EQ(other.state, "failed") << c.what << "\n" << other.text;
    EXPECT_NE(other.text.find(c.says), std::string::npos) << c.what << "\n" << other.text;
    EXPECT_EQ(other.text.find("Ann-Realm"), std::string::npos) << c.what;
    // No advice that leads back here; a box to paste another code instead.
    EXPECT_EQ(other.text.find("again with \"cindermoth-sync --open\""), std::string::npos)
        << c.what << "\n"
        << other.text;
    EXPECT_EQ(other.text.find("copy it again from My Cindermoth"), std::string::npos) << c.what;
    EXPECT_NE(other.text.find("Your pairing code (it starts with cmv1.)"), std::string::npos)
        << c.what << "\n"
        << other.text;
  }
}

#else

TEST(PairingPage, ShowsTheCharactersAndFightsOfTheSealedCopies) {
  GTEST_SKIP() << "Chromium runs beside the Linux build, whose run of this test covers the page";
}

#endif

}  // namespace

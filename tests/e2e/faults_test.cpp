// Faults of the site and of the network, met by `--now` as a user would meet them: the
// message shown, the program folder left as it was, and the next send offering the same
// saved copy again.
#include <gtest/gtest.h>

#include "gamepc.h"
#include "paired.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "program.h"
#include "sites.h"

namespace {

using cmtest::paired;

std::string lastLine(const std::string& out) {
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

// Sends again against a site that takes everything: the same copy arrives.
void sendsTheSameAgain(paired& p) {
  sites::script("plain");
  p.server = sites::base("plain");
  p.settings();
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(p.received(), cmtest::kAlphaOnly);
  EXPECT_NE(p.log().find("  sent a sealed copy "), std::string::npos) << p.log();
}

// n headers "X-Part-<i>" of size bytes each, as members of a JSON object.
std::string manyHeaders(int n, size_t size) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += plat::format("%s\"X-Part-%d\":\"%s\"", i ? "," : "", i, std::string(size, 'h').c_str());
  return out;
}

struct siteFault {
  const char* name;
  std::string site;     // the site the settings name
  std::string replies;  // what the plain site is told to answer
  std::string said;     // what follows "Not sent: " (a prefix when prefixOnly)
  bool prefixOnly;
};

TEST(SiteFaults, MessageNothingStoredAndTheSameCopyNextTime) {
  const std::string unreachable = "could not reach the site: ";
  const siteFault faults[] = {
      {"no listener", "closed", "[]", unreachable, true},
      {"closed before any reply", "plain", R"([{"path":"/api/vault","close":"before"}])",
       unreachable, true},
      {"closed in the middle of a refusal", "plain",
       R"([{"path":"/api/vault","status":503,"close":"middle","body":")" + std::string(400, 'o') +
           R"("}])",
       unreachable, true},
      {"certificate of nobody we trust", "untrusted", "[]", unreachable, true},
      {"certificate for another name", "wrongname", "[]", unreachable, true},
      {"5xx with a JSON error", "plain",
       R"([{"path":"/api/vault","status":503,"body":"{\"Error\":\"down for maintenance\"}"}])",
       "the site said: down for maintenance", false},
      {"5xx with an empty JSON error", "plain",
       R"([{"path":"/api/vault","status":502,"body":"{\"error\":\"\"}"}])",
       "the site said: 502 Bad Gateway", false},
      {"5xx without JSON", "plain",
       R"([{"path":"/api/vault","status":500,"body":"<h1>Internal</h1>"}])",
       "the site said: 500 Internal Server Error", false},
      {"5xx whose JSON runs past what is read", "plain",
       R"([{"path":"/api/vault","status":504,"body":"{\"error\":\"cut\",\"pad\":\")" +
           std::string(3000, 'p') + R"(\"}"}])",
       "the site said: 504 Gateway Timeout", false},
      {"5xx with a 100 MB body", "plain",
       R"([{"path":"/api/vault","status":500,"bodyBytes":104857600}])",
       "the site said: 500 Internal Server Error", false},
      {"a header line of 1 MiB", "plain",
       R"([{"path":"/api/vault","status":200,"headers":{"X-Pad":")" + std::string(1 << 20, 'h') +
           R"("}}])",
       unreachable + "the site's reply was too large", false},
      {"a status line of 200 KB", "plain",
       R"([{"path":"/api/vault","status":200,"phrase":")" + std::string(200000, 'p') + R"("}])",
       unreachable + "the site's reply was too large", false},
      {"1 MiB of headers", "plain",
       R"([{"path":"/api/vault","status":200,"headers":{)" + manyHeaders(256, 4096) + "}}]",
       unreachable + "the site's reply was too large", false},
  };
  for (const siteFault& f : faults) {
    SCOPED_TRACE(f.name);
    // Wine's WinHTTP passes over a header line it cannot hold, where Windows' fails.
    if (std::string(f.name) == "a header line of 1 MiB" && cmtest::underWine()) continue;
    // It also keeps only the start of a long status line and drops the rest.
    if (std::string(f.name) == "a status line of 200 KB" && cmtest::underWine()) continue;
    paired p;
    sites::script("plain", f.replies);
    p.server = sites::base(f.site);
    p.settings();
    auto before = p.state();
    cmtest::ran r = p.now();
    EXPECT_EQ(r.status, 1);
    std::string line = lastLine(r.out);
    if (f.prefixOnly) {
      EXPECT_EQ(line.rfind("Not sent: " + f.said, 0), 0u) << r.out;
      EXPECT_GT(line.size(), f.said.size() + 10) << "the client's own text is missing: " << r.out;
    } else {
      EXPECT_EQ(line, "Not sent: " + f.said) << r.out;
    }
    EXPECT_EQ(p.state(), before);
    EXPECT_EQ(p.received(), "<missing>");
    EXPECT_EQ(p.log().find("sent a sealed copy"), std::string::npos);
    sendsTheSameAgain(p);
  }
}

// The site took each request and answered 2xx, but the reply's body ends before its
// declared length, its chunks break off, or the connection closes half way: each request
// counts as taken, so the next send posts none of the same counts again.
TEST(SiteFaults, TakenRequestsWhoseRepliesAreCutShortAreNotSentAgain) {
  const std::string kills = "\t\t\t[\"kc\"] = {\n\t\t\t\t[1234] = 3,\n\t\t\t},\n";
  for (const char* cut : {R"("cut":"length")", R"("cut":"chunks")", R"("close":"middle")"}) {
    SCOPED_TRACE(cut);
    cmtest::gamePC m(",\"combat\":true,\"creatures\":true", kills);
    m.writeLog("WoWCombatLog-091525_210000.txt", cmtest::oneFight());
    std::string replies;
    for (const char* path : {"/api/drops", "/api/vault", "/api/vault/combat", "/api/creatures"})
      replies += plat::format(R"(%s{"path":"%s","status":200,%s,"body":"{\"id\":\"b1\"}"})",
                              replies.empty() ? "" : ",", path, cut);
    sites::script("plain", "[" + replies + "]");
    size_t before = m.requestCount();
    cmtest::ran r = m.run({"--now"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("could not reach the site"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  shared drop counts from 1 character(s): 1 kinds of creature"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  sent a sealed copy (0 KB) of "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  sent sealed fight summaries "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  shared creature data from 1 fight(s): "), std::string::npos) << r.out;
    EXPECT_EQ(m.requests(before).size(), 4u);

    // The next send finds nothing new to share; only the saved copy goes again.
    sites::script("plain");
    before = m.requestCount();
    cmtest::ran again = m.run({"--now"});
    EXPECT_EQ(again.status, 0) << again.out;
    std::vector<std::string> lines = m.requests(before);
    ASSERT_EQ(lines.size(), 1u) << again.out;
    EXPECT_NE(lines[0].find("\"path\":\"/api/vault\""), std::string::npos) << lines[0];
  }
}

// A site address far longer than any web address (200 KB in the settings): refused in
// words before anything is sent, and the browser is not asked to open it.
TEST(SiteFaults, HugeSiteAddressIsNotAWebAddress) {
  paired p;
  sites::script("plain");
  p.server = sites::base("plain") + "/" + std::string(200000, 'a');
  p.settings();
  auto before = p.state();
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 1);
  std::string line = lastLine(r.out);
  EXPECT_EQ(line.rfind("Not sent: refusing to send to " + sites::base("plain") + "/aaa", 0), 0u)
      << line.substr(0, 400);
  EXPECT_NE(line.find("...: that is not a web address (over 8192 bytes long)"), std::string::npos)
      << line.substr(0, 400);
  EXPECT_LT(line.size(), 400u);
  EXPECT_EQ(p.state(), before);
  cmtest::ran open = p.run({"--open"});
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(lastLine(open.out),
            "Could not open the browser: refused address: that is not a web address (over 8192 "
            "bytes long)");
  EXPECT_EQ(sites::statNumber(sites::stats("plain"), "requests"), 0);
}

TEST(SiteFaults, HugeReplyIsNotTakenIn) {
  // A site that accepts with a 100 MB body: the send counts as made, only the first
  // bytes of the reply are read and the program's memory stays where a plain send has it.
  paired p;
  sites::script("plain");
  cmtest::ran plain = p.now();
  ASSERT_EQ(plain.status, 0) << plain.out;
  sites::script("plain", R"([{"path":"/api/vault","status":200,"bodyBytes":104857600}])");
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  sent a sealed copy (0 KB) of "), std::string::npos) << r.out;
  sites::control("plain", "/_stats", "{}");  // lets the site notice the closed connection
  long long written = sites::statNumber(sites::stats("plain"), "written");
  EXPECT_LT(written, 40LL << 20) << "the program read on past the bound";
  if (r.peakKb > 0 && plain.peakKb > 0) {
    EXPECT_LT(r.peakKb, plain.peakKb + 32 * 1024) << "peak memory in KiB";
  }
}

TEST(SiteFaults, RedirectIsNotFollowed) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    paired p;
    sites::script("other");
    sites::script("plain",
                  plat::format(R"([{"path":"/api/vault","status":%d,"headers":{"Location":"%s"}}])",
                               status, (sites::base("other") + "/api/vault").c_str()));
    auto before = p.state();
    cmtest::ran r = p.now();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.out), plat::format("Not sent: the site said: %d %s", status,
                                            plat::http::reasonPhrase(status)))
        << r.out;
    EXPECT_EQ(p.state(), before);
    // The other host never saw a request, so it never saw the token.
    EXPECT_EQ(sites::statNumber(sites::stats("other"), "requests"), 0);
    sendsTheSameAgain(p);
  }
}

}  // namespace

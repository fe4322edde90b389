// Which addresses count as web addresses: https:// anywhere, http:// only to this computer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/url.h"

namespace {

// Runs fixed tables of addresses through the URL checks and compares each verdict with the
// expected one. The first two tests cover plain acceptance and refusal, the third parses the same
// text under browser and network rules and compares the results, and the last asks about bare
// hosts. The tests share no state, so a new address needs only a new row in the fitting table.
TEST(WebAddress, Accepted) {
  // Scheme and host match in either case, the whole 127.x.x.x range counts as this computer, and a
  // query or fragment may follow the host with no slash between.
  const std::vector<std::string> ok = {
      "https://cindermoth.example/my?code=cmv1.abc#k",
      "HTTPS://Example.ORG",
      "https://example.org:8443/x",
      "https://user@example.org/",
      "https://[2001:db8::1]/x",
      "http://localhost/pair",
      "http://LOCALHOST:8080",
      "http://127.0.0.1:41234/api",
      "http://127.255.3.4/",
      "http://[::1]:9000/x",
      "http://localhost?x=1",
      "http://127.0.0.1#frag",
  };
  for (const std::string& u : ok) {
    // The error text is read only when the check failed; isWebAddress must reach the same verdict
    // without giving a reason.
    plat::Status s = plat::url::checkWebAddress(u);
    EXPECT_TRUE(s) << u << ": " << (s ? "" : s.error());
    EXPECT_TRUE(plat::url::isWebAddress(u)) << u;
  }
}

TEST(WebAddress, Refused) {
  const std::vector<std::string> refused = {
      "",
      "example.org",
      "file:///etc/passwd",
      "file://C:/Windows/System32/calc.exe",
      "C:\\Windows\\System32\\calc.exe",
      "/usr/bin/xterm",
      "javascript:alert(1)",
      "ms-settings:",
      "ftp://example.org/",
      "httpx://example.org",
      "https:/example.org",
      "https://",
      "https:///path",
      "https://:443/",
      "http://example.org/",
      "http://128.0.0.1/",
      "http://127.0.0.1.example.org/",
      "http://127.0.0/",
      "http://127.0.0.256/",
      "http://127.0.0.1.5/",
      "http://0127.0.0.1/",
      "http://[::2]/",
      "http://[::1/",
      "http://[::1]x/",
      "http://localhost.example.org/",
      "http://localhost@evil.example/",
      "http://evil.example@localhost/",
      "http://localhost:80x/",
      "http://localhost\\@evil.example/",
      "https://example.org/a b",
      "https://example.org/\n",
      "https://example.org/\x7f",
      " https://example.org/",
      "https://example.org/" + std::string(50 << 20, 'a'),
      "https://" + std::string(8192, 'a') + ".example.org/",
  };
  for (const std::string& u : refused) {
    plat::Status s = plat::url::checkWebAddress(u);
    // Stops the test at the first accepted address, since the checks below need an error text to
    // read.
    ASSERT_FALSE(s) << "accepted: " << u;
    EXPECT_EQ(s.error().rfind("refused address: ", 0), 0u) << s.error();
    // The refusal never repeats the address: it may carry a pairing code.
    if (u.size() > 8) {
      EXPECT_EQ(s.error().find(u), std::string::npos) << s.error();
    }
  }
}

// One parser reads addresses for the browser and for the network: the same host, port and
// loopback either way; what differs is a user part, backslashes and bytes beyond ASCII.
TEST(WebAddress, OneParserForTheBrowserAndTheNetwork) {
  using plat::url::fault;
  using plat::url::use;
  struct Case {
    std::string url;
    fault browser, network;
  } cases[] = {
      {"https://example.org:8443/x?y#z", fault::none, fault::none},
      {"http://[::1]:9000/x", fault::none, fault::none},
      {"https://user@example.org/", fault::none, fault::userPart},
      {"https://user:pw@example.org/", fault::none, fault::userPart},
      {"http://user@localhost/", fault::notWeb, fault::userPart},
      {"https://example.org/a\\b", fault::badChar, fault::none},
      {"https://example.org/caf\xc3\xa9", fault::none, fault::badChar},
      {"https://ex%41mple.org/", fault::badHost, fault::badHost},
      {"https://user@ex!ample.org/", fault::badHost, fault::userPart},
      {"https://[zz::1]/", fault::badHost, fault::badHost},
      {"https://[]/", fault::noHost, fault::noHost},
      {"https://example.org:0/", fault::badPort, fault::badPort},
      {"https://example.org:65536/", fault::badPort, fault::badPort},
      {"https://example.org:123456/", fault::badPort, fault::badPort},
      {"https://example.org:/", fault::badPort, fault::badPort},
      {"https://[::1]:/", fault::badPort, fault::badPort},
      {"http://128.0.0.1/", fault::notWeb, fault::notWeb},
      {"mailto:a@example.org", fault::notWeb, fault::notWeb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const plat::url::parts b = plat::url::parse(c.url, use::browser);
    const plat::url::parts n = plat::url::parse(c.url, use::network);
    EXPECT_EQ(b.why, c.browser);
    EXPECT_EQ(n.why, c.network);
    EXPECT_EQ(plat::url::isWebAddress(c.url), c.browser == fault::none);
    // Parts are compared only where both uses accept the address, which holds for the first two
    // rows.
    if (b.why == fault::none && n.why == fault::none) {
      EXPECT_EQ(b.host, n.host);
      EXPECT_EQ(b.port, n.port);
      EXPECT_EQ(b.tail, n.tail);
      EXPECT_EQ(b.loopback, n.loopback);
    }
  }
  // The host comes back without its brackets or user part and with its letter case kept; the tail
  // starts at the question mark because there is no path.
  const plat::url::parts p = plat::url::parse("https://who@[2001:DB8::1]:444?q#f", use::browser);
  EXPECT_EQ(p.host, "2001:DB8::1");
  EXPECT_TRUE(p.bracketed);
  EXPECT_EQ(p.port, 444);
  EXPECT_EQ(p.tail, "?q#f");
  EXPECT_FALSE(p.loopback);
}

TEST(WebAddress, LoopbackHosts) {
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"localhost", true},   {"LocalHost", true},       {"127.0.0.1", true},
      {"127.1.2.3", true},   {"127.255.255.255", true}, {"[::1]", true},
      {"::1", false},        {"126.0.0.1", false},      {"localhost.", false},
      {"127.0.0.1a", false}, {"1.127.0.0", false},      {"", false},
      {"127.00.0.1", true},  {"127.0000.0.1", false},   {"127..0.1", false},
  };
  for (const auto& [host, loop] : hosts) EXPECT_EQ(plat::url::isLoopbackHost(host), loop) << host;
}

}  // namespace

// The HTTP client against the local sites: replies, bounded reading, time limits,
// faults of the connection, redirects, certificates and the address rules.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http.h"
#include "sites.h"

namespace {

using plat::http::Reply;
using plat::http::Request;

// A request that is valid as it stands, so a test changes only the part it is about. The CA file
// is set for plain HTTP addresses too, and the ten seconds keep a stuck exchange from holding up
// the run.
Request post(const std::string& url, std::string body = "{}") {
  Request r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}, {"User-Agent", "CindermothSync/1.6.2"}};
  r.body = std::move(body);
  r.timeoutMs = 10000;
  r.caFile = sites::caFile();
  return r;
}

// The steady clock is not moved by changes to the system time, so the time bounds below hold.
double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(HttpAddress, AcceptedAddresses) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* target;
    bool loopback;
  } cases[] = {
      {"https://cindermoth.app", "cindermoth.app", 443, "/", false},
      {"https://cindermoth.app/", "cindermoth.app", 443, "/", false},
      {"HTTPS://Sync.Example:8443/api/vault?x=1#part", "Sync.Example", 8443, "/api/vault?x=1",
       false},
      {"https://example.com?q", "example.com", 443, "/?q", false},
      {"http://localhost:8080/api", "localhost", 8080, "/api", true},
      {"http://127.0.0.1", "127.0.0.1", 80, "/", true},
      {"http://127.254.3.9:1/x", "127.254.3.9", 1, "/x", true},
      {"http://[::1]:65535/", "::1", 65535, "/", true},
      {"https://[2001:db8::5]/", "2001:db8::5", 443, "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = plat::http::parseUrl(c.url);
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_TRUE(plat::http::checkUrl(c.url).ok());
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->loopback, c.loopback);
  }
}

TEST(HttpAddress, RefusedAddresses) {
  // This reason is also expected for an empty address and for one without a scheme, not only for
  // plain HTTP to another computer.
  const std::string onlyHttps =
      ": only https:// addresses (or http:// on this computer) are allowed";
  struct Case {
    std::string url;
    std::string why;
  } cases[] = {
      {"http://example.com", onlyHttps},
      {"http://cindermoth.app/api/vault", onlyHttps},
      {"http://128.0.0.1/", onlyHttps},
      {"http://10.0.0.1/", onlyHttps},
      {"http://localhost.example.com/", onlyHttps},
      {"http://127.0.0.1.example.com/", onlyHttps},
      {"http://0127.0.0.1/", onlyHttps},
      {"http://127.0.0.256/", onlyHttps},
      {"http://[::2]/", onlyHttps},
      {"ftp://127.0.0.1/", onlyHttps},
      {"file:///etc/passwd", onlyHttps},
      {"cindermoth.app", onlyHttps},
      {"", onlyHttps},
      {"https://", "(no host)"},
      {"https:///api/vault", "(no host)"},
      {"https://:443/", "(no host)"},
      {"https://cinder moth.app", "(a space or a control character)"},
      {"https://cindermoth.app/\r\nX-Evil: 1", "(a space or a control character)"},
      {std::string("https://cindermoth.app/\0", 24), "(a space or a control character)"},
      {"https://cindermoth.app:0/", "(a bad port)"},
      {"https://cindermoth.app:65536/", "(a bad port)"},
      {"https://cindermoth.app:/", "(a bad port)"},
      {"https://cindermoth.app:4x3/", "(a bad port)"},
      {"http://127.0.0.1@example.com/", "(a user name in the address)"},
      {"https://user:pw@cindermoth.app/", "(a user name in the address)"},
      {"https://[::1/", "(a bad host name)"},
      {"https://cinder%6Doth.app/", "(a bad host name)"},
      {"https://evil.example\\.cindermoth.app/", "(a bad host name)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto s = plat::http::checkUrl(c.url);
    ASSERT_FALSE(s.ok());
    // The fixed start is checked apart from the reason, which may stand anywhere after it.
    EXPECT_EQ(s.error().rfind("refusing to send to ", 0), 0u) << s.error();
    EXPECT_NE(s.error().find(c.why), std::string::npos) << s.error();
    // Control characters never reach the message.
    for (char ch : s.error()) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << s.error();
  }
}

TEST(HttpStatusText, PhraseOrStandardPhrase) {
  // An empty or blank phrase gives way to the standard one, and a phrase with other words is kept.
  // Control characters do not reach the text, and a code with no known phrase, such as 799, stands
  // alone without a trailing space.
  EXPECT_EQ(plat::http::statusText(503, ""), "503 Service Unavailable");
  EXPECT_EQ(plat::http::statusText(503, "Busy Right Now"), "503 Busy Right Now");
  EXPECT_EQ(plat::http::statusText(404, "  "), "404 Not Found");
  EXPECT_EQ(plat::http::statusText(302, "Fo\x01und\x7f"), "302 Found");
  EXPECT_EQ(plat::http::statusText(799, ""), "799");
  EXPECT_STREQ(plat::http::reasonPhrase(200), "OK");
  EXPECT_STREQ(plat::http::reasonPhrase(429), "Too Many Requests");
  EXPECT_STREQ(plat::http::reasonPhrase(42), "");
}

// Requests that must be refused before a byte leaves, aimed at a live site so that a
// request slipping through would show up there.
TEST(HttpRequest, RefusedBeforeAnythingIsSent) {
  sites::script("plain");
  std::string port = sites::value("plain");
  std::vector<Request> bad;
  // Apart from its one bad part, each request here is aimed at the running site, so the count at
  // the end can tell a refusal from a request that went out.
  bad.push_back(post("ftp://127.0.0.1:" + port + "/api/drops"));
  bad.push_back(post("http://127.0.0.1:" + port + "@127.0.0.1:" + port + "/api/drops"));
  bad.push_back(post("http://127.0.0.1:" + port + "/api/drops\r\nX-Evil: 1"));
  Request header = post("http://127.0.0.1:" + port + "/api/drops");
  // The line break in the value would end this header and begin a second one on the wire.
  header.headers.push_back({"X-Note", "a\r\nAuthorization: Bearer 1"});
  bad.push_back(header);
  Request method = post("http://127.0.0.1:" + port + "/api/drops");
  method.method = "GET";
  bad.push_back(method);
  // Far longer than any web address: said in words, not in the client's.
  bad.push_back(post("http://127.0.0.1:" + port + "/" + std::string(50 << 20, 'a')));
  // The 8192 letters come on top of the host and path, so this address is just past the length
  // tested below, while the one before it has over 52 million characters.
  bad.push_back(post("http://127.0.0.1:" + port + "/" + std::string(8192, 'a')));
  for (const auto& r : bad) {
    // Only the start of the address is shown, or a failure would print all 50 MiB of it.
    SCOPED_TRACE(r.url.substr(0, 200));
    auto reply = plat::http::request(r);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().rfind("refusing to send", 0), 0u) << reply.error();
    // Only the two overlong addresses come in here; the others are refused with reasons of their
    // own.
    if (r.url.size() > 8192) {
      EXPECT_NE(reply.error().find(": that is not a web address"), std::string::npos)
          << reply.error();
    }
  }
  EXPECT_EQ(sites::statNumber(sites::stats("plain"), "requests"), 0);
}

// The same exchanges over plain loopback HTTP and over HTTPS with the test CA.
class HttpExchange : public ::testing::TestWithParam<const char*> {
 protected:
  // The parameter is the site's name, and url() builds on it, so a test body need not know whether
  // it runs over HTTP or HTTPS.
  std::string site() const { return GetParam(); }
  std::string url(const std::string& path) const { return sites::base(site()) + path; }
};

TEST_P(HttpExchange, AcceptedReplyAndWhatTheSiteReceived) {
  // Starts the site's count again, which the check for exactly one request relies on.
  sites::script(site());
  // A real site request: a JSON body the site parses, headers it checks.
  std::string body = "{\"format\":1,\"note\":\"" + std::string(3000, 'n') + "\"}";
  auto reply = plat::http::request(post(url("/api/creatures"), body));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->statusText, "200 OK");
  EXPECT_EQ(reply->body.rfind("{\"id\":\"b", 0), 0u) << reply->body;

  std::string s = sites::stats(site());
  EXPECT_EQ(sites::statNumber(s, "requests"), 1);
  // The body is 3022 bytes: 20 before the run of letters, 3000 letters and 2 after. Both the bytes
  // that arrived and the declared length must match it.
  EXPECT_EQ(sites::statNumber(s, "size"), static_cast<long long>(body.size()));
  EXPECT_NE(s.find("\"content-length\":\"" + std::to_string(body.size()) + "\""), std::string::npos)
      << s;
  EXPECT_NE(s.find("\"user-agent\":\"CindermothSync/1.6.2\""), std::string::npos) << s;
  // curl may add "Expect: 100-continue" to larger bodies and then wait for the server's go-ahead
  // before sending them. No such header may arrive here.
  EXPECT_EQ(s.find("\"expect\""), std::string::npos) << s;
}

TEST_P(HttpExchange, PutSendsTheWholeBody) {
  sites::script(site());
  Request r = post(url("/api/vault"));
  r.method = "PUT";
  r.headers = {{"Content-Type", "application/octet-stream"},
               {"User-Agent", "CindermothSync/1.6.2"},
               {"X-Vault-Id", std::string(32, 'a')}};
  // Bytes of value 1 are not text, so the body must travel as it is, by its length.
  r.body = std::string(200000, '\x01');
  auto reply = plat::http::request(r);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The site does not know this vault; its JSON refusal comes back as the reply.
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(reply->statusText, "403 Forbidden");
  EXPECT_EQ(reply->body, "{\"error\":\"unknown vault\"}");
  std::string s = sites::stats(site());
  EXPECT_EQ(sites::statNumber(s, "size"), 200000);
  EXPECT_NE(s.find("\"method\":\"PUT\""), std::string::npos) << s;
}

TEST_P(HttpExchange, StatusAndPhraseOfTheReply) {
  // The 503 appears with and without a phrase of its own to show that the site's words win over
  // the standard ones. The 204 has no body at all, and the client must not wait for one.
  struct Case {
    std::string reply;
    int status;
    std::string text;
    std::string body;
  } cases[] = {
      {R"({"status":503,"body":""})", 503, "503 Service Unavailable", ""},
      {R"({"status":503,"phrase":"Busy Right Now","body":"x"})", 503, "503 Busy Right Now", "x"},
      {R"({"status":500,"body":"{\"error\":\"disk full\"}"})", 500, "500 Internal Server Error",
       "{\"error\":\"disk full\"}"},
      {R"({"status":204})", 204, "204 No Content", ""},
      {R"({"status":409,"body":"{}"})", 409, "409 Conflict", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    sites::script(site(), "[" + c.reply + "]");
    auto reply = plat::http::request(post(url("/api/drops")));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->statusText, c.text);
    EXPECT_EQ(reply->body, c.body);
  }
}

TEST_P(HttpExchange, AtMost2048BytesOfTheReplyAreKept) {
  std::string big;
  // The letters repeat every 26 bytes, so a piece taken from the wrong place would differ from the
  // expected start and not just have the right length.
  for (int i = 0; i < 5000; ++i) big += static_cast<char>('a' + i % 26);
  struct Case {
    std::string body;
    std::string kept;
  } cases[] = {
      {big.substr(0, 2047), big.substr(0, 2047)},
      {big.substr(0, 2048), big.substr(0, 2048)},
      {big.substr(0, 2049), big.substr(0, 2048)},
      {big, big.substr(0, 2048)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.size());
    sites::script(site(), "[{\"status\":200,\"body\":\"" + c.body + "\"}]");
    auto reply = plat::http::request(post(url("/api/drops")));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.kept);
  }
}

TEST_P(HttpExchange, HugeReplyIsCutOff) {
  // This is 100 MiB, far more than the 2048 bytes that are kept.
  sites::script(site(), R"([{"status":500,"bodyBytes":104857600}])");
  auto t0 = std::chrono::steady_clock::now();
  auto reply = plat::http::request(post(url("/api/drops")));
  double took = secondsSince(t0);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, std::string(2048, 'x'));
  // The time bound fails a client that keeps the right 2048 bytes but goes on reading for long.
  EXPECT_LT(took, 5.0);
  // The client stopped reading: the site could hand over only what the connection's
  // buffers hold, far from the 100 MB.
  sites::control(site(), "/_stats", "{}");  // lets the site notice the closed connection
  long long written = sites::statNumber(sites::stats(site()), "written");
  // Guards the next check: a count of zero would pass it without showing that the site had sent
  // anything.
  EXPECT_GT(written, 0);
  // The bound is 41,943,040 bytes, well under half of the 104,857,600 offered, which leaves room
  // for large system buffers.
  EXPECT_LT(written, 40LL << 20);
}

TEST_P(HttpExchange, TimeLimitCoversTheWholeExchange) {
  const char* scripts[] = {
      // No answer in time.
      R"([{"delayMs":3000,"status":200,"body":"late"}])",
      // Headers at once, the body stalls half way (a refusal: a 2xx would count as taken).
      R"([{"status":503,"stallMs":3000,"body":"0123456789abcdef"}])",
      // Every byte in time for a per-read limit, the whole far too late (the status line
      // itself takes 0.7 s).
      R"([{"status":200,"dripMs":40,"body":"0123456789abcdef0123456789abcdef"}])",
  };
  for (const char* s : scripts) {
    SCOPED_TRACE(s);
    sites::script(site(), s);
    Request r = post(url("/api/drops"));
    r.timeoutMs = 400;
    auto t0 = std::chrono::steady_clock::now();
    auto reply = plat::http::request(r);
    double took = secondsSince(t0);
    EXPECT_FALSE(reply.ok()) << reply->statusText;
    EXPECT_LT(took, 2.5);
    EXPECT_GE(took, 0.35);
  }
}

TEST_P(HttpExchange, ConnectionClosedWithoutAWholeReply) {
  const char* scripts[] = {
      R"([{"close":"before"}])",
      R"([{"close":"middle","status":500,"body":"0123456789abcdefghijklmnopqrstuvwxyz"}])",
      R"([{"cut":"length","status":503,"body":"{\"error\":\"busy\"}"}])",
      R"([{"cut":"chunks","status":409,"body":"{\"error\":\"again\"}"}])",
  };
  for (const char* s : scripts) {
    SCOPED_TRACE(s);
    // Wine's WinHTTP reads a chunk size that is not a number as the end of the body.
    if (std::string(s).find("chunks") != std::string::npos && cmtest::underWine()) continue;
    sites::script(site(), s);
    auto reply = plat::http::request(post(url("/api/drops")));
    ASSERT_FALSE(reply.ok()) << reply->statusText << " " << reply->body;
    EXPECT_FALSE(reply.error().empty());
  }
}

// Once the head of a 2xx reply is in, the site has taken the request: a body that ends
// before its declared length, broken chunks, a connection closed half way or a body that
// stalls past the time limit give the reply, with what came of its body.
TEST_P(HttpExchange, A2xxWhoseBodyIsCutShortIsTaken) {
  const std::string body = "{\"id\":\"b7\",\"left_out\":0}";
  const std::string inScript = R"({\"id\":\"b7\",\"left_out\":0})";
  struct Case {
    std::string reply;
    int status;
    std::string kept;  // what the reply keeps of the body
    int64_t timeoutMs;
  } cases[] = {
      {R"({"cut":"length","status":200,"body":")" + inScript + R"("})", 200, body, 10000},
      {R"({"cut":"chunks","status":201,"phrase":"Created","body":")" + inScript + R"("})", 201,
       body, 10000},
      {R"({"close":"middle","status":200,"body":")" + inScript + R"("})", 200,
       body.substr(0, body.size() / 2), 10000},
      {R"({"stallMs":3000,"status":202,"body":")" + inScript + R"("})", 202,
       body.substr(0, body.size() / 2), 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    sites::script(site(), "[" + c.reply + "]");
    Request r = post(url("/api/creatures"));
    r.timeoutMs = c.timeoutMs;
    auto t0 = std::chrono::steady_clock::now();
    auto reply = plat::http::request(r);
    EXPECT_LT(secondsSince(t0), 2.5);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->statusText,
              plat::format("%d %s", c.status, plat::http::reasonPhrase(c.status)));
    if (!cmtest::underWine()) {
      EXPECT_EQ(reply->body, c.kept);
    } else if (c.reply.find("chunks") == std::string::npos) {
      // Wine's WinHTTP hands a body over only once it has the whole of what it asked for
      // (else nothing), and reads on past a chunk size that is not a number.
      EXPECT_EQ(c.kept.rfind(reply->body, 0), 0u) << reply->body;
    }
  }
}

// A status line longer than the client takes (200 KB) is said in the same words as a
// header line that is too long.
TEST_P(HttpExchange, HugeStatusLineIsTooLarge) {
  // Wine's WinHTTP keeps only the start of a long reply line and drops the rest, so the
  // line stays within its bound (Windows counts the status line among the headers).
  if (cmtest::underWine()) GTEST_SKIP() << "Wine cuts long reply lines";
  sites::script(site(), R"([{"status":200,"phrase":")" + std::string(200000, 'p') + R"("}])");
  auto reply = plat::http::request(post(url("/api/drops")));
  ASSERT_FALSE(reply.ok()) << reply->statusText.substr(0, 100);
  EXPECT_EQ(reply.error().rfind("the site's reply was too large", 0), 0u) << reply.error();
}

TEST_P(HttpExchange, RedirectIsReturnedNotFollowed) {
  // Scripted once, before the loop, so the final count covers all five statuses.
  sites::script("other");
  // 307 and 308 tell a client to repeat the method and body at the new address, so following them
  // would hand the posted data to another site.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    std::string target = sites::base("other") + "/api/drops";
    sites::script(site(), plat::format(R"([{"status":%d,"headers":{"Location":"%s"}}])", status,
                                       target.c_str()));
    auto reply = plat::http::request(post(url("/api/drops")));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->statusText, plat::format("%d %s", status, plat::http::reasonPhrase(status)));
  }
  EXPECT_EQ(sites::statNumber(sites::stats("other"), "requests"), 0);
}

// A header line longer than the client takes (1 MiB, one line or the whole block): the
// failure says so in words.
TEST_P(HttpExchange, HugeHeaderIsTooLarge) {
  // The value alone is 1,048,576 bytes, so with its name the line is over 1 MiB.
  const std::string big(1 << 20, 'h');
  for (const char* how : {"one line", "many lines"}) {
    SCOPED_TRACE(how);
    // Wine's WinHTTP passes over a header line it cannot hold, where Windows' fails.
    if (how[0] == 'o' && cmtest::underWine()) continue;
    std::string headers = how[0] == 'o' ? "\"X-Big\":\"" + big + "\"" : std::string();
    // Runs only for "many lines": 256 values of 4096 bytes are again 1 MiB, and the names come on
    // top. No line is long by itself, so only a limit on the whole block can catch this.
    for (int i = 0; how[0] == 'm' && i < 256; ++i)
      headers +=
          plat::format("%s\"X-Part-%d\":\"%s\"", i ? "," : "", i, big.substr(0, 4096).c_str());
    sites::script(site(), "[{\"status\":200,\"headers\":{" + headers + "}}]");
    auto reply = plat::http::request(post(url("/api/drops")));
    ASSERT_FALSE(reply.ok()) << reply->statusText;
    EXPECT_EQ(reply.error().rfind("the site's reply was too large", 0), 0u) << reply.error();
  }
}

// Runs each HttpExchange test twice, once for each site name.
INSTANTIATE_TEST_SUITE_P(Sites, HttpExchange, ::testing::Values("plain", "tls"));

TEST(HttpRequest, NoListener) {
  auto reply = plat::http::request(post(sites::base("closed") + "/api/drops"));
  // No reply exists here, so the failure has to show in the result itself and carry some words.
  ASSERT_FALSE(reply.ok());
  EXPECT_FALSE(reply.error().empty());
}

TEST(HttpRequest, LocalhostByName) {
  sites::script("plain");
  // The name has to pass the rule for plain HTTP and then lead to the same site as the numeric
  // address.
  auto reply =
      plat::http::request(post("http://localhost:" + sites::value("plain") + "/api/drops"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200);
}

#ifndef _WIN32
// Proxies come from the environment as curl reads it; this computer's own services are
// reached directly, so a request to them never passes through (or leaks to) a proxy.
TEST(HttpRequest, ProxyFromTheEnvironmentButNotForThisComputer) {
  sites::script("plain");
  sites::script("other");
  // The "other" site plays the proxy, so its record shows which requests were sent through one.
  std::string proxy = sites::base("other");
  const char* vars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* v : vars) setenv(v, proxy.c_str(), 1);
  // A no_proxy setting of the machine could exempt local addresses by itself; without it the
  // exemption must come from the client.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  auto direct = plat::http::request(post(sites::base("plain") + "/api/drops"));
  auto directTls = plat::http::request(post(sites::base("tls") + "/api/drops"));
  // Names under .invalid are reserved and do not resolve, so this request can get no further than
  // the proxy.
  auto elsewhere = plat::http::request(post("https://sync.cindermoth.invalid/api/drops"));
  // Cleared before the first ASSERT, which would leave the test at once and let the proxy settings
  // reach later tests.
  for (const char* v : vars) unsetenv(v);

  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(direct->status, 200);
  ASSERT_TRUE(directTls.ok()) << directTls.error();
  EXPECT_EQ(directTls->status, 200);
  // The other address went to the proxy as a tunnel request, which this one refuses.
  EXPECT_FALSE(elsewhere.ok());
  std::string s = sites::stats("other");
  // Three requests were made and the proxy saw one, so both local ones went past it.
  EXPECT_EQ(sites::statNumber(s, "requests"), 1) << s;
  EXPECT_NE(s.find("\"method\":\"CONNECT\",\"path\":\"sync.cindermoth.invalid:443\""),
            std::string::npos)
      << s;
}
#endif

TEST(HttpCertificates, OnlyAChainToTheTrustedAuthorityForTheRightName) {
  // The first case differs from each of the others in one point, the given CA or the site's
  // certificate, so a failure points to the check concerned.
  struct Case {
    const char* site;
    bool withCa;
    bool ok;
  } cases[] = {
      {"tls", true, true},         // signed by the test CA for 127.0.0.1
      {"tls", false, false},       // the test CA is not among the system's roots
      {"untrusted", true, false},  // self-signed
      {"wrongname", true, false},  // signed by the test CA for another name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.site << (c.withCa ? " with" : " without") << " the CA");
    bool ours = std::string(c.site) == "tls";  // the others cannot be reached to script them
    if (ours) sites::script(c.site);
    Request r = post(sites::base(c.site) + "/api/drops");
    // Without a CA file the system's own roots decide.
    if (!c.withCa) r.caFile.clear();
    auto reply = plat::http::request(r);
    EXPECT_EQ(reply.ok(), c.ok) << (reply.ok() ? reply->statusText : reply.error());
#ifdef _WIN32
    // Under WinHTTP the chain is checked here, and the error says which part failed.
    if (std::string(c.site) == "untrusted" && !reply.ok()) {
      EXPECT_NE(reply.error().find("ends at \"127.0.0.1\", not at the given authority "
                                   "\"cm-test-ca\""),
                std::string::npos)
          << reply.error();
    }
#endif
    // Only "tls" was scripted above, so only its count is known to start at zero.
    if (ours && !c.ok) {
      // Nothing reached the site's request handling.
      EXPECT_EQ(sites::statNumber(sites::stats(c.site), "requests"), 0);
    }
  }
}

TEST(HttpCertificates, MissingCaFileIsAnError) {
  Request r = post(sites::base("tls") + "/api/drops");
  // The name is that of the real CA file with an ending added, so the same request would work if
  // the file were there.
  r.caFile = sites::hostPath(sites::value("ca") + ".missing");
  auto reply = plat::http::request(r);
  EXPECT_FALSE(reply.ok());
}

}  // namespace

// The site's request rules: base address, User-Agent, success test and the two failure
// texts, on their own and against the local sites.
#include "main/site.h"

#include <gtest/gtest.h>

#include <string>

#include "sites.h"
#include "version.h"

namespace {

using plat::http::Reply;

TEST(SiteAddress, DefaultAndTrailingSlashes) {
  EXPECT_EQ(cm::siteAddress(""), "https://cindermoth.app");
  EXPECT_EQ(cm::siteAddress("https://x.example//"), "https://x.example//");
  struct Case {
    const char* address;
    const char* base;
  } cases[] = {
      {"https://cindermoth.app", "https://cindermoth.app"},
      {"https://cindermoth.app/", "https://cindermoth.app"},
      {"https://cindermoth.app//", "https://cindermoth.app"},
      {"https://x.example/sync///", "https://x.example/sync"},
      {"https://x.example/a/b", "https://x.example/a/b"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cm::siteBase(c.address), c.base) << c.address;
}

TEST(SiteReply, AcceptedIsThe200Range) {
  // The statuses stand on both sides of each edge: 199 and 300 fail, 200 and 299 pass. A redirect
  // such as 302 is therefore not a success.
  for (int status : {199, 200, 201, 204, 299, 300, 302, 404, 409, 500}) {
    Reply r;
    r.status = status;
    EXPECT_EQ(cm::accepted(r), status >= 200 && status <= 299) << status;
  }
}

// The site's own words are used only when the whole body is one JSON object whose "error" member
// is a non-empty string. The key matches in any letter case, an inner object's "error" does not
// count, and the last of two duplicates wins. Everything else falls back to the status text.
TEST(SiteReply, RefusalText) {
  std::string cut = "{\"error\":\"too much\",\"pad\":\"" + std::string(3000, 'p') + "\"}";
  // Resized to kMaxBody, the text is no longer a complete JSON object. The error member at its
  // front is then not used either, because a body has to parse to its end.
  cut.resize(plat::http::kMaxBody);
  struct Case {
    std::string body;
    std::string said;
  } cases[] = {
      {R"({"error":"vault is full"})", "vault is full"},
      {R"({"ERROR":"upper case key"})", "upper case key"},
      {R"({"Error":"mixed","other":[1,{"error":"inner"}]})", "mixed"},
      {R"( {"code":7,"error":"after another member"} )", "after another member"},
      {R"({"error":"first","error":"last"})", "last"},
      {R"({"error":""})", "503 Service Unavailable"},
      {R"({"error":5})", "503 Service Unavailable"},
      {R"({"error":null})", "503 Service Unavailable"},
      {R"({"error":{"text":"x"}})", "503 Service Unavailable"},
      {R"({"message":"not the member"})", "503 Service Unavailable"},
      {R"(["error","a list"])", "503 Service Unavailable"},
      {R"("error")", "503 Service Unavailable"},
      {R"({"error":"then junk"} x)", "503 Service Unavailable"},
      {"", "503 Service Unavailable"},
      {"<html>Service Unavailable</html>", "503 Service Unavailable"},
      {cut, "503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    Reply r;
    r.status = 503;
    r.statusText = "503 Service Unavailable";
    r.body = c.body;
    EXPECT_EQ(cm::refusal(r), "the site said: " + c.said);
  }
  // A reply without a status text of its own gets the standard one.
  Reply bare;
  // Only the number is set here, so the phrase "Bad Gateway" has to come from refusal itself.
  bare.status = 502;
  EXPECT_EQ(cm::refusal(bare), "the site said: 502 Bad Gateway");
}

// Runs each test against one local site, named by the parameter. The certificate authority file
// and the time limit are set through free functions and outlive a test object, so TearDown puts
// both back even when an ASSERT leaves a test early.
class SiteCall : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { cm::setSiteCaFileForTests(sites::caFile()); }
  void TearDown() override {
    cm::setSiteCaFileForTests("");
    cm::setSiteTimeoutForTests(0);
  }
  std::string site() const { return GetParam(); }
  // Builds a vault upload in which only the token varies. The added "//" must be stripped by
  // siteBase, or the path would not be /api/vault. The body of 100 'z' is no sealed container, so
  // even with the right token the site refuses it, but only after the headers have passed.
  cm::SiteCall vaultCall(const std::string& token) const {
    return {"PUT",
            cm::siteBase(sites::base(site()) + "//") + "/api/vault",
            {{"X-Vault-Id", sites::value("vault")},
             {"Content-Type", "application/octet-stream"},
             {"Authorization", "Bearer " + token}},
            std::string(100, 'z'),
            60000};
  }
};

TEST_P(SiteCall, HeadersAndAddressReachTheSite) {
  sites::script(site());
  // Wrong container, right vault and token: the site got past its header checks.
  auto reply = cm::callSite(vaultCall(sites::value("token")));
  // An ok result means only that a reply arrived. Whether the site took the request is a separate
  // question for accepted.
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_FALSE(cm::accepted(*reply));
  EXPECT_EQ(cm::refusal(*reply), "the site said: the sealed copy does not open");
  std::string s = sites::stats(site());
  EXPECT_NE(s.find("\"path\":\"/api/vault\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"user-agent\":\"CindermothSync/" CM_VERSION "\""), std::string::npos) << s;

  // Only the token differs from the first call, so the changed answer shows that the Authorization
  // header arrived and was checked. A 401 is still a reply, not an error of callSite.
  auto wrong = cm::callSite(vaultCall(std::string(32, '0')));
  ASSERT_TRUE(wrong.ok()) << wrong.error();
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(cm::refusal(*wrong), "the site said: wrong upload token");

  cm::SiteCall drops{"POST",
                     cm::siteBase(sites::base(site()) + "/") + "/api/drops",
                     {{"Content-Type", "application/json"}},
                     "{\"format\":1}",
                     60000};
  auto ok = cm::callSite(drops);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(cm::accepted(*ok)) << ok->statusText << " " << ok->body;
}

// The four requests of the table, as the site sees them: method, path after the base
// address without its trailing "/", content type, and the vault's credentials only where
// they belong; and the time limit of each.
TEST_P(SiteCall, TheFourRequestsOfTheTable) {
  struct Case {
    cm::siteRequest which;
    const char* method;
    const char* path;
    const char* type;
    bool withVault;
    int64_t timeoutMs;
  } cases[] = {
      {cm::siteRequest::drops, "POST", "/api/drops", "application/json", false, 60000},
      {cm::siteRequest::vault, "PUT", "/api/vault", "application/octet-stream", true, 60000},
      {cm::siteRequest::combat, "PUT", "/api/vault/combat", "application/octet-stream", true,
       120000},
      {cm::siteRequest::creatures, "POST", "/api/creatures", "application/json", false, 60000},
  };
  const std::string vault = sites::value("vault"), token = sites::value("token");
  // The site is scripted anew for each request, before the call, and its stats are read straight
  // after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cm::routeOf(c.which).timeoutMs, c.timeoutMs);
    sites::script(site());
    // Starts out false, so the check below passes only if the call itself reports that the request
    // went out whole.
    bool whole = false;
    auto reply =
        cm::callSite(c.which, sites::base(site()) + "//", "{\"format\":1}", {vault, token}, &whole);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE(whole);
    std::string s = sites::stats(site());
    // Method and path are looked for as one piece of text, so they must belong to the same
    // request. The closing quote keeps "/api/vault" from matching "/api/vault/combat".
    EXPECT_NE(s.find(std::string("\"method\":\"") + c.method + "\",\"path\":\"" + c.path + "\""),
              std::string::npos)
        << s;
    EXPECT_NE(s.find(std::string("\"content-type\":\"") + c.type + "\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"user-agent\":\"CindermothSync/" CM_VERSION "\""), std::string::npos) << s;
    // Vault id and token are handed to all four calls, so it is the route that decides whether
    // they are sent. Comparing with withVault checks their absence as well as their presence: a
    // drops request carrying them would fail.
    EXPECT_EQ(s.find("\"x-vault-id\":\"" + vault + "\"") != std::string::npos, c.withVault) << s;
    EXPECT_EQ(s.find("\"authorization\":\"(present)\"") != std::string::npos, c.withVault) << s;
  }
  // The vault's request refused by the site: its words, as an error of kind refused.
  sites::script(site());
  // Unlike callSite, putToSite turns a reply outside 200 to 299 into an error, so its caller needs
  // no accepted check.
  plat::Status put = cm::putToSite(cm::siteRequest::vault, sites::base(site()), "not sealed",
                                   {vault, std::string(32, '0')});
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.kind(), plat::errKind::refused);
  EXPECT_EQ(put.error(), "the site said: wrong upload token");
}

TEST_P(SiteCall, RefusalsFromTheSite) {
  // The quotes are escaped because this text goes inside the "body" string of the scripted reply.
  // Unescaped it is valid JSON with an error member, so getting the status text back shows that
  // the body was cut while being received.
  std::string long_error =
      R"({\"error\":\"cut off\",\"pad\":\")" + std::string(3000, 'p') + R"(\"})";
  // The 302 must come back as it is, not be followed to its Location. The 429 shows that a phrase
  // sent by the site is used in place of the standard one.
  struct Case {
    std::string reply;
    std::string said;
  } cases[] = {
      {R"({"status":503,"body":""})", "503 Service Unavailable"},
      {R"({"status":503,"body":"upstream busy"})", "503 Service Unavailable"},
      {R"({"status":500,"body":"{\"error\":\"disk full\"}"})", "disk full"},
      {R"({"status":500,"body":")" + long_error + R"("})", "500 Internal Server Error"},
      {R"({"status":302,"headers":{"Location":"https://elsewhere.example/"}})", "302 Found"},
      {R"({"status":429,"phrase":"Slow Down","body":"{}"})", "429 Slow Down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 80));
    sites::script(site(), "[" + c.reply + "]");
    auto reply = cm::callSite(vaultCall(sites::value("token")));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_FALSE(cm::accepted(*reply));
    EXPECT_EQ(cm::refusal(*reply), "the site said: " + c.said);
  }
}

TEST_P(SiteCall, NoReply) {
  const char* prefix = "could not reach the site: ";
  sites::script(site(), R"([{"delayMs":3000,"status":200}])");
  // The override must win over the call's own 60000 ms, and 300 ms is well short of the 3000 ms
  // delay, so the call gives up first.
  cm::setSiteTimeoutForTests(300);
  auto late = cm::callSite(vaultCall(sites::value("token")));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().rfind(prefix, 0), 0u) << late.error();
  // The request went out whole: the site may have taken it.
  EXPECT_EQ(late.kind(), plat::errKind::cut);
  // Lifted before the next case, so that the closed connection is what ends the call and not the
  // short limit.
  cm::setSiteTimeoutForTests(0);

  sites::script(site(), R"([{"close":"before"}])");
  auto closed = cm::callSite(vaultCall(sites::value("token")));
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().rfind(prefix, 0), 0u) << closed.error();
}

INSTANTIATE_TEST_SUITE_P(Sites, SiteCall, ::testing::Values("plain", "tls"));

TEST(SiteCallFailures, UnreachableUntrustedAndRefusedAddresses) {
  const std::string prefix = "could not reach the site: ";
  cm::setSiteCaFileForTests(sites::caFile());
  // All three fail before a request is delivered, so the kind is unreachable and not cut as in
  // NoReply: the caller can tell that the site has not taken anything.
  for (const char* name : {"closed", "untrusted", "wrongname"}) {
    auto r = cm::callSite({"POST", sites::base(name) + "/api/drops", {}, "{}", 60000});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    // Some reason has to follow the prefix; its wording is left open.
    EXPECT_GT(r.error().size(), prefix.size()) << r.error();
    EXPECT_EQ(r.kind(), plat::errKind::unreachable) << name;
  }
  // Without the test authority the site's own certificate is not trusted either.
  cm::setSiteCaFileForTests("");
  auto r = cm::callSite({"POST", sites::base("tls") + "/api/drops", {}, "{}", 60000});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();

  // Addresses that may not be used are refused with their own message.
  sites::script("plain");
  // Each address breaks a different rule: plain http to another host, a scheme that is not http or
  // https, no host, no address at all. The ftp one carries the plain site's real port, so a
  // request let through could show up in the count below.
  const std::string refusedUrls[] = {"http://example.com/api/drops",
                                     "ftp://127.0.0.1:" + sites::value("plain") + "/api/drops",
                                     "https:///api/drops", "not an address"};
  for (const std::string& url : refusedUrls) {
    auto refused = cm::callSite({"POST", url, {}, "{}", 60000});
    ASSERT_FALSE(refused.ok()) << url;
    EXPECT_EQ(refused.error().rfind("refusing to send to ", 0), 0u) << refused.error();
  }
  EXPECT_EQ(sites::statNumber(sites::stats("plain"), "requests"), 0);
}

}  // namespace

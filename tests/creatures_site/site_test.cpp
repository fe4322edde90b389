// The creature share over HTTP against the local site: the request the site sees, and the
// file and the log after each of its answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../creatures/fixture.h"
#include "../creatures/sharevia.h"
#include "creatures/share.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/logline.h"
#include "sites.h"
#include "tempdir.h"

namespace {

using cmtest::fightText;

// The list is static, so it outlives each fixture object: what one test logs stays until
// logged().clear() is called, which SetUp and the steps below do before they compare lines.
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
void captureLog(const std::string& line) { logged().push_back(line); }

struct fixedClock : plat::Clock {
  // 1800000000 seconds, given in nanoseconds, is the "last_sent" value the expected files hold.
  // The int64_t start keeps the product, 1.8e18, from overflowing an int.
  int64_t nowNs() override { return int64_t{1800000000} * 1000000000; }
  void sleepNs(int64_t) override {}
};

// The share as the program sends it: POST to the address without its trailing "/"
// characters, JSON, the program's User-Agent, nothing else.
cmtest::creatureSite siteAt(const std::string& address) {
  cmtest::creatureSite s;
  s.post = [address](const std::string& body) -> plat::Result<plat::http::Reply> {
    // The captured address is const inside the lambda, so the slashes are trimmed from a copy made
    // for each call.
    std::string base = address;
    while (!base.empty() && base.back() == '/') base.pop_back();
    plat::http::Request r;
    r.method = "POST";
    r.url = base + "/api/creatures";
    r.headers = {{"User-Agent", "CindermothSync/1.6.2"}, {"Content-Type", "application/json"}};
    r.body = body;
    r.timeoutMs = 20000;
    r.caFile = sites::caFile();
    auto reply = plat::http::request(r);
    // Only a request that got no reply ends here. A status such as 404 or 500 comes back as a
    // Reply for shareCreatures to judge.
    if (!reply) return plat::Err{"could not reach the site: " + reply.error()};
    return reply;
  };
  s.refusal = [](const plat::http::Reply& reply) {
    plat::json::Reader r(reply.body);
    std::string key, text;
    // The whole body is validated before any member is read, so a body that is empty, broken or
    // not an object leaves text empty.
    if (r.validate() && r.peek() == plat::json::Kind::Object && r.object()) {
      while (r.member(key)) {
        if (plat::json::keyIs(key, "error"))
          r.str(text);
        else
          r.skip();
      }
    }
    // A body of {"error":"busy"} gives "the site said: busy"; with no usable "error" text the
    // reply's status text stands in.
    return "the site said: " + (text.empty() ? reply.statusText : text);
  };
  return s;
}

const char* const kWolf = R"([{"k":"me"},{"k":"npc","n":"Forest Wolf","npc":299}])";
// The 1 and 0 after "d" are positions in kWolf, source then target: the wolf hits "me" for 12.
const char* const kRows = R"([[0,"d",1,0,-1,-1,12,0,0,-1,480,512]])";

class CreatureSite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    plat::setLogSink(captureLog);
    logged().clear();
  }
  // The sink is set for the whole process, so it is taken out again before other tests run.
  void TearDown() override { plat::setLogSink(nullptr); }
  // A store of n fights, each with a wolf hitting the player.
  void store(int n) {
    // Starts lie an hour apart from 1700000000.25, which gives ids ending in 1700000000250,
    // 1700003600250 and so on. A larger n writes the same first fights again, so those already
    // shared are recognised.
    std::vector<fightText> fights;
    for (int i = 0; i < n; ++i)
      fights.push_back({"", 1700000000.25 + 3600 * i, false, "", kWolf, kRows});
    ASSERT_TRUE(
        plat::fs::writeFile(plat::fs::join(dir_, "combat.json"), cmtest::storeJSON(fights)).ok());
  }
  // An empty string means the share succeeded; otherwise it is the error text.
  std::string share(const std::string& address) {
    plat::Status s = cmtest::shareCreatures(dir_, siteAt(address), clock_);
    return s ? std::string() : s.error();
  }
  std::string sharedFile() {
    auto t = plat::fs::readFile(cm::creaturesPath(dir_));
    return t ? *t : std::string("(none)");
  }

  cmtest::TempDir tmp_;  // a folder of this test's own, removed with what it holds
  std::string dir_;
  fixedClock clock_;
};

TEST_F(CreatureSite, AcceptedRequestCarriesNoVaultIdentity) {
  sites::script("plain");
  store(1);
  EXPECT_EQ(share(sites::base("plain") + "//"), "");
  const std::string stats = sites::stats("plain");
  EXPECT_EQ(sites::statNumber(stats, "requests"), 1);
  EXPECT_NE(stats.find(R"("method":"POST","path":"/api/creatures","status":200)"),
            std::string::npos)
      << stats;
  EXPECT_NE(stats.find(R"("user-agent":"CindermothSync/1.6.2")"), std::string::npos) << stats;
  EXPECT_NE(stats.find(R"("content-type":"application/json")"), std::string::npos) << stats;
  // The stats show header names in lower case, so the absent ones are looked for in lower case
  // too.
  EXPECT_EQ(stats.find("x-vault-id"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("authorization"), std::string::npos) << stats;
  // The site names the counts "b" and a serial number.
  ASSERT_EQ(logged().size(), 1u);
  // rfind with position 0 matches only at the start, which leaves the serial number after "b"
  // open.
  EXPECT_EQ(
      logged()[0].rfind(
          "shared creature data from 1 fight(s): 1 kinds of creature, with the Bestiary as b", 0),
      0u)
      << logged()[0];

  // Nothing new: no request.
  sites::script("plain");
  logged().clear();
  EXPECT_EQ(share(sites::base("plain")), "");
  EXPECT_EQ(sites::statNumber(sites::stats("plain"), "requests"), 0);
  EXPECT_TRUE(logged().empty());
}

// The steps share one folder and run in order, each starting from the creatures file the step
// before left. Moving or removing one changes what the later ones must expect.
TEST_F(CreatureSite, StateTable) {
  const std::string plain = sites::base("plain");
  // The closing brace is left off so that a step can append its last members. The key ends in the
  // fight's start in milliseconds, while the value is the start in whole seconds.
  const std::string done1 = R"({"fights":{"Player-1302-0A1B2C3D-1700000000250":1700000000})";
  struct step {
    const char* name;
    int fights;           // fights in the store
    const char* replies;  // scripted answers of the site
    std::string wantErr;
    std::vector<std::string> wantLog;
    std::string wantFile;
  };
  const std::string two =
      R"({"fights":{"Player-1302-0A1B2C3D-1700000000250":1700000000,)"
      R"("Player-1302-0A1B2C3D-1700003600250":1700003600},"last_sent":1800000000})";
  const std::string three =
      R"({"fights":{"Player-1302-0A1B2C3D-1700000000250":1700000000,)"
      R"("Player-1302-0A1B2C3D-1700003600250":1700003600,)"
      R"("Player-1302-0A1B2C3D-1700007200250":1700007200},"last_sent":1800000000})";
  // The fight counts grow so that each step has exactly one unsent fight: with 2 in the store at
  // the 409, the first was already taken by the 200. That 200 also dropped "said_404" from the
  // file, which is why the later 404 is logged again.
  const step steps[] = {
      {"500: kept",
       1,
       R"([{"status":500,"body":"{\"error\":\"busy\"}"}])",
       "the site said: busy",
       {},
       "(none)"},
      {"404 the first time",
       1,
       R"([{"status":404}])",
       "",
       {"the site does not take creature data yet; kept to send later"},
       R"({"fights":{},"said_404":true})"},
      {"404 again", 1, R"([{"status":404}])", "", {}, R"({"fights":{},"said_404":true})"},
      {"200 without an id",
       1,
       R"([{"status":200,"body":""}])",
       "",
       {"shared creature data from 1 fight(s): 1 kinds of creature"},
       done1 + R"(,"last_sent":1800000000})"},
      {"409 for the next fight",
       2,
       R"([{"status":409}])",
       "",
       {"creature data from 1 fight(s) was already with the site; marked as sent"},
       two},
      {"404 after an accepted share is said again",
       3,
       R"([{"status":404}])",
       "",
       {"the site does not take creature data yet; kept to send later"},
       R"({"fights":{"Player-1302-0A1B2C3D-1700000000250":1700000000,)"
       R"("Player-1302-0A1B2C3D-1700003600250":1700003600},"said_404":true,)"
       R"("last_sent":1800000000})"},
      {"201 with an id",
       3,
       R"([{"status":201,"body":"{\"id\":\"b-77\",\"left_out\":0}"}])",
       "",
       {"shared creature data from 1 fight(s): 1 kinds of creature, with the Bestiary as b-77"},
       three},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    store(s.fights);
    sites::script("plain", s.replies);
    logged().clear();
    EXPECT_EQ(share(plain), s.wantErr);
    // Exactly one request, also after a 404 or 500: a refused share is not tried again within the
    // same call.
    EXPECT_EQ(sites::statNumber(sites::stats("plain"), "requests"), 1);
    EXPECT_EQ(logged(), s.wantLog);
    EXPECT_EQ(sharedFile(), s.wantFile);
  }
}

TEST_F(CreatureSite, NoConnectionKeepsEverything) {
  store(1);
  const std::string err = share(sites::base("closed"));
  EXPECT_EQ(err.rfind("could not reach the site: ", 0), 0u) << err;
  // Some text of the client's own must follow the prefix, whatever its wording.
  EXPECT_GT(err.size(), std::string("could not reach the site: ").size());
  // With no file written, the fight is not marked as sent and stays due for the next share.
  EXPECT_EQ(sharedFile(), "(none)");
  EXPECT_TRUE(logged().empty());
}

}  // namespace

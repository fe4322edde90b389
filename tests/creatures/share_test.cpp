// The creature share against a fake site: what is sent, what "creatures-shared.json" holds
// afterwards, and which line is logged, for each answer of the site.

#include "creatures/share.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "sharevia.h"
#include "tempdir.h"
#include "version.h"

namespace {

using cmtest::fightText;
using cmtest::kChar;

// Kept outside the fixture because captureLog is a plain function with no object to write to. The
// list outlives a test, so it has to be cleared before lines are expected.
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
void captureLog(const std::string& line) { logged().push_back(line); }

// Stands still, so the saved "last_sent" can be compared exactly: now is in seconds, and
// 1800000000 here is the 1800000000 in kBothShared. In nanoseconds that is 1.8e18, still within
// int64_t.
struct fixedClock : plat::Clock {
  int64_t now = 1800000000;
  int64_t nowNs() override { return now * 1000000000; }
  void sleepNs(int64_t) override {}
};

// A site that answers from a script and records the bodies it got.
struct fakeSite {
  // One answer per request, in order; a request past the end gets an error instead.
  std::vector<plat::Result<plat::http::Reply>> script;
  std::vector<std::string> bodies;
  bool withRefusal = true;

  // The post captures this, so the fakeSite must stay where it is and outlive the creatureSite
  // made from it.
  cmtest::creatureSite site() {
    cmtest::creatureSite s;
    s.post = [this](const std::string& body) -> plat::Result<plat::http::Reply> {
      // Recorded before the answer is looked up, so the first request sees size 1 and takes
      // script[0]. With an empty script 1 > 0 holds, and the request fails with a text that
      // share() hands to the test.
      bodies.push_back(body);
      if (bodies.size() > script.size()) return plat::Err{"unexpected request"};
      return script[bodies.size() - 1];
    };
    // Without it the refusal keeps its default, and the error is worded from statusText, as the
    // 503 case expects.
    if (withRefusal) s.refusal = [](const plat::http::Reply& r) { return "refused: " + r.body; };
    return s;
  }
};

plat::http::Reply reply(int status, std::string body = {}, std::string text = {}) {
  plat::http::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.statusText = std::move(text);
  return r;
}

// Rows name actors by their index in this array: 0 is the player, 1 the creature.
const char* const kWolfActors = R"([{"k":"me"},{"k":"npc","n":"Forest Wolf","npc":299}])";
const char* const kBoarActors = R"([{"k":"me"},{"k":"npc","n":"Boar","npc":3001}])";
// The wolf (1) hits the player (0) for 12 without a spell, which is counted as "Melee". 480 of 512
// is the health in the row; BodyCarriesNothingAboutThePlayer looks for both numbers in the body.
const char* const kWolfRows = R"([[0,"d",1,0,-1,-1,12,0,0,-1,480,512]])";
// Here the boar is only the target of the player's spell, so it is counted as a creature but with
// an empty list of abilities.
const char* const kBoarRows = R"([[0,"d",0,1,133,"Fireball",31,0,0,-1,-1,-1]])";

// Two fights with rows and one whose rows were pruned.
std::vector<fightText> baseFights() {
  // The empty id lets fightJSON build one from the start in milliseconds: 1700000000.25 gives
  // 1700000000250, the ending of kId1. The fractions are quarters and halves, which a double holds
  // exactly, so the IDs cannot be off by one.
  return {{"", 1700000000.25, false, "Elwynn Forest", kWolfActors, kWolfRows},
          {"", 1700003600.5, false, "", kBoarActors, kBoarRows},
          {"", 1700007200.75, false, "", kWolfActors, ""}};
}
fightText laterFight() { return {"", 1700010800.5, false, "", kWolfActors, kWolfRows}; }

// These must follow the starts in baseFights() and laterFight(); a changed start needs a changed
// ID here.
const std::string kId1 = std::string(kChar) + "-1700000000250";
const std::string kId2 = std::string(kChar) + "-1700003600500";
const std::string kId3 = std::string(kChar) + "-1700007200750";
const std::string kId4 = std::string(kChar) + "-1700010800500";
const std::string kBothShared = "{\"fights\":{\"" + kId1 + "\":1700000000,\"" + kId2 +
                                "\":1700003600},\"last_sent\":1800000000}";

class CreatureShare : public ::testing::Test {
 protected:
  // The log list is shared by the tests in this process, so lines from an earlier test are dropped
  // before the sink is set.
  void SetUp() override {
    dir_ = tmp_.path();
    logged().clear();
    plat::setLogSink(captureLog);
  }
  void TearDown() override { plat::setLogSink(nullptr); }

  void writeStore(const std::vector<fightText>& fights) {
    writeText("combat.json", cmtest::storeJSON(fights));
  }
  // The ASSERT leaves only this helper: a failed write is reported, but the calling test runs on.
  void writeText(const std::string& name, const std::string& text) {
    ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(dir_, name), text).ok());
  }
  // A missing file comes back as a text no test expects, so the comparison fails readably instead
  // of reading an empty result.
  std::string readText(const std::string& name) {
    auto t = plat::fs::readFile(plat::fs::join(dir_, name));
    return t ? *t : std::string("<missing>");
  }
  // The shared record's text, or nullopt when there is no file.
  std::optional<std::string> sharedFile() {
    // Uses the program's own path, while the tests write the file by its literal name; the two
    // have to agree for a prepared record to be seen.
    auto t = plat::fs::readFile(cm::creaturesPath(dir_));
    if (!t) return std::nullopt;
    return *t;
  }
  // Empty means no error, which also covers the runs where nothing was sent. Tests therefore check
  // site.bodies as well.
  std::string share(fakeSite& site) {
    plat::Status s = cmtest::shareCreatures(dir_, site.site(), clock_);
    return s ? std::string() : s.error();
  }

  cmtest::TempDir tmp_;  // a folder of this test's own, removed with what it holds
  std::string dir_;
  fixedClock clock_;
};

TEST_F(CreatureShare, AnswersOfTheSite) {
  // The spaces differ from the compact form the program writes, so even a rewrite with the same
  // content would show up as a changed file.
  const std::string spaced = R"({ "fights": {}, "said_404": true, "last_sent": 5 })";
  struct stateCase {
    const char* name;
    std::optional<std::string> before;  // creatures-shared.json before, none when missing
    plat::Result<plat::http::Reply> answer;
    bool refusal;  // the caller words refusals
    std::string wantErr;
    std::optional<std::string> wantFile;
    std::vector<std::string> wantLog;
  };
  // 2xx and 409 both mark the two fights and set "last_sent". 404 is no error, but it only sets
  // the note and leaves the fights unmarked, so they are sent again next time. Other answers and a
  // failed connection return an error and leave the file as it was, or absent.
  const stateCase cases[] = {
      {"accepted with an id",
       std::nullopt,
       reply(201, R"({"id":"bx-42","left_out":0})"),
       true,
       "",
       kBothShared,
       {"shared creature data from 2 fight(s): 2 kinds of creature, with the Bestiary as bx-42"}},
      {"accepted without a body",
       std::nullopt,
       reply(200),
       true,
       "",
       kBothShared,
       {"shared creature data from 2 fight(s): 2 kinds of creature"}},
      {"accepted, reply not such an object",
       std::nullopt,
       reply(202, R"({"id":17})"),
       true,
       "",
       kBothShared,
       {"shared creature data from 2 fight(s): 2 kinds of creature"}},
      {"409 marks the fights and clears the 404 note",
       std::string(R"({"fights":{},"said_404":true})"),
       reply(409, R"({"error":"duplicate"})"),
       true,
       "",
       kBothShared,
       {"creature data from 2 fight(s) was already with the site; marked as sent"}},
      {"404 the first time",
       std::nullopt,
       reply(404),
       true,
       "",
       std::string(R"({"fights":{},"said_404":true})"),
       {"the site does not take creature data yet; kept to send later"}},
      {"404 again: nothing written, nothing said", spaced, reply(404), true, "", spaced, {}},
      {"500 refused in the caller's words",
       spaced,
       reply(500, R"({"error":"busy"})", "500 Internal Server Error"),
       true,
       "refused: {\"error\":\"busy\"}",
       spaced,
       {}},
      {"500 with no wording given",
       std::nullopt,
       reply(503, "", "503 Service Unavailable"),
       false,
       "the site said: 503 Service Unavailable",
       std::nullopt,
       {}},
      {"no connection",
       std::nullopt,
       plat::Err{"could not reach the site: connection refused"},
       true,
       "could not reach the site: connection refused",
       std::nullopt,
       {}},
  };
  for (const stateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the record of the case before must go first; otherwise its
    // fights would already count as shared and no request would be made. Removing a file that is
    // not there is no error.
    std::filesystem::remove(cm::creaturesPath(dir_));
    if (c.before) writeText("creatures-shared.json", *c.before);
    writeStore(baseFights());
    logged().clear();
    fakeSite site;
    site.script.push_back(c.answer);
    site.withRefusal = c.refusal;
    EXPECT_EQ(share(site), c.wantErr);
    // Exactly one request, also after a refusal or a failed connection: a share does not retry by
    // itself.
    EXPECT_EQ(site.bodies.size(), 1u);
    EXPECT_EQ(sharedFile(), c.wantFile);
    EXPECT_EQ(logged(), c.wantLog);
  }
}

TEST_F(CreatureShare, Said404OnceUntilAccepted) {
  writeStore(baseFights());
  fakeSite site;
  // One answer for each of the four share() calls below. The note is set by the first, keeps the
  // second quiet, is cleared by the third and set again by the fourth.
  site.script = {reply(404), reply(404), reply(200), reply(404)};

  EXPECT_EQ(share(site), "");
  EXPECT_EQ(share(site), "");
  // Two refusals, one line: the second run finds "said_404" in the file.
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "the site does not take creature data yet; kept to send later"});
  ASSERT_EQ(site.bodies.size(), 2u);
  EXPECT_EQ(site.bodies[0], site.bodies[1]) << "the same fights stay pending";

  logged().clear();
  EXPECT_EQ(share(site), "");
  // This text has no "said_404", so the accepted send also cleared the note.
  EXPECT_EQ(sharedFile(), kBothShared);
  EXPECT_EQ(logged(),
            std::vector<std::string>{"shared creature data from 2 fight(s): 2 kinds of creature"});

  // Only the new fight is pending now; the site refuses it and is heard again.
  auto fights = baseFights();
  fights.push_back(laterFight());
  writeStore(fights);
  logged().clear();
  EXPECT_EQ(share(site), "");
  ASSERT_EQ(site.bodies.size(), 4u);
  // The boar's fight is already recorded as shared; the wolf is in this body only through the
  // later fight.
  EXPECT_EQ(site.bodies[3].find("Boar"), std::string::npos);
  EXPECT_NE(site.bodies[3].find("Forest Wolf"), std::string::npos);
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "the site does not take creature data yet; kept to send later"});
  // The refused fight kId4 is not in the record, and "last_sent" is still there from the accepted
  // send.
  EXPECT_EQ(sharedFile(), "{\"fights\":{\"" + kId1 + "\":1700000000,\"" + kId2 +
                              "\":1700003600},\"said_404\":true,\"last_sent\":1800000000}");
}

TEST_F(CreatureShare, NoRequestWithoutCounts) {
  struct quietCase {
    const char* name;
    std::optional<std::vector<fightText>> store;  // none: no combat.json
    std::optional<std::string> before;
    bool wantErr;
    std::optional<std::string> wantFile;
  };
  // The values 1 and 2 are not the real starts: a fight counts as shared because its ID is
  // present, whatever the value. The third fight is not listed, but it has no rows and so is not
  // pending.
  const std::string both = "{\"fights\":{\"" + kId1 + "\":1,\"" + kId2 + "\":2}}";
  // In the last case the body is empty, so shareCreatures returns before commitCreatures; the
  // fight is marked by stageCreatures itself. As the site was not asked, "said_404" and
  // "last_sent":7 stay as they were.
  const quietCase cases[] = {
      {"no combat store", std::nullopt, std::nullopt, false, std::nullopt},
      {"only fights without rows",
       std::vector<fightText>{{"", 1700007200.75, false, "", kWolfActors, ""}}, std::nullopt, false,
       std::nullopt},
      {"every fight with rows already shared", baseFights(), both, false, both},
      // Counted without any creature: marked as shared, no request, no line.
      {"rows without a creature",
       std::vector<fightText>{{"", 1700000000.25, false, "",
                               R"([{"k":"me"},{"k":"player","n":"Player 1"}])",
                               R"([[0,"d",1,0,-1,-1,12,0,0,-1,-1,-1]])"}},
       std::string(R"({"fights":{},"said_404":true,"last_sent":7})"), false,
       "{\"fights\":{\"" + kId1 + "\":1700000000},\"said_404\":true,\"last_sent\":7}"},
  };
  for (const quietCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(plat::fs::join(dir_, "combat.json"));
    std::filesystem::remove(cm::creaturesPath(dir_));
    if (c.store) writeStore(*c.store);
    if (c.before) writeText("creatures-shared.json", *c.before);
    logged().clear();
    // The script is empty, so a request would fail both checks below: share() would return
    // "unexpected request" and bodies would hold one entry.
    fakeSite site;
    EXPECT_EQ(share(site), "");
    EXPECT_TRUE(site.bodies.empty());
    EXPECT_EQ(sharedFile(), c.wantFile);
    EXPECT_TRUE(logged().empty());
  }
}

TEST_F(CreatureShare, BrokenFiles) {
  // A store that is not JSON: its decoding error, nothing sent, nothing saved.
  writeText("combat.json", R"({"format":1,"fights":[)");
  fakeSite site;
  // Only some error is required, not its wording. A request would also end in an error here, so
  // the check on bodies is what proves that nothing was sent.
  EXPECT_NE(share(site), "");
  EXPECT_TRUE(site.bodies.empty());
  EXPECT_EQ(sharedFile(), std::nullopt);

  // A shared record that cannot be read is kept aside, and the fights stored now count as
  // shared: posted again with any other counts, they would be counted twice. Later fights
  // go as usual.
  int n = 0;
  // Cut-off JSON, an array where an object belongs, and a text where a fight's start belongs: each
  // makes the whole record unreadable, even when only one value is wrong.
  for (const std::string& bad : {std::string("{\"fights\":"), std::string("[1,2]"),
                                 "{\"fights\":{\"" + kId1 + "\":\"y\"}}"}) {
    SCOPED_TRACE(bad);
    writeStore(baseFights());
    writeText("creatures-shared.json", bad);
    fakeSite again;
    // The first share() below sends nothing, so only the first of these answers is used, by the
    // second share().
    again.script = {reply(200), reply(200)};
    EXPECT_EQ(share(again), "");
    EXPECT_TRUE(again.bodies.empty());
    // No "last_sent", unlike kBothShared, because these fights were marked without a send.
    EXPECT_EQ(sharedFile(),
              "{\"fights\":{\"" + kId1 + "\":1700000000,\"" + kId2 + "\":1700003600}}");
    // The folder is not emptied between rounds, so the number rises from 1 to 3 and earlier copies
    // are not overwritten. The copy holds the broken text unchanged.
    EXPECT_EQ(readText("creatures-shared.json.damaged-" + std::to_string(++n)), bad);
    auto fights = baseFights();
    fights.push_back(laterFight());
    writeStore(fights);
    EXPECT_EQ(share(again), "");
    EXPECT_EQ(again.bodies.size(), 1u);
  }
}

TEST_F(CreatureShare, PrunedFightLeavesAtTheNextSave) {
  // The first ID belongs to no fight in the store, as if that fight had been removed since it was
  // shared.
  const std::string withGone = "{\"fights\":{\"" + std::string(kChar) +
                               "-1600000000000\":1600000000,\"" + kId1 + "\":1700000000,\"" + kId2 +
                               "\":1700003600}}";
  writeStore(baseFights());
  writeText("creatures-shared.json", withGone);
  fakeSite site;
  site.script = {reply(200)};

  // Nothing pending: the file keeps the pruned fight.
  EXPECT_EQ(share(site), "");
  EXPECT_TRUE(site.bodies.empty());
  EXPECT_EQ(sharedFile(), withGone);

  // The next save drops it.
  auto fights = baseFights();
  fights.push_back(laterFight());
  writeStore(fights);
  EXPECT_EQ(share(site), "");
  EXPECT_EQ(site.bodies.size(), 1u);
  // The later fight is added and the ID without a fight is gone, while the two shared fights still
  // in the store are kept.
  EXPECT_EQ(sharedFile(), "{\"fights\":{\"" + kId1 + "\":1700000000,\"" + kId2 +
                              "\":1700003600,\"" + kId4 +
                              "\":1700010800},\"last_sent\":1800000000}");
}

TEST_F(CreatureShare, BodyCarriesNothingAboutThePlayer) {
  writeStore(baseFights());
  fakeSite site;
  site.script = {reply(200)};
  EXPECT_EQ(share(site), "");
  ASSERT_EQ(site.bodies.size(), 1u);
  const std::string& body = site.bodies[0];
  // Compared whole, so a new member in the body fails here until it is added on purpose. The boar
  // has no "zones" because its fight has no zone. CM_VERSION has to be a string literal, as it is
  // joined to its neighbours at compile time.
  EXPECT_EQ(body,
            R"({"format":1,"client":"cindermoth-sync )" CM_VERSION R"(","creatures":[)"
            R"({"npc":299,"name":"Forest Wolf","zones":{"Elwynn Forest":1},"fights":1,)"
            R"("kills":0,"deaths":0,"won":0,"died":0,"won_interrupted":0,"died_interrupted":0,)"
            R"("won_low_start":0,"died_low_start":0,"abilities":[{"spell":0,"name":"Melee",)"
            R"("casts":0,"hits":1,"damage":12,"max_hit":12,"interrupted":0}]},)"
            R"({"npc":3001,"name":"Boar","fights":1,"kills":0,"deaths":0,"won":0,"died":0,)"
            R"("won_interrupted":0,"died_interrupted":0,"won_low_start":0,"died_low_start":0,)"
            R"("abilities":[]}]})");
  // Still guards the body if the expected text above is edited. "17000" begins each fixture start,
  // in seconds or milliseconds, and 480 and 512 are the health in the wolf's row. Fixture numbers
  // that do belong in the body, such as damage or creature ids, must not contain these digits.
  for (const std::string& secret :
       {std::string(kChar), std::string("0A1B2C3D"), std::string(cmtest::kCharName),
        std::string("Annika"), std::string("Silvermoon"), std::string("Player"), kId1, kId2, kId3,
        std::string("1700000000"), std::string("1700003600"), std::string("17000"),
        std::string("480"), std::string("512")}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }
}

TEST(CreatureDelta, PendingFightsInStoreOrder) {
  std::vector<fightText> texts = baseFights();
  texts.push_back(laterFight());
  // The result below holds pointers to fights, not copies, so the store is kept alive and
  // unchanged until the checks are done.
  cm::combatStore store;
  store.Fights = cmtest::readFights(cmtest::storeJSON(texts));
  ASSERT_EQ(store.Fights.size(), 4u);
  cm::creatureShared s;
  // A value of 0 still marks the fight as shared, and an ID that matches no fight changes nothing.
  // Of four fights that leaves kId1 and kId4, since kId3 has no rows.
  s.Fights[kId2] = 0;
  s.Fights["unrelated"] = 1;
  std::vector<const cm::Fight*> pending = cm::creatureDelta(store, s);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]->ID, kId1);
  EXPECT_EQ(pending[1]->ID, kId4);
}

TEST(CreatureSharedFile, RoundTrip) {
  cm::creatureShared s;
  // Put in before "a" to show that the text is ordered by key. 9000000000 does not fit in 32 bits,
  // and -3 shows that the sign survives.
  s.Fights["b"] = -3;
  s.Fights["a"] = 9000000000;
  s.Said404 = true;
  s.LastSent = 42;
  const std::string text = cm::creatureSharedJSON(s);
  EXPECT_EQ(text, R"({"fights":{"a":9000000000,"b":-3},"said_404":true,"last_sent":42})");
  cm::creatureShared back = cm::parseCreatureShared(text);
  EXPECT_EQ(back.Fights, s.Fights);
  EXPECT_TRUE(back.Said404);
  EXPECT_EQ(back.LastSent, 42);

  // Keys match without regard to case; unknown members are passed over.
  back = cm::parseCreatureShared(R"({"FIGHTS":{"x":1},"Said_404":true,"other":[1]})");
  EXPECT_EQ(back.Fights.size(), 1u);
  EXPECT_TRUE(back.Said404);
  // An empty record still writes "fights" but leaves out "said_404" when false and "last_sent"
  // when not set.
  EXPECT_EQ(cm::creatureSharedJSON(cm::creatureShared()), R"({"fights":{}})");
}

}  // namespace

// The drop share against the local site: what is posted, what is recorded in the shared
// totals file, and what a refusal, a missing site or nothing new leaves behind.
#include "main/dropshare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main/config.h"
#include "main/site.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "sites.h"
#include "tempdir.h"

namespace {

// Filled by capture() while a DropShare test runs. It outlives the fixture, so SetUp empties it
// and a test may compare it with the exact lines of its own shares.
std::vector<std::string> gLines;
void capture(const std::string& line) { gLines.push_back(line); }

// A saved file with one character sharing drops (and one that does not).
std::string save(const std::string& tables) {
  // The tables go in as they stand, as further fields of A-Realm, so they must be Lua fields
  // parted by commas. B-Realm shares only "me" yet holds 50 kills of creature 1: were it counted,
  // a test that gives A-Realm 10 such kills would see 60.
  return "CindermothDB = {\n\t[\"chars\"] = {\n"
         "\t\t[\"A-Realm\"] = {[\"share\"] = {[\"drops\"] = true}, " +
         tables +
         "},\n"
         "\t\t[\"B-Realm\"] = {[\"share\"] = {[\"me\"] = true}, [\"kc\"] = {[1] = 50}},\n"
         "\t},\n}\n";
}

// The numbers are picked for their edge cases: 5 tames of which only 2 have a zone, a coordinate
// with two decimals, and an item with the "lim" flag set.
const char* const kExample = R"(
  ["kc"] = {[1234] = 3},
  ["tames"] = {[9] = {["fam"] = "Cat", ["zones"] = {["Elwynn Forest"] = 2}, ["n"] = 5}},
  ["vend"] = {[77] = {["name"] = "Bread Merchant", ["zone"] = "Goldshire Hills", ["n"] = 2,
              ["x"] = 45.25, ["y"] = 60, ["items"] = {[100] = {["p"] = 250, ["lim"] = true}}}})";

// Each test calls share() with the text of a saved file and then looks at three results: the
// request the site kept, the totals file in the test's own folder, and the captured log lines.
// Calling share() again in one test works against the totals the earlier call left, which is how
// growth is tested.
class DropShare : public ::testing::Test {
 protected:
  void SetUp() override {
    cm::setSiteCaFileForTests(sites::caFile());
    plat::setLogSink(capture);
    gLines.clear();
    file_ = tmp_.file("drops-shared.json");
    // The tests compare requests() with absolute numbers, so the site has to start each one with a
    // fresh count and its ordinary replies.
    sites::script("plain");
  }
  void TearDown() override {
    // The sink and the CA file are set outside the fixture object and would stay in force for
    // later tests if they were not put back.
    plat::setLogSink(nullptr);
    cm::setSiteCaFileForTests("");
    cm::setSiteTimeoutForTests(0);
  }
  plat::Status share(const std::string& saved, bool noGathers = false,
                     const std::string& site = "plain") {
    // The two slashes added to the address make every share in these tests also check that
    // trailing slashes do no harm.
    return cm::shareDropsAt(file_, sites::base(site) + "//", saved, noGathers);
  }
  // Counts at "plain" only, whichever site the share was aimed at.
  long long requests() { return sites::statNumber(sites::stats("plain"), "requests"); }
  std::string sharedFile() {
    auto t = plat::fs::readFile(file_);
    // The marker keeps a file that cannot be read apart from one that is empty.
    return t ? *t : std::string("(none)");
  }
  // The body of the site's latest drop request.
  std::string lastBody() {
    // The site leaves each drop body as drops-<number>.json in a folder beside the CA file. The
    // highest number is the latest request. With no such file best stays -1, that name cannot be
    // read, and the result is empty.
    std::string dir = plat::fs::join(plat::fs::dirName(sites::caFile()), "plain");
    auto names = plat::fs::list(dir);
    if (!names) return "";
    long best = -1;
    // Numbers are compared, not names, since as text "drops-10" sorts before "drops-9". The offset
    // 6 skips "drops-", and atol stops at the dot.
    for (const std::string& n : *names)
      if (n.rfind("drops-", 0) == 0) best = std::max(best, std::atol(n.c_str() + 6));
    auto body = plat::fs::readFile(plat::fs::join(dir, "drops-" + std::to_string(best) + ".json"));
    return body ? *body : "";
  }
  cmtest::TempDir tmp_;  // a folder of this test's own, removed with what it holds
  std::string file_;
};

TEST(DropsPath, InTheProgramFolder) {
  EXPECT_EQ(plat::fs::baseName(cm::dropsPath()), "drops-shared.json");
  // The expected folder goes through join and dirName too, so both sides are spelled by the same
  // path functions.
  EXPECT_EQ(plat::fs::dirName(cm::dropsPath()), plat::fs::dirName(plat::fs::join(cm::dir(), "x")));
}

TEST_F(DropShare, WorkedExample) {
  ASSERT_TRUE(share(save(kExample)).ok());
  EXPECT_EQ(requests(), 1);
  // Of the 5 tames 2 have a zone, so the other 3 go in a row with an empty zone. The vendor's x of
  // 45.25 is sent as 45.3, and each row ends with its count.
  EXPECT_EQ(lastBody(),
            "{\"format\":1,\"kills\":[[1234,3]],\"drops\":[],\"zones\":[],"
            "\"tames\":[[9,\"Cat\",\"\",3],[9,\"Cat\",\"Elwynn Forest\",2]],"
            "\"vendors\":[[77,\"Bread Merchant\",\"Goldshire Hills\",45.3,60,100,250,true,2]]}");
  EXPECT_EQ(gLines, std::vector<std::string>{"shared drop counts from 1 character(s): 1 kinds of "
                                             "creature, 0 item and creature pairs"});
  // The file keeps the same counts under keys made of the row's other fields joined by "|", with
  // the flag written as 1 instead of true.
  EXPECT_EQ(sharedFile(),
            "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{},"
            "\"tames\":{\"9|Cat|\":3,\"9|Cat|Elwynn Forest\":2},"
            "\"vendors\":{\"77|Bread Merchant|Goldshire Hills|45.3|60|100|250|1\":2}}");

  // Nothing grew: no request, nothing logged, the file stays.
  std::string before = sharedFile();
  // Without this the line of the first share would hide whether the second one logged anything.
  gLines.clear();
  ASSERT_TRUE(share(save(kExample)).ok());
  EXPECT_EQ(requests(), 1);
  EXPECT_TRUE(gLines.empty());
  EXPECT_EQ(sharedFile(), before);
}

TEST_F(DropShare, ShrunkCountsAndGrowth) {
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 10, [2] = 5})")).ok());
  // The tally of 1 was reset and nothing else grew: nothing is sent or saved.
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 4, [2] = 5})")).ok());
  // The file still says 10 for creature 1 although the saved count is now 4: a drop alone does not
  // rewrite it.
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(sharedFile(), "{\"kills\":{\"1\":10,\"2\":5},\"drops\":{},\"zones\":{}}");
  // Another count grew: only it is sent, and the lower total becomes the base.
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 4, [2] = 7})")).ok());
  EXPECT_EQ(requests(), 2);
  // Creature 2 went from 5 to 7, so the row carries the difference, 2, and not the total.
  EXPECT_EQ(lastBody(), "{\"format\":1,\"kills\":[[2,2]],\"drops\":[],\"zones\":[]}");
  EXPECT_EQ(sharedFile(), "{\"kills\":{\"1\":4,\"2\":7},\"drops\":{},\"zones\":{}}");
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 6, [2] = 7})")).ok());
  // The base is now 4, so a count of 6 sends 2. Measured against the old 10 this growth would have
  // been lost.
  EXPECT_EQ(lastBody(), "{\"format\":1,\"kills\":[[1,2]],\"drops\":[],\"zones\":[]}");
}

TEST_F(DropShare, GathersHeldBack) {
  const std::string gathers = R"(["kc"] = {[1] = 1},
      ["nodes"] = {["herb"] = {["Westfall"] = {["Peacebloom"] = 2}}},
      ["nodespots"] = {["herb"] = {["Westfall"] = {["Peacebloom"] = {["4,5"] = 2}}}})";
  // With noGathers set, the gathers are missing from the totals file as well as from the body, so
  // they still count as unshared.
  ASSERT_TRUE(share(save(gathers), true).ok());
  EXPECT_EQ(lastBody(), "{\"format\":1,\"kills\":[[1,1]],\"drops\":[],\"zones\":[]}");
  EXPECT_EQ(sharedFile(), "{\"kills\":{\"1\":1},\"drops\":{},\"zones\":{}}");
  // Only gathers grew: the body is empty and no request is made.
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 1},
      ["nodes"] = {["herb"] = {["Westfall"] = {["Peacebloom"] = 5}}})"),
                    true)
                  .ok());
  EXPECT_EQ(requests(), 1);
  // Turned on again: every gather that grew meanwhile goes.
  ASSERT_TRUE(share(save(gathers)).ok());
  EXPECT_EQ(requests(), 2);
  // The earlier count of 5 was held back and not recorded, so the base is still nothing and the
  // full 2 is sent. Had 5 been recorded, 2 would look like a shrunken count. The spot key "4,5"
  // becomes two columns.
  EXPECT_EQ(lastBody(),
            "{\"format\":1,\"kills\":[],\"drops\":[],\"zones\":[],"
            "\"nodes\":[[\"herb\",\"Westfall\",\"Peacebloom\",2]],"
            "\"nodespots\":[[\"herb\",\"Westfall\",\"Peacebloom\",4,5,2]]}");
  // Held back once more, the file keeps the gathers of that last share.
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 3},
      ["nodes"] = {["herb"] = {["Westfall"] = {["Peacebloom"] = 9}}})"),
                    true)
                  .ok());
  // The count of 9 was held back, so the recorded 2 stays as the base for the next share that
  // includes gathers.
  EXPECT_EQ(sharedFile(),
            "{\"kills\":{\"1\":3},\"drops\":{},\"zones\":{},"
            "\"nodes\":{\"herb|Westfall|Peacebloom\":2},"
            "\"nodespots\":{\"herb|Westfall|Peacebloom|4|5\":2}}");
}

TEST_F(DropShare, FailuresLeaveTheFile) {
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 1})")).ok());
  const std::string before = sharedFile();
  const std::string grown = save(R"(["kc"] = {[1] = 2})");
  gLines.clear();

  // One scripted reply only: the refused share uses it up, and the last share of this test gets an
  // ordinary answer again.
  sites::script("plain", R"([{"status":503,"body":"{\"error\":\"counting is paused\"}"}])");
  auto refused = share(grown);
  ASSERT_FALSE(refused.ok());
  // The words come from the "error" field of the reply's JSON body, not from the status 503.
  EXPECT_EQ(refused.error(), "the site said: counting is paused");
  EXPECT_EQ(sharedFile(), before);

  auto unreachable = share(grown, false, "closed");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().rfind("could not reach the site: ", 0), 0u) << unreachable.error();
  EXPECT_EQ(sharedFile(), before);
  EXPECT_TRUE(gLines.empty());

  // The next share offers the same growth again.
  ASSERT_TRUE(share(grown).ok());
  // The file still holds 1 after both failures, so a count of 2 offers the same single kill.
  EXPECT_EQ(lastBody(), "{\"format\":1,\"kills\":[[1,1]],\"drops\":[],\"zones\":[]}");
}

TEST_F(DropShare, NothingToCountOrUnreadable) {
  for (std::string saved : {std::string("CindermothDB = {}\n"),
                            std::string("CindermothDB = {[\"chars\"] = {[\"B\"] = {[\"share\"] = "
                                        "{[\"me\"] = true}, [\"kc\"] = {[1] = 5}}}}\n")}) {
    // Having nothing to share is a success, and it must not create an empty totals file.
    ASSERT_TRUE(share(saved).ok());
  }
  EXPECT_EQ(requests(), 0);
  EXPECT_FALSE(plat::fs::exists(file_));
  // The table is never closed, so reading the saved text fails before there is anything to post.
  auto bad = share("CindermothDB = {");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a SavedVariables file: a table that never ends at line 1");
  EXPECT_EQ(requests(), 0);
}

TEST_F(DropShare, BrokenSharedFileIsKeptAsideAndTheTotalsOfNowCountAsShared) {
  const std::string broken = "{\"kills\":{\"1\":5}";
  ASSERT_TRUE(plat::fs::writeFile(file_, broken).ok());
  const std::string tally = R"(["loot"] = {["tally"] = {[7] = {["fromId"] = {[1] = 2}}}})";
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 5}, )" + tally)).ok());
  // Nothing posted: what the broken record held is unknown, and a count posted twice
  // cannot be taken back.
  EXPECT_EQ(requests(), 0);
  auto kept = plat::fs::readFile(file_ + ".damaged-1");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, broken);
  EXPECT_EQ(sharedFile(), "{\"kills\":{\"1\":5},\"drops\":{\"7:1\":2},\"zones\":{}}");
  EXPECT_EQ(gLines.back().rfind("drops-shared.json is damaged (", 0), 0u) << gLines.back();
  // The next growth goes as usual.
  ASSERT_TRUE(share(save(R"(["kc"] = {[1] = 6}, )" + tally)).ok());
  EXPECT_EQ(lastBody(), "{\"format\":1,\"kills\":[[1,1]],\"drops\":[],\"zones\":[]}");
}

TEST_F(DropShare, RowLimitSendsPartAndRecordsAll) {
  std::string kc = "[\"kc\"] = {";
  // The ids run from 100001 to 106000, one kill each, which is 1000 rows more than a request
  // takes.
  for (int i = 1; i <= 6000; ++i) kc += "[" + std::to_string(100000 + i) + "] = 1, ";
  kc += "}";
  ASSERT_TRUE(share(save(kc)).ok());
  std::string body = lastBody();
  size_t rows = 0;
  for (size_t at = body.find("],["); at != std::string::npos; at = body.find("],[", at + 1)) ++rows;
  // The text between two rows is counted, so 4999 matches mean 5000 rows. The empty lists after
  // the kills hold no such text.
  EXPECT_EQ(rows + 1, 5000u);
  // The double bracket shows that 105000 closes the list, so the cut keeps the lowest ids.
  EXPECT_NE(body.find("[105000,1]]"), std::string::npos);
  std::string saved = sharedFile();
  EXPECT_NE(saved.find("\"106000\":1"), std::string::npos);
  // The line tells the 5000 rows that were sent, not the 6000 counts that were recorded.
  EXPECT_EQ(gLines.back(),
            "shared drop counts from 1 character(s): 5000 kinds of creature, 0 item "
            "and creature pairs");
  // The counts past the cut are recorded, so they are not offered again.
  ASSERT_TRUE(share(save(kc)).ok());
  EXPECT_EQ(requests(), 1);
}

}  // namespace

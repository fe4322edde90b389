/*
 * Checks how saved counts become rows to send. dropDelta compares new totals with old ones and
 * makes rows for counts that grew, splitting the key into typed cells and putting the growth last;
 * json() then writes the rows. dropDeltaJson must give the same text directly, and the body from
 * dropDelta serves as its measure. The totals themselves also go to JSON and back, with their keys
 * unsplit.
 */
#include "savedvars/delta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cm {
namespace {

void put(countMap& m, std::initializer_list<std::pair<const char*, int64_t>> kv) {
  for (auto& [k, v] : kv) m[k] = v;
}

// Keys are taken apart at | and each part gets the type of its column: 45.3 stays a fraction, the
// vendor's last part, 1, becomes true. The tame with an empty third part comes first although it
// was put in second, since rows follow the order of the keys as text.
TEST(DropDelta, WorkedExampleBody) {
  dropTotals now;
  put(now.Kills, {{"1234", 3}});
  put(now.Tames, {{"9|Cat|Elwynn Forest", 2}, {"9|Cat|", 3}});
  put(now.Vendors, {{"77|Bread Merchant|Goldshire Hills|45.3|60|100|250|1", 2}});
  dropBody b = dropDelta(now, dropTotals{});
  EXPECT_FALSE(b.empty());
  EXPECT_EQ(b.json(),
            "{\"format\":1,\"kills\":[[1234,3]],\"drops\":[],\"zones\":[],"
            "\"tames\":[[9,\"Cat\",\"\",3],[9,\"Cat\",\"Elwynn Forest\",2]],"
            "\"vendors\":[[77,\"Bread Merchant\",\"Goldshire Hills\",45.3,60,100,250,true,2]]}");
}

// Text order puts kill 10 before 9. What an empty part means depends on the column: the vendor's
// fourth and fifth parts become null, where a tame's empty third part is an empty string.
TEST(DropDelta, RowsOfEveryList) {
  dropTotals now;
  put(now.Kills, {{"9", 1}, {"10", 2}});
  put(now.Drops, {{"100:5", 4}});
  put(now.Zones, {{"100|Zul'Drak", 1}});
  put(now.Spots, {{"5|Westfall|1|99", 2}});
  put(now.Vendors, {{"77|Baker|Westfall|||100|0|0", 1}});
  put(now.Nodes, {{"herb|Westfall|Peacebloom", 3}});
  put(now.NodeSpots, {{"herb|Westfall|Peacebloom|4|5", 3}});
  dropBody b = dropDelta(now, dropTotals{});
  EXPECT_EQ(b.json(),
            "{\"format\":1,\"kills\":[[10,2],[9,1]],\"drops\":[[100,5,4]],"
            "\"zones\":[[100,\"Zul'Drak\",1]],\"spots\":[[5,\"Westfall\",1,99,2]],"
            "\"vendors\":[[77,\"Baker\",\"Westfall\",null,null,100,0,false,1]],"
            "\"nodes\":[[\"herb\",\"Westfall\",\"Peacebloom\",3]],"
            "\"nodespots\":[[\"herb\",\"Westfall\",\"Peacebloom\",4,5,3]]}");
  ASSERT_EQ(b.Vendors.size(), 1u);
  EXPECT_EQ(b.Vendors[0][3], cell::null());
  EXPECT_EQ(b.Vendors[0][7], cell::flag(false));
}

// Kill 1 stays at 5, 2 falls from 4 to 3 and 4 is gone from the new totals, so none of them gives
// a row; 3 grows from 2 to 7 and gives 5.
TEST(DropDelta, OnlyGrowthIsSent) {
  dropTotals now, old;
  put(now.Kills, {{"1", 5}, {"2", 3}, {"3", 7}});
  put(old.Kills, {{"1", 5}, {"2", 4}, {"3", 2}, {"4", 9}});
  dropBody b = dropDelta(now, old);
  ASSERT_EQ(b.Kills.size(), 1u);
  EXPECT_EQ(b.Kills[0], (row{cell::integer(3), cell::integer(5)}));

  dropTotals same = now;
  EXPECT_TRUE(dropDelta(now, same).empty());
  // A body of only tames is not empty, and still writes the three lists.
  dropTotals tames;
  put(tames.Tames, {{"9|Cat|", 1}});
  dropBody t = dropDelta(tames, dropTotals{});
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.json(),
            "{\"format\":1,\"kills\":[],\"drops\":[],\"zones\":[],\"tames\":[[9,\"Cat\",\"\",1]]}");
  // Node spots alone do not make a body.
  dropBody spots;
  spots.NodeSpots.push_back(row{cell::integer(1)});
  EXPECT_TRUE(spots.empty());
}

// A node's growth is the budget for its spots, spent in key order. Peacebloom has 3, used up by
// spots of 2 and 1, so the third gets no row. Copper Vein has no node and so no budget. Tin Vein
// has 1: the spot of 2 doesn't fit and is left out whole, which leaves room for the next one of 1.
TEST(DropDelta, NodeBudget) {
  dropTotals now;
  put(now.Nodes, {{"herb|Westfall|Peacebloom", 3}, {"mine|Durotar|Tin Vein", 1}});
  put(now.NodeSpots, {{"herb|Westfall|Peacebloom|1|1", 2},
                      {"herb|Westfall|Peacebloom|1|2", 1},
                      {"herb|Westfall|Peacebloom|1|3", 1},
                      {"mine|Durotar|Copper Vein|1|1", 1},
                      {"mine|Durotar|Tin Vein|5|5", 2},
                      {"mine|Durotar|Tin Vein|6|6", 1}});
  dropBody b = dropDelta(now, dropTotals{});
  ASSERT_EQ(b.NodeSpots.size(), 3u);
  EXPECT_EQ(b.NodeSpots[0][4], cell::integer(1));
  EXPECT_EQ(b.NodeSpots[1][4], cell::integer(2));
  EXPECT_EQ(b.NodeSpots[2][2], cell::text("Tin Vein"));
  EXPECT_EQ(b.NodeSpots[2][3], cell::integer(6));
}

TEST(DropDelta, ListsAreCutAt5000Rows) {
  dropTotals now;
  // Six digits each, so text order is number order and the cut keeps 100000 to 104999.
  for (int i = 0; i < 6000; ++i) now.Kills[std::to_string(100000 + i)] = 1;
  for (int i = 0; i < 6000; ++i) now.Nodes["herb|Westfall|N" + std::to_string(100000 + i)] = 1;
  now.NodeSpots["herb|Westfall|N105999|1|1"] = 1;  // its node row is past the cut
  dropBody b = dropDelta(now, dropTotals{});
  ASSERT_EQ(b.Kills.size(), 5000u);
  EXPECT_EQ(b.Kills.front()[0], cell::integer(100000));
  EXPECT_EQ(b.Kills.back()[0], cell::integer(104999));
  EXPECT_EQ(b.Nodes.size(), 5000u);
  // Its node grew by 1, and that still counts as budget although the node's row was cut.
  EXPECT_EQ(b.NodeSpots.size(), 1u);
}

// The JSON written while walking the delta is the body's JSON, with the same row counts
// and emptiness, whatever lists the delta fills, cuts or leaves empty.
TEST(DropDeltaJson, SameAsTheBody) {
  struct fixture {
    const char* name;
    dropTotals now, old;
  };
  std::vector<fixture> cases(6);
  cases[0].name = "nothing";
  cases[1].name = "every list";
  put(cases[1].now.Kills, {{"9", 1}, {"10", 2}});
  put(cases[1].now.Drops, {{"100:5", 4}});
  put(cases[1].now.Zones, {{"100|Zul'Drak", 1}});
  put(cases[1].now.Tames, {{"9|Cat|Elwynn Forest", 2}, {"9|Cat|", 3}});
  put(cases[1].now.Spots, {{"5|Westfall|1|99", 2}});
  put(cases[1].now.Vendors, {{"77|Baker|Westfall|||100|0|0", 1}});
  put(cases[1].now.Nodes, {{"herb|Westfall|Peacebloom", 3}});
  put(cases[1].now.NodeSpots, {{"herb|Westfall|Peacebloom|4|5", 3}});
  cases[2].name = "only growth, and none";
  put(cases[2].now.Kills, {{"1", 5}, {"2", 3}, {"3", 7}});
  put(cases[2].old.Kills, {{"1", 5}, {"2", 4}, {"3", 2}, {"4", 9}});
  put(cases[2].now.Spots, {{"5|Westfall|1|99", 2}});
  put(cases[2].old.Spots, {{"5|Westfall|1|99", 2}});
  cases[3].name = "tames alone";
  put(cases[3].now.Tames, {{"9|Cat|", 1}});
  cases[4].name = "node budget; node spots alone";
  // The node is in the old totals alone, so it hasn't grown and gives the spot no budget.
  put(cases[4].now.NodeSpots, {{"herb|Westfall|Peacebloom|1|1", 2}});
  put(cases[4].old.Nodes, {{"herb|Westfall|Peacebloom", 3}});
  cases[5].name = "cut at 5000 rows";
  for (int i = 0; i < 6000; ++i) cases[5].now.Kills[std::to_string(100000 + i)] = 1;
  for (int i = 0; i < 6000; ++i)
    cases[5].now.Nodes["herb|Westfall|N" + std::to_string(100000 + i)] = 1;
  cases[5].now.NodeSpots["herb|Westfall|N105999|1|1"] = 1;
  for (const fixture& c : cases) {
    SCOPED_TRACE(c.name);
    dropBody b = dropDelta(c.now, c.old);
    deltaJson j = dropDeltaJson(c.now, c.old);
    EXPECT_EQ(j.json, b.json());
    EXPECT_EQ(j.empty(), b.empty());
    // Has to follow the index order of j.rows, which is also the order in which the lists are
    // written.
    const std::vector<row>* lists[] = {&b.Kills, &b.Drops,   &b.Zones, &b.Tames,
                                       &b.Spots, &b.Vendors, &b.Nodes, &b.NodeSpots};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(j.rows[i], lists[i]->size()) << "list " << i;
  }
}

// Kills, drops and zones are written even when empty, the other lists when they hold something.
// Writing the totals that were read back must give the same text, which covers the escaped < and >
// too.
TEST(DropTotalsJson, CompactSortedAndLeftOut) {
  dropTotals t;
  EXPECT_EQ(dropTotalsJson(t), "{\"kills\":{},\"drops\":{},\"zones\":{}}");
  put(t.Kills, {{"9", 1}, {"10", 2}});
  put(t.Tames, {{"9|Cat|", 3}});
  put(t.NodeSpots, {{"herb|A <b>|x|1|1", 4}});
  const std::string js = dropTotalsJson(t);
  EXPECT_EQ(js,
            "{\"kills\":{\"10\":2,\"9\":1},\"drops\":{},\"zones\":{},\"tames\":{\"9|Cat|\":3},"
            "\"nodespots\":{\"herb|A \\u003cb\\u003e|x|1|1\":4}}");
  dropTotals back;
  ASSERT_TRUE(readDropTotals(js, back).ok());
  EXPECT_EQ(dropTotalsJson(back), js);
}

TEST(DropTotalsJson, Reading) {
  dropTotals t;
  ASSERT_TRUE(
      readDropTotals(R"( {"KILLS":{"5":3},"Other":[1,2],"nodes":null,"Drops":{"1:2":4}} )", t)
          .ok());
  EXPECT_EQ(*t.Kills.find("5"), 3);
  EXPECT_EQ(*t.Drops.find("1:2"), 4);
  EXPECT_TRUE(t.Nodes.empty());
  // Not JSON: nothing decoded.
  dropTotals bad;
  // The kills object is complete and the outer brace alone is missing, yet its entry must not be
  // kept.
  EXPECT_FALSE(readDropTotals("{\"kills\":{\"5\":3}", bad).ok());
  EXPECT_TRUE(bad.Kills.empty());
  // A wrong type keeps what was decoded.
  dropTotals typed;
  EXPECT_FALSE(readDropTotals(R"({"kills":{"5":3,"6":"x","7":2},"drops":[1]})", typed).ok());
  EXPECT_EQ(*typed.Kills.find("5"), 3);
  EXPECT_EQ(*typed.Kills.find("7"), 2);
  // find() gives null for a missing key: the entry with the wrong type leaves no count behind, not
  // even 0.
  EXPECT_EQ(typed.Kills.find("6"), nullptr);
}

}  // namespace
}  // namespace cm

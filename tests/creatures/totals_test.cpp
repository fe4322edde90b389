// Creature totals over hand-written fights whose counts were worked out by hand.
//
// Event rows: [ms, kind, src, dst, spell id, spell, amount, over, crit, extra, hp, maxhp].

#include "creatures/totals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/json.h"

namespace {

using cmtest::fightText;

std::string countsJSON(const std::vector<cm::creatureCount>& counts) {
  plat::json::Writer w;
  w.beginArray();
  for (const auto& c : counts) cm::writeCreatureCount(w, c);
  w.endArray();
  return w.take();
}

std::vector<cm::creatureCount> totalsOf(const std::vector<fightText>& fights) {
  std::vector<cm::Fight> read = cmtest::readFights(cmtest::storeJSON(fights));
  EXPECT_EQ(read.size(), fights.size()) << "fixture store did not read back whole";
  return cm::creatureTotals(read);
}

// The members after "name" (and "zones") of a creature count with every counter 0.
const char* const kZeroCounters =
    "\"fights\":1,\"kills\":0,\"deaths\":0,\"won\":0,\"died\":0,\"won_interrupted\":0,"
    "\"died_interrupted\":0,\"won_low_start\":0,\"died_low_start\":0";

struct totalsCase {
  const char* name;
  std::vector<fightText> fights;
  std::string want;  // creatureTotals as JSON
};

std::string S(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) s += p;
  return s;
}

const char* const kMeWolf = R"([{"k":"me"},{"k":"npc","n":"Forest Wolf","npc":299}])";

std::vector<totalsCase> totalsCases() {
  std::vector<totalsCase> cases;

  // The wolf never acts: it is only the player's target, and it dies.
  cases.push_back(
      {"target only, won",
       {{"", 1700000000.25, false, "Elwynn Forest", kMeWolf,
         R"([[0,"d",0,1,133,"Fireball",50,0,0,-1,-1,-1],)"
         R"([800,"x",-1,1,-1,-1,0,0,0,-1,-1,-1]])"}},
       R"([{"npc":299,"name":"Forest Wolf","zones":{"Elwynn Forest":1},"fights":1,)"
       R"("kills":1,"deaths":0,"won":1,"died":0,"won_interrupted":0,)"
       R"("died_interrupted":0,"won_low_start":0,"died_low_start":0,"abilities":[]}])"});

  // The same fight lost: died, and no won although the wolf died.
  cases.push_back({"target only, lost",
                   {{"", 1700000000.25, true, "", kMeWolf,
                     R"([[0,"d",0,1,133,"Fireball",50,0,0,-1,-1,-1],)"
                     R"([800,"x",-1,1,-1,-1,0,0,0,-1,-1,-1]])"}},
                   R"([{"npc":299,"name":"Forest Wolf","fights":1,"kills":1,"deaths":0,"won":0,)"
                   R"("died":1,"won_interrupted":0,"died_interrupted":0,"won_low_start":0,)"
                   R"("died_low_start":0,"abilities":[]}])"});

  // Rows without spell (-1/-1, or 0 and an empty name) count on spell 0 "Melee"; the swing
  // 6603 "Melee" apart.
  // Misses count on the ability; the first health row (900 of 1000) is no low start.
  cases.push_back(
      {"melee rule",
       {{"", 1700000000.25, false, "", R"([{"k":"me"},{"k":"npc","n":"Kobold Miner","npc":40}])",
         R"([[0,"d",1,0,-1,-1,10,0,0,-1,900,1000],)"
         R"([100,"d",1,0,6603,"Melee",7,0,0,-1,893,1000],)"
         R"([200,"d",1,0,-1,-1,3,0,0,-1,890,1000],)"
         R"([250,"d",1,0,0,"",2,0,0,-1,888,1000],)"
         R"([300,"m",1,0,-1,-1,0,0,0,"DODGE",-1,-1]])"}},
       S({R"([{"npc":40,"name":"Kobold Miner",)", kZeroCounters,
          R"(,"abilities":[{"spell":0,"name":"Melee","casts":0,"hits":3,"misses":1,)"
          R"("damage":15,"max_hit":10,"interrupted":0},)"
          R"({"spell":6603,"name":"Melee","casts":0,"hits":1,"damage":7,"max_hit":7,)"
          R"("interrupted":0}]}])"})});

  // Damage and a miss from a creature on the player's pet: seen, nothing else.
  cases.push_back(
      {"creature hits the pet",
       {{"", 1700000000.25, false, "",
         R"([{"k":"me"},{"k":"pet","n":"Wolfie"},{"k":"npc","n":"Murloc","npc":127}])",
         R"([[0,"d",2,1,-1,-1,20,0,0,-1,-1,-1],[50,"m",2,1,-1,-1,0,0,0,"PARRY",-1,-1]])"}},
       S({R"([{"npc":127,"name":"Murloc",)", kZeroCounters, R"(,"abilities":[]}])"})});

  // First death at T = 20000: hits at T-10001 (outside), T-10000 and T (killers, the last
  // is the killing blow); a hit after T and a second death change nothing.
  cases.push_back(
      {"killers in the ten seconds up to the first death",
       {{"", 1700000000.25, false, "",
         R"([{"k":"me"},{"k":"npc","n":"Alpha","npc":1001},{"k":"npc","n":"Bravo","npc":1002},)"
         R"({"k":"npc","n":"Charlie","npc":1003},{"k":"npc","n":"Delta","npc":1004}])",
         R"([[9999,"d",1,0,1,"Claw",5,0,0,-1,-1,-1],)"
         R"([10000,"d",2,0,2,"Bite",6,0,0,-1,-1,-1],)"
         R"([20000,"d",3,0,3,"Gore",7,0,0,-1,-1,-1],)"
         R"([20000,"x",-1,0,-1,-1,0,0,0,-1,-1,-1],)"
         R"([20001,"d",4,0,4,"Stomp",8,0,0,-1,-1,-1],)"
         R"([25000,"x",-1,0,-1,-1,0,0,0,-1,-1,-1]])"}},
       R"([{"npc":1001,"name":"Alpha","fights":1,"kills":0,"deaths":0,"won":0,"died":1,)"
       R"("won_interrupted":0,"died_interrupted":0,"won_low_start":0,"died_low_start":0,)"
       R"("abilities":[{"spell":1,"name":"Claw","casts":0,"hits":1,"damage":5,"max_hit":5,)"
       R"("interrupted":0}]},)"
       R"({"npc":1002,"name":"Bravo","fights":1,"kills":0,"deaths":1,"won":0,"died":1,)"
       R"("won_interrupted":0,"died_interrupted":0,"won_low_start":0,"died_low_start":0,)"
       R"("abilities":[{"spell":2,"name":"Bite","casts":0,"hits":1,"damage":6,"max_hit":6,)"
       R"("interrupted":0}]},)"
       R"({"npc":1003,"name":"Charlie","fights":1,"kills":0,"deaths":1,"won":0,"died":1,)"
       R"("won_interrupted":0,"died_interrupted":0,"won_low_start":0,"died_low_start":0,)"
       R"("abilities":[{"spell":3,"name":"Gore","casts":0,"hits":1,"damage":7,"max_hit":7,)"
       R"("interrupted":0,"killing_blow":1}]},)"
       R"({"npc":1004,"name":"Delta","fights":1,"kills":0,"deaths":0,"won":0,"died":1,)"
       R"("won_interrupted":0,"died_interrupted":0,"won_low_start":0,"died_low_start":0,)"
       R"("abilities":[{"spell":4,"name":"Stomp","casts":0,"hits":1,"damage":8,"max_hit":8,)"
       R"("interrupted":0}]}])"});

  // Died without a death row: lost, but no killers and no killing blow.
  cases.push_back(
      {"died without a death row",
       {{"", 1700000000.25, true, "", R"([{"k":"me"},{"k":"npc","n":"Ogre","npc":2001}])",
         R"([[0,"d",1,0,-1,-1,100,0,0,-1,-1,-1]])"}},
       R"([{"npc":2001,"name":"Ogre","fights":1,"kills":0,"deaths":0,"won":0,"died":1,)"
       R"("won_interrupted":0,"died_interrupted":0,"won_low_start":0,"died_low_start":0,)"
       R"("abilities":[{"spell":0,"name":"Melee","casts":0,"hits":1,"damage":100,)"
       R"("max_hit":100,"interrupted":0}]}])"});

  // Low start: decided by the first row with a maximum health above 0. 74 of 100 is low
  // (won, and in a lost fight), 75 of 100 is not; rows before (-1, or 0 maximum) and after
  // do not count.
  {
    const char* boar = R"([{"k":"me"},{"k":"npc","n":"Boar","npc":3001}])";
    cases.push_back(
        {"low start",
         {{"", 1700000000.25, false, "", boar,
           R"([[0,"d",0,1,133,"Fireball",5,0,0,-1,-1,-1],)"
           R"([50,"m",1,0,-1,-1,0,0,0,"DODGE",50,0],)"
           R"([100,"d",1,0,-1,-1,4,0,0,-1,74,100],)"
           R"([200,"d",1,0,-1,-1,4,0,0,-1,10,100]])"},
          {"", 1700000100.5, false, "", boar,
           R"([[0,"d",1,0,-1,-1,4,0,0,-1,75,100],[100,"d",1,0,-1,-1,4,0,0,-1,1,100]])"},
          {"", 1700000200.75, true, "", boar, R"([[0,"d",1,0,-1,-1,4,0,0,-1,74,100]])"}},
         R"([{"npc":3001,"name":"Boar","fights":3,"kills":0,"deaths":0,"won":0,"died":1,)"
         R"("won_interrupted":0,"died_interrupted":0,"won_low_start":1,"died_low_start":1,)"
         R"("abilities":[{"spell":0,"name":"Melee","casts":0,"hits":5,"misses":1,"damage":20,)"
         R"("max_hit":4,"interrupted":0}]}])"});
  }

  // Another player interrupts the creature's cast: counted on the ability of that name, the
  // fight not marked. The creature's own interrupt of the player counts with the stopped
  // spell.
  cases.push_back(
      {"interrupt by another player",
       {{"", 1700000000.25, false, "",
         R"([{"k":"me"},{"k":"npc","n":"Defias Conjurer","npc":4001},)"
         R"({"k":"player","n":"Player 1"}])",
         R"([[0,"s",1,-1,686,"Shadow Bolt",0,0,0,-1,-1,-1],)"
         R"([500,"i",2,1,2139,"Counterspell",0,0,0,"Shadow Bolt",-1,-1],)"
         R"([900,"i",1,0,2139,"Counterspell",0,0,0,"Frostbolt",-1,-1],)"
         R"([1000,"d",0,1,133,"Fireball",30,0,0,-1,-1,-1]])"}},
       S({R"([{"npc":4001,"name":"Defias Conjurer",)", kZeroCounters,
          R"(,"abilities":[{"spell":2139,"name":"Counterspell","casts":0,"hits":0,)"
          R"("damage":0,"max_hit":0,"interrupted":0,"interrupts_player":1,)"
          R"("stopped":{"Frostbolt":1}},)"
          R"({"spell":686,"name":"Shadow Bolt","casts":1,"hits":0,"damage":0,"max_hit":0,)"
          R"("interrupted":1}]}])"})});

  // The same interrupt by the player's pet also marks the fight. The interrupt counts on the
  // first ability of that name (686, not the later 9613); an interrupted spell the creature
  // never began gets an ability of spell 0.
  cases.push_back(
      {"interrupt by the pet",
       {{"", 1700000000.25, false, "",
         R"([{"k":"me"},{"k":"pet","n":"Felhunter"},)"
         R"({"k":"npc","n":"Defias Conjurer","npc":4001}])",
         R"([[0,"s",2,-1,686,"Shadow Bolt",0,0,0,-1,-1,-1],)"
         R"([100,"s",2,-1,9613,"Shadow Bolt",0,0,0,-1,-1,-1],)"
         R"([200,"d",2,0,9613,"Shadow Bolt",3,0,0,-1,-1,-1],)"
         R"([300,"i",1,2,19647,"Spell Lock",0,0,0,"Shadow Bolt",-1,-1],)"
         R"([600,"i",1,2,19647,"Spell Lock",0,0,0,"Fear",-1,-1],)"
         R"([700,"x",0,2,-1,-1,0,0,0,-1,-1,-1]])"}},
       R"([{"npc":4001,"name":"Defias Conjurer","fights":1,"kills":1,"deaths":0,"won":1,)"
       R"("died":0,"won_interrupted":1,"died_interrupted":0,"won_low_start":0,)"
       R"("died_low_start":0,"abilities":[)"
       R"({"spell":9613,"name":"Shadow Bolt","casts":1,"hits":1,"damage":3,"max_hit":3,)"
       R"("interrupted":0},)"
       R"({"spell":0,"name":"Fear","casts":0,"hits":0,"damage":0,"max_hit":0,"interrupted":1},)"
       R"({"spell":686,"name":"Shadow Bolt","casts":1,"hits":0,"damage":0,"max_hit":0,)"
       R"("interrupted":1}]}])"});

  // Equal damage is ordered by name in byte order: capitals first.
  cases.push_back(
      {"equal damage by name",
       {{"", 1700000000.25, false, "", R"([{"k":"me"},{"k":"npc","n":"Gremlin","npc":7001}])",
         R"([[0,"d",1,0,11,"axe",5,0,0,-1,-1,-1],[10,"d",1,0,12,"Zap",5,0,1,-1,-1,-1],)"
         R"([20,"d",1,0,13,"Bolt",9,0,0,-1,-1,-1]])"}},
       S({R"([{"npc":7001,"name":"Gremlin",)", kZeroCounters,
          R"(,"abilities":[{"spell":13,"name":"Bolt","casts":0,"hits":1,"damage":9,)"
          R"("max_hit":9,"interrupted":0},)"
          R"({"spell":12,"name":"Zap","casts":0,"hits":1,"damage":5,"max_hit":5,)"
          R"("interrupted":0},)"
          R"({"spell":11,"name":"axe","casts":0,"hits":1,"damage":5,"max_hit":5,)"
          R"("interrupted":0}]}])"})});

  // Rows as JSON may give them: floats cut toward zero, a text or a boolean where a number
  // belongs reads as -1, null where a text belongs as empty, an 11-value row is passed over
  // (the bat is never seen), a 13-value row counts, and a two-letter kind counts for
  // nothing.
  cases.push_back(
      {"rows in their general form",
       {{"", 1700000000.25, false, "",
         R"([{"k":"me"},{"k":"npc","n":"Ghoul","npc":6001},{"k":"npc","n":"Bat","npc":6002}])",
         R"([[0.9,"d",1.0,0,-1,-1,7.9,0,0,-1,-1,-1],)"
         R"([-0.5,"d",1,0.0,-1,-1,2.5e1,0,0,-1,-1,-1],)"
         R"([100,"d","2",0,-1,-1,50,0,0,-1,-1,-1],)"
         R"([200,"d",2,0,-1,-1,50,0,0,-1,-1],)"
         R"([300,"dd",1,0,-1,-1,9,0,0,-1,-1,-1],)"
         R"([400,"d",1,0,-1,-1,3,0,0,-1,-1,-1,"more"],)"
         R"([500,"d",1,0,true,null,4,0,0,-1,-1,-1]])"}},
       S({R"([{"npc":6001,"name":"Ghoul",)", kZeroCounters,
          R"(,"abilities":[{"spell":0,"name":"Melee","casts":0,"hits":4,"damage":39,)"
          R"("max_hit":25,"interrupted":0}]}])"})});

  // Counts over several fights: sorted by creature id, named after the first actor met,
  // one fight however many actors share an id, zones counted per fight; a fight without
  // rows counts for nothing.
  cases.push_back(
      {"several fights",
       {{"", 1700000000.25, false, "Duskwood",
         R"([{"k":"me"},{"k":"npc","n":"Zeta Spider","npc":9},{"k":"npc","n":"Alpha Rat","npc":3}])",
         R"([[0,"d",0,1,133,"Fireball",5,0,0,-1,-1,-1],[10,"d",0,2,133,"Fireball",5,0,0,-1,-1,-1]])"},
        {"", 1700000100.5, false, "Duskwood",
         R"([{"k":"me"},{"k":"npc","n":"Renamed Rat","npc":3},{"k":"npc","n":"Rat","npc":3}])",
         R"([[0,"d",0,1,133,"Fireball",5,0,0,-1,-1,-1],[10,"x",0,2,-1,-1,0,0,0,-1,-1,-1]])"},
        {"", 1700000200.5, false, "Westfall", R"([{"k":"me"},{"k":"npc","n":"Rat","npc":3}])",
         R"([[0,"d",0,1,133,"Fireball",5,0,0,-1,-1,-1]])"},
        {"", 1700000300.5, false, "Westfall", R"([{"k":"me"},{"k":"npc","n":"Ghost","npc":77}])",
         ""},
        {"", 1700000400.5, false, "", R"([{"k":"me"},{"k":"npc","n":"Rat","npc":3}])",
         R"([[0,"d",0,1,133,"Fireball",5,0,0,-1,-1,-1]])"}},
       R"([{"npc":3,"name":"Alpha Rat","zones":{"Duskwood":2,"Westfall":1},"fights":4,)"
       R"("kills":1,"deaths":0,"won":1,"died":0,"won_interrupted":0,"died_interrupted":0,)"
       R"("won_low_start":0,"died_low_start":0,"abilities":[]},)"
       R"({"npc":9,"name":"Zeta Spider","zones":{"Duskwood":1},"fights":1,"kills":0,)"
       R"("deaths":0,"won":0,"died":0,"won_interrupted":0,"died_interrupted":0,)"
       R"("won_low_start":0,"died_low_start":0,"abilities":[]}])"});

  // Not creatures: an "npc" with id 0, other kinds, an index out of range.
  cases.push_back(
      {"no creature actor",
       {{"", 1700000000.25, false, "",
         R"([{"k":"me"},{"k":"npc","n":"Totem","npc":0},{"k":"player","n":"Player 1"}])",
         R"([[0,"d",1,0,-1,-1,5,0,0,-1,-1,-1],[5,"d",7,0,-1,-1,5,0,0,-1,-1,-1],)"
         R"([9,"d",2,0,-1,-1,5,0,0,-1,-1,-1],[10,"d",0,-3,-1,-1,5,0,0,-1,-1,-1]])"}},
       "[]"});

  // Rows with an amount no log line gives (above 1e15, or below -1) are passed over: they
  // neither decide the low start (10 of 100) nor make the bat seen. -1, a cell without a
  // number, and 1e15 itself count.
  cases.push_back(
      {"impossible amounts",
       {{"", 1700000000.25, false, "",
         R"([{"k":"me"},{"k":"npc","n":"Wolf","npc":299},{"k":"npc","n":"Bat","npc":300}])",
         R"([[0,"d",1,0,5,"Bite",1000000000000001,0,0,-1,10,100],)"
         R"([5,"s",2,-1,7,"Screech",1000000000000001,0,0,-1,-1,-1],)"
         R"([10,"d",1,0,5,"Bite",-2,0,0,-1,10,100],)"
         R"([20,"d",1,0,5,"Bite",-1,0,0,-1,90,100],)"
         R"([30,"d",1,0,5,"Bite",1000000000000000,0,0,-1,80,100]])"}},
       S({R"([{"npc":299,"name":"Wolf",)", kZeroCounters,
          R"(,"abilities":[{"spell":5,"name":"Bite","casts":0,"hits":2,)"
          R"("damage":999999999999999,"max_hit":1000000000000000,"interrupted":0}]}])"})});

  // A fight without a "me" actor has nothing aimed at the player: rows without a
  // destination are no hits on the player and no death of the player.
  cases.push_back({"no me actor",
                   {{"", 1700000000.25, false, "", R"([{"k":"npc","n":"Imp","npc":8}])",
                     R"([[0,"d",0,-1,-1,-1,5,0,0,-1,-1,-1],[10,"x",-1,-1,-1,-1,0,0,0,-1,-1,-1]])"}},
                   S({R"([{"npc":8,"name":"Imp",)", kZeroCounters, R"(,"abilities":[]}])"})});

  return cases;
}

TEST(CreatureTotals, HandWorkedFights) {
  for (const totalsCase& c : totalsCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(countsJSON(totalsOf(c.fights)), c.want);
  }
}

TEST(CreatureTotals, AbilitiesCutToEighty) {
  // 81 abilities S01..S81 with damage 1..81: the one with the least damage goes.
  std::string rows = "[";
  for (int i = 1; i <= 81; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "S%02d", i);
    if (i > 1) rows += ",";
    rows += "[" + std::to_string(i * 10) + ",\"d\",1,0," + std::to_string(1000 + i) + ",\"" + name +
            "\"," + std::to_string(i) + ",0,0,-1,-1,-1]";
  }
  rows += "]";
  auto counts = totalsOf(
      {{"", 1700000000.25, false, "", R"([{"k":"me"},{"k":"npc","n":"Gnoll","npc":5001}])", rows}});
  ASSERT_EQ(counts.size(), 1u);
  const auto& ab = counts[0].Abilities;
  ASSERT_EQ(ab.size(), 80u);
  EXPECT_EQ(ab.front().Name, "S81");
  EXPECT_EQ(ab.front().Damage, 81);
  EXPECT_EQ(ab.back().Name, "S02");
  EXPECT_EQ(ab.back().Spell, 1002);
  for (size_t i = 1; i < ab.size(); ++i) EXPECT_GT(ab[i - 1].Damage, ab[i].Damage);
  // The lookup follows what was kept.
  EXPECT_EQ(counts[0].abilityBy.size(), 80u);
  EXPECT_EQ(counts[0].abilityBy.count("1001|S01"), 0u);
  ASSERT_EQ(counts[0].abilityBy.count("1081|S81"), 1u);
  EXPECT_EQ(counts[0].abilityBy.at("1081|S81"), 0u);
}

TEST(CreatureTotals, DamageHeldAtTheTopOfItsRange) {
  // 9,224 hits of 1e15 pass the 64-bit range (about 9.22e18): the sum stays at its top.
  std::string rows = "[";
  for (int i = 0; i < 9224; ++i) {
    if (i > 0) rows += ",";
    rows += "[" + std::to_string(i) + R"(,"d",1,0,5,"Bite",1000000000000000,0,0,-1,-1,-1])";
  }
  rows += "]";
  auto counts = totalsOf({{"", 1700000000.25, false, "", kMeWolf, rows}});
  ASSERT_EQ(counts.size(), 1u);
  ASSERT_EQ(counts[0].Abilities.size(), 1u);
  EXPECT_EQ(counts[0].Abilities[0].Hits, 9224);
  EXPECT_EQ(counts[0].Abilities[0].Damage, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(counts[0].Abilities[0].MaxHit, 1000000000000000);
}

TEST(CreatureTotals, CellReaders) {
  struct cellCase {
    const char* row;
    size_t n;
    std::vector<int64_t> ints;      // evInt of columns 0..
    std::vector<std::string> strs;  // evStr of columns 0..
  };
  const cellCase cases[] = {
      {R"([1,"a",-2.7,2.7,1e2,"x\"y",9223372036854775807,1e300,-1e300,true,null,{}])",
       12,
       {1, -1, -2, 2, 100, -1, INT64_MAX, INT64_MAX, INT64_MIN, -1, -1, -1},
       {"", "a", "", "", "", "x\"y", "", "", "", "", "", ""}},
      {R"([ 5 , "\u00e9" ,[1,2], -0 ])", 4, {5, -1, -1, 0}, {"", "\xc3\xa9", "", ""}},
      {R"({"a":1})", 0, {-1}, {""}},
      {R"([])", 0, {-1}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    cm::evCells cells;
    cm::cellsOf(std::string_view(c.row), cells);
    EXPECT_EQ(cells.n, c.n);
    for (size_t i = 0; i < c.ints.size(); ++i) EXPECT_EQ(cm::evInt(cells, i), c.ints[i]) << i;
    for (size_t i = 0; i < c.strs.size(); ++i) EXPECT_EQ(cm::evStr(cells, i), c.strs[i]) << i;
  }

  // A row in its usual shape: texts where present, -1 where not.
  cm::evRow row;
  row.ms = 1500;
  row.kind = 'i';
  row.src = 2;
  row.dst = 0;
  row.sid = 2139;
  row.hasSpell = true;
  row.spell = "Counterspell";
  row.hasExtra = false;
  row.hp = 10;
  row.maxhp = 20;
  cm::evCells cells;
  cm::cellsOf(row, cells);
  EXPECT_EQ(cells.n, 12u);
  EXPECT_EQ(cm::evInt(cells, 0), 1500);
  EXPECT_EQ(cm::evStr(cells, 1), "i");
  EXPECT_EQ(cm::evStr(cells, 5), "Counterspell");
  EXPECT_EQ(cm::evInt(cells, 5), -1);
  EXPECT_EQ(cm::evStr(cells, 9), "");
  EXPECT_EQ(cm::evInt(cells, 9), -1);
  EXPECT_EQ(cm::evInt(cells, 11), 20);
}

}  // namespace

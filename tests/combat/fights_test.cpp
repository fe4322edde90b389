#include "combat/fights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "combat/fightbuilder.h"
#include "logfixture.h"

namespace cm {
namespace {

using namespace fx;

std::vector<Fight> build(const std::vector<std::string>& lines, const charMap& allowed,
                         std::string zone = "") {
  reader r;
  r.allowed = &allowed;
  r.zone = std::move(zone);
  int64_t off = 0;
  for (const std::string& l : lines) {
    decoded d = decode(l);
    EXPECT_FALSE(d.unreadable) << l;
    if (d.ok) r.feed(off, d.ev);
    off += static_cast<int64_t>(l.size());
  }
  r.close();
  return std::move(r.fights);
}

const charMap kAllowed = {{ME, "Ann"}, {ME2, "Bea"}};

std::vector<evRow> rows(const Fight& f) {
  std::vector<evRow> out;
  size_t pos = 0;
  evRow r;
  std::string_view raw;
  while (f.Ev.next(pos, r, raw)) out.push_back(r);
  return out;
}

TEST(Fights, HealsAndMissesAloneMakeNoFight) {
  auto f = build({heal(0, P2, ME, 500, 0), miss(1000, ME, NPC_A), miss(2000, NPC_A, ME),
                  heal(3000, ME, ME, 100, 0)},
                 kAllowed);
  EXPECT_TRUE(f.empty());
}

TEST(Fights, PetBeforeTheCharacterIsKnownStartsNothing) {
  auto f = build({dmg(0, PET, NPC_A, 100), dmg(1000, PET, NPC_A, 100)}, kAllowed);
  EXPECT_TRUE(f.empty());
}

TEST(Fights, PauseOfSixSecondsContinuesAndLongerCloses) {
  auto f = build({dmg(0, ME, NPC_A, 100), dmg(6000, ME, NPC_A, 200), dmg(12001, ME, NPC_A, 400)},
                 kAllowed, "Dornogal");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_DOUBLE_EQ(f[0].Start, kT0);
  EXPECT_DOUBLE_EQ(f[0].End, kT0 + 6);
  EXPECT_EQ(f[0].Done, 300);
  EXPECT_EQ(f[0].Zone, "Dornogal");
  EXPECT_EQ(f[0].Char, ME);
  EXPECT_EQ(f[0].ID, std::string(ME) + "-1757962800000");
  EXPECT_EQ(f[1].Done, 400);
  EXPECT_DOUBLE_EQ(f[1].Start, kT0 + 12.001);
  EXPECT_EQ(f[1].ID, std::string(ME) + "-1757962812001");
}

// The pause rule at its edges: a fight ends at an event more than 6 s after its last damage
// or more than 6 s before its start; an event a little earlier than the last damage (lines
// of one moment out of order) keeps it open. The times are milliseconds after 21:00:00.
TEST(Fights, PauseRuleAtItsEdges) {
  struct Case {
    const char* name;
    std::vector<int64_t> ms;
    std::vector<int64_t> done;  // each fight's damage: the i-th line deals 10^i
  } cases[] = {
      {"6 s after", {20000, 26000}, {11}},
      {"1 ms more", {20000, 26001}, {1, 10}},
      {"earlier than the last damage", {20000, 23000, 21000}, {111}},
      {"earlier than the start, within 6 s", {20000, 25000, 14000}, {111}},
      {"6 s before the start", {20000, 26000, 14000}, {111}},
      {"more than 6 s before the start", {20000, 26000, 13999}, {11, 100}},
      {"6 s after the latest, not the last line", {20000, 26000, 21000, 32000}, {1111}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    int64_t amount = 1;
    for (int64_t ms : c.ms) {
      lines.push_back(dmg(ms, ME, NPC_A, amount));
      amount *= 10;
    }
    const auto f = build(lines, kAllowed);
    ASSERT_EQ(f.size(), c.done.size());
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].Done, c.done[i]) << i;
  }
}

// The zone offset clients write right after the milliseconds, signed only when negative,
// moves neither the start of a fight nor its id; forms that are no offset keep the line
// unreadable.
TEST(Fights, ZoneOffsetsAfterTheMillisecondsLeaveStartAndId) {
  const std::string line = dmg(15899, ME, NPC_A, 100);  // 21:00:15.899
  const size_t end = line.find("  ");
  ASSERT_EQ(line.substr(end - 4, 4), ".899");
  const auto withOffset = [&](const std::string& offset) {
    return line.substr(0, end) + offset + line.substr(end);
  };
  const auto plain = build({line}, kAllowed);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_DOUBLE_EQ(plain[0].Start, kT0 + 15.899);
  EXPECT_EQ(plain[0].ID, std::string(ME) + "-1757962815899");
  for (const char* offset : {"9", "10", "12", "-4", "-11", "+1", "+5:30", "0", "-5", "+05:30"}) {
    SCOPED_TRACE(offset);
    const auto f = build({withOffset(offset)}, kAllowed);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].Start, plain[0].Start);
    EXPECT_EQ(f[0].ID, plain[0].ID);
  }
  for (const char* offset :
       {"x", "+", "-", "9x", "-4:", "+5:3", "+5:300", "5:30:1", ":30", "e2", "--4", "+-4", " 4"}) {
    SCOPED_TRACE(offset);
    const decoded d = decode(withOffset(offset));
    EXPECT_TRUE(d.unreadable);
    EXPECT_FALSE(d.ok);
  }
}

TEST(Fights, ZoneChangeAndCharacterChangeClose) {
  auto f = build({dmg(0, ME, NPC_A, 100), zone(1000, "Ardenweald"), dmg(2000, ME, NPC_A, 50),
                  dmg(3000, ME2, NPC_B, 70)},
                 kAllowed);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].Zone, "");
  EXPECT_EQ(f[1].Zone, "Ardenweald");
  EXPECT_EQ(f[1].Char, ME);
  EXPECT_EQ(f[2].Char, ME2);
  EXPECT_EQ(f[2].Done, 70);
}

TEST(Fights, CharacterNotSharedIsNeverBuilt) {
  auto f = build({dmg(0, ME, NPC_A, 100), dmg(500, NPC_A, ME, 100)}, charMap{{ME2, "Bea"}});
  EXPECT_TRUE(f.empty());
}

TEST(Fights, CandidatesOfTheTenSecondsBefore) {
  auto f = build(
      {
          dmg(0, ME, NPC_C, 1),  // knows the character, then ends long before
          cast(19900, "SPELL_CAST_START", NPC_B, "Early"),     // 10.1 s before
          cast(20000, "SPELL_CAST_START", NPC_A, "Smash"),     // 10.0 s before
          cast(25000, "SPELL_CAST_SUCCESS", NPC_C, "Unseen"),  // caster never an actor
          cast(26000, "SPELL_CAST_START", ME, "Frostbolt"), dmg(30000, ME, NPC_A, 100),
          cast(31000, "SPELL_CAST_START", NPC_B, "Later"),  // B never an actor: dropped
          interrupt(32000, P2, NPC_A),                      // A is an actor: kept
          interrupt(33000, P2, NPC_B),                      // B is not: dropped
      },
      kAllowed);
  ASSERT_EQ(f.size(), 2u);
  const Fight& g = f[1];
  ASSERT_EQ(g.Actors.size(), 3u);  // me, A, and P2 from the interrupt
  EXPECT_EQ(g.Actors[0].K, "me");
  EXPECT_EQ(g.Actors[1].K, "npc");
  EXPECT_EQ(g.Actors[1].NPC, 4242);
  EXPECT_EQ(g.Actors[1].Name, "Ogre, A");
  EXPECT_EQ(g.Actors[2].K, "player");
  EXPECT_EQ(g.Actors[2].Name, "Player 1");
  auto r = rows(g);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].ms, -10000);
  EXPECT_EQ(r[0].kind, 's');
  EXPECT_EQ(r[0].src, 1);
  EXPECT_EQ(r[0].spell, "Smash");
  EXPECT_EQ(r[1].ms, -4000);
  EXPECT_EQ(r[1].spell, "Frostbolt");
  EXPECT_EQ(r[1].src, 0);
  EXPECT_EQ(r[1].dst, -1);
  EXPECT_EQ(r[2].kind, 'd');
  EXPECT_EQ(r[2].ms, 0);
  EXPECT_EQ(r[3].kind, 'i');
  EXPECT_EQ(r[3].ms, 2000);
  EXPECT_EQ(r[3].src, 2);
  EXPECT_EQ(r[3].dst, 1);
  EXPECT_EQ(r[3].extra, "Shadow Bolt");
}

TEST(Fights, OtherPlayersNumberedByFirstOccurrence) {
  auto f = build({dmg(0, ME, NPC_A, 100), heal(500, P3, ME, 300, 0), heal(600, P2, ME, 200, 50),
                  heal(700, P3, ME, 100, 0)},
                 kAllowed);
  ASSERT_EQ(f.size(), 1u);
  const Fight& g = f[0];
  ASSERT_EQ(g.Actors.size(), 4u);
  EXPECT_EQ(g.Actors[2].Name, "Player 1");  // P3 came first
  EXPECT_EQ(g.Actors[3].Name, "Player 2");
  EXPECT_EQ(g.HealIn, 300 + 150 + 100);
  EXPECT_EQ(g.HealOut, 0);
  ASSERT_EQ(g.Heals.size(), 2u);
  EXPECT_EQ(g.Heals[0].a, 2);  // P3: total 400
  EXPECT_EQ(g.Heals[0].hits, 2);
  EXPECT_EQ(g.Heals[0].total, 400);
  EXPECT_EQ(g.Heals[0].big, 300);
  EXPECT_EQ(g.Heals[1].a, 3);
  EXPECT_EQ(g.Heals[1].total, 200);  // overhealing included in the total
}

// Units are registered in the order they first appear, named as there, but whether one is
// the player's own is known from the whole fight: a pet first seen without its owner's flags
// is a pet all the same.
TEST(Fights, UnitKindFromTheWholeFightNameFromItsFirstRow) {
  std::string first = heal(500, ME, PET, 50, 0);
  const std::string asOwn = std::string(PET) + ",\"Wolf\",0x1111";
  ASSERT_NE(first.find(asOwn), std::string::npos);
  first.replace(first.find(asOwn), asOwn.size(), std::string(PET) + ",\"Cub\",0xa48");
  for (bool ownLater : {true, false}) {
    std::vector<std::string> lines = {dmg(0, ME, NPC_A, 100), first};
    if (ownLater) lines.push_back(swing(1000, PET, NPC_B, 20));
    lines.push_back(dmg(1500, NPC_B, ME, 10));
    auto f = build(lines, kAllowed);
    ASSERT_EQ(f.size(), 1u);
    const Fight& g = f[0];
    ASSERT_EQ(g.Actors.size(), 4u) << ownLater;
    EXPECT_EQ(g.Actors[0].K, "me");
    EXPECT_EQ(g.Actors[1].NPC, 4242);
    EXPECT_EQ(g.Actors[2].K, ownLater ? "pet" : "npc");
    EXPECT_EQ(g.Actors[2].Name, "Cub");
    EXPECT_EQ(g.Actors[2].NPC, ownLater ? 0 : 165189);
    EXPECT_EQ(g.Actors[3].NPC, 4343);
    auto r = rows(g);
    ASSERT_EQ(r.size(), ownLater ? 4u : 3u);
    EXPECT_EQ(r[1].dst, 2);
    EXPECT_EQ(r.back().src, 3);
  }
}

// A fight whose first events have no texts to keep: no spell name, no extra text, units
// without names.
TEST(Fights, FirstEventsWithoutTexts) {
  std::string first = dmg(0, ME, NPC_A, 100, 133, "");
  const std::string named = std::string(ME) + ",\"Ann-Realm\"";
  ASSERT_NE(first.find(named), std::string::npos);
  first.replace(first.find(named), named.size(), std::string(ME) + ",nil");
  auto f = build({first, died(500, NPC_A), dmg(900, ME, NPC_A, 50)}, kAllowed);
  ASSERT_EQ(f.size(), 1u);
  const Fight& g = f[0];
  EXPECT_EQ(g.Done, 150);
  EXPECT_EQ(g.Kills, 1);
  ASSERT_EQ(g.Actors.size(), 2u);
  ASSERT_EQ(g.Out.size(), 2u);
  EXPECT_EQ(g.Out[0].spell, "");
  EXPECT_EQ(g.Out[0].total, 100);
  EXPECT_EQ(g.Out[1].spell, "Fireball");
  auto r = rows(g);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[0].hasSpell);
  EXPECT_EQ(r[0].spell, "");
  EXPECT_FALSE(r[0].hasExtra);
  EXPECT_EQ(r[1].kind, 'x');
}

TEST(Fights, KillsCountOnceAndDeathOfTheCharacter) {
  auto f = build({dmg(0, ME, NPC_A, 10), swing(500, PET, NPC_B, 20), died(1000, NPC_B),
                  died(1100, NPC_B), died(1200, NPC_C), dmg(1500, NPC_A, ME, 99), died(2000, ME)},
                 kAllowed);
  ASSERT_EQ(f.size(), 1u);
  const Fight& g = f[0];
  EXPECT_EQ(g.Kills, 1);
  EXPECT_TRUE(g.Died);
  EXPECT_EQ(g.Done, 30);
  EXPECT_EQ(g.Taken, 99);
  EXPECT_EQ(g.Actors[2].K, "pet");
  EXPECT_EQ(g.Actors[2].Name, "Wolf");
  // Rows: two damage, two deaths of B (C was never hit), damage taken, death of me.
  auto r = rows(g);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[2].kind, 'x');
  EXPECT_EQ(r[2].src, -1);
  EXPECT_EQ(r[2].sid, -1);
  EXPECT_FALSE(r[2].hasSpell);
  ASSERT_EQ(g.Out.size(), 2u);
  EXPECT_EQ(g.Out[0].spell, "Melee");  // 20 before 10
  EXPECT_EQ(g.Out[0].sid, 6603);
  EXPECT_EQ(g.Out[0].a, 2);
}

TEST(Fights, LowestHealthAfterSamples) {
  auto f = build({dmg(0, NPC_A, ME, 10, 5, "Claw", false, ME, 500, 1000),
                  dmg(100, NPC_A, ME, 10, 5, "Claw", true, ME, 0, 1000),
                  dmg(200, NPC_A, ME, 10, 5, "Claw", false, ME, 300, 1200),
                  dmg(300, NPC_A, ME, 10, 5, "Claw", false, NPC_A, 1, 1)},
                 kAllowed);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].LowHP, 300);
  EXPECT_EQ(f[0].MaxHP, 1200);
  auto r = rows(f[0]);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].hp, 0);
  EXPECT_EQ(r[1].maxhp, 1000);
  EXPECT_EQ(r[1].crit, 1);
  EXPECT_EQ(r[3].hp, -1);  // the block describes another unit
  EXPECT_EQ(r[3].maxhp, -1);
  ASSERT_EQ(f[0].In.size(), 1u);
  EXPECT_EQ(f[0].In[0].hits, 4);
  EXPECT_EQ(f[0].In[0].crits, 1);
}

TEST(Fights, EnvironmentalDamageHasNoSource) {
  auto f = build({env(0, ME, "Falling", 700)}, kAllowed);
  ASSERT_EQ(f.size(), 1u);
  ASSERT_EQ(f[0].In.size(), 1u);
  EXPECT_EQ(f[0].In[0].a, -1);
  EXPECT_EQ(f[0].In[0].sid, 0);
  EXPECT_EQ(f[0].In[0].spell, "Falling");
  EXPECT_EQ(f[0].Taken, 700);
  auto r = rows(f[0]);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].src, -1);
  EXPECT_EQ(r[0].sid, 0);
  EXPECT_EQ(r[0].spell, "Falling");
}

TEST(Fights, SelfHealCountsBothWays) {
  auto f = build({dmg(0, NPC_A, ME, 100), heal(1000, ME, ME, 800, 100), heal(1500, PET, P2, 50, 0)},
                 kAllowed);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].HealIn, 700);
  EXPECT_EQ(f[0].HealOut, 750);
}

TEST(Fights, OnlyZeroDamageIsDropped) {
  auto f =
      build({dmg(0, ME, NPC_A, 0), dmg(1000, NPC_A, ME, 0), heal(1500, P2, ME, 50, 0)}, kAllowed);
  EXPECT_TRUE(f.empty());
}

TEST(Fights, MissesAndDamageToOwnUnits) {
  auto f = build({dmg(0, ME, NPC_A, 100), miss(100, ME, NPC_A), miss(200, NPC_A, ME),
                  dmg(300, NPC_A, PET, 40), dmg(400, ME, PET, 5)},
                 kAllowed);
  ASSERT_EQ(f.size(), 1u);
  const Fight& g = f[0];
  EXPECT_EQ(g.Done, 100);
  EXPECT_EQ(g.Taken, 0);
  ASSERT_EQ(g.Out.size(), 1u);
  EXPECT_EQ(g.Out[0].hits, 1);
  EXPECT_EQ(g.Out[0].miss, 1);
  ASSERT_EQ(g.In.size(), 1u);
  EXPECT_EQ(g.In[0].miss, 1);
  EXPECT_EQ(g.In[0].hits, 0);
}

TEST(Fights, JsonForm) {
  auto f = build({dmg(0, ME, NPC_A, 100, 133, "Fireball", true, ME, 900, 1000),
                  heal(500, P2, ME, 50, 10), miss(700, NPC_A, ME), died(900, NPC_A)},
                 kAllowed, "Z&<");
  ASSERT_EQ(f.size(), 1u);
  std::string j = fightJSON(f[0]);
  EXPECT_EQ(j,
            "{\"id\":\"Player-1-0001-1757962800000\",\"char\":\"Player-1-0001\","
            "\"start\":1757962800,\"end\":1757962800,\"zone\":\"Z\\u0026\\u003c\",\"done\":100,"
            "\"taken\":0,\"heal_in\":40,\"heal_out\":0,\"kills\":1,\"low_hp\":900,"
            "\"max_hp\":1000,\"actors\":[{\"k\":\"me\"},{\"k\":\"npc\",\"n\":\"Ogre, A\","
            "\"npc\":4242},{\"k\":\"player\",\"n\":\"Player 1\"}],"
            "\"out\":[[0,133,\"Fireball\",1,1,0,100,100]],"
            "\"in\":[[1,133,\"Fireball\",0,0,1,0,0]],"
            "\"heals\":[[2,2061,\"Flash Heal\",1,0,0,50,50]],"
            "\"ev\":[[0,\"d\",0,1,133,\"Fireball\",100,0,1,-1,900,1000],"
            "[500,\"h\",2,0,2061,\"Flash Heal\",50,10,0,-1,-1,-1],"
            "[700,\"m\",1,0,133,\"Fireball\",0,0,0,\"DODGE\",-1,-1],"
            "[900,\"x\",-1,1,-1,-1,0,0,0,-1,-1,-1]]}");
  EXPECT_EQ(j.find(P2), std::string::npos);
  EXPECT_EQ(j.find("Cid"), std::string::npos);

  // Empty groups are written as [], no rows leave "ev" out, zero fields are left out.
  f = build({env(500, ME, "Falling", 700)}, kAllowed);
  ASSERT_EQ(f.size(), 1u);
  f[0].Ev.clear();
  EXPECT_EQ(fightJSON(f[0]),
            "{\"id\":\"Player-1-0001-1757962800500\",\"char\":\"Player-1-0001\","
            "\"start\":1757962800.5,\"end\":1757962800.5,\"done\":0,\"taken\":700,"
            "\"heal_in\":0,\"heal_out\":0,\"kills\":0,\"actors\":[{\"k\":\"me\"}],\"out\":[],"
            "\"in\":[[-1,0,\"Falling\",1,0,0,700,700]],\"heals\":[]}");
}

// A reading whose fights name 60 spells and units of its own, none of them met before.
std::vector<Fight> readingNaming(const std::string& what) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    const std::string npc = "Creature-0-1-2-3-" + std::to_string(5000 + i) + "-" + what;
    lines.push_back(dmg(i * 100, ME, npc, 100 + i, 1000 + i, what + " spell " + std::to_string(i)));
  }
  return build(lines, kAllowed);
}

// The shared texts live as long as the fights that refer to them: once a reading's fights
// are gone the pool is as before, whatever names they held, and a fight kept past later
// readings keeps every text it refers to.
TEST(Pool, TextsLiveAsLongAsTheFightsThatReferToThem) {
  const size_t before = pooledTexts();
  for (const char* what : {"Alpha", "Beta", "Gamma"}) {
    const std::vector<Fight> f = readingNaming(what);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_GE(pooledTexts(), before + 60) << what;
  }
  EXPECT_EQ(pooledTexts(), before);

  std::vector<Fight> kept = readingNaming("Kept");
  ASSERT_EQ(kept.size(), 1u);
  const std::string json = fightJSON(kept[0]);
  EXPECT_NE(json.find("Kept spell 59"), std::string::npos);
  {
    Fight copy = kept[0];
    kept.clear();  // the copy alone refers to the texts now
    for (const char* what : {"Delta", "Epsilon"}) {
      const std::vector<Fight> f = readingNaming(what);
      ASSERT_EQ(f.size(), 1u);
      EXPECT_NE(fightJSON(f[0]), json);
    }
    EXPECT_EQ(fightJSON(copy), json);
    const Fight moved = std::move(copy);
    EXPECT_EQ(fightJSON(moved), json);
  }
  EXPECT_EQ(pooledTexts(), before);
}

// The aggregate-row table against a plain map, with keys that share their length and both
// edge words (so their hashes collide) and with several hundred rows (past the table's
// first 64 slots and several growths): the same rows in the order they first appear, the
// same counts, and the same sorted order.
TEST(AggTable, AgreesWithAPlainMap) {
  struct counts {
    size_t first;  // when the row first appeared
    int64_t hits = 0, crits = 0, miss = 0, total = 0, big = 0;
  };
  using rowKey = std::tuple<int64_t, int64_t, std::string>;
  for (size_t distinct : {3u, 40u, 300u}) {
    SCOPED_TRACE(distinct);
    std::deque<std::string> spells;  // the events' texts stay where they are
    for (size_t i = 0; i < distinct; ++i)
      spells.push_back(i % 2 ? "Firebolt-" + std::to_string(i) + "-of-doom"  // colliding
                             : "S" + std::to_string(i));
    aggTable table;
    std::map<rowKey, counts> want;
    uint64_t r = 12345;
    for (int n = 0; n < 4000; ++n) {
      r = r * 6364136223846793005ULL + 1442695040888963407ULL;
      const size_t which = static_cast<size_t>(r >> 33) % distinct;
      rowIn e;
      e.kind = (r >> 20) % 5 == 0 ? kind::miss : kind::damage;
      e.crit = (r >> 25) % 3 == 0;
      e.amount = static_cast<int64_t>((r >> 40) % 1000);
      e.sid = static_cast<int64_t>(which % 3);  // rows that differ only by name or by unit
      e.spell = spells[which];
      const int64_t unit = static_cast<int64_t>((r >> 50) % 2);
      table.add(unit, e);
      auto [it, added] =
          want.try_emplace(rowKey{unit, e.sid, std::string(e.spell)}, counts{want.size()});
      counts& c = it->second;
      if (e.kind == kind::miss) {
        ++c.miss;
        continue;
      }
      ++c.hits;
      c.crits += e.crit;
      c.total += e.amount;
      c.big = std::max(c.big, e.amount);
    }
    ASSERT_EQ(table.rows().size(), want.size());
    if (want.size() > 32) {
      EXPECT_GT(table.slots(), 64u);
    }
    std::vector<const std::pair<const rowKey, counts>*> inOrder(want.size());
    for (const auto& kv : want) inOrder[kv.second.first] = &kv;
    for (size_t i = 0; i < inOrder.size(); ++i) {
      const agg& got = table.rows()[i];
      const auto& [k, c] = *inOrder[i];
      EXPECT_EQ(got.a, std::get<0>(k));
      EXPECT_EQ(got.sid, std::get<1>(k));
      EXPECT_EQ(got.spell, std::get<2>(k));
      EXPECT_EQ(got.hits, c.hits);
      EXPECT_EQ(got.crits, c.crits);
      EXPECT_EQ(got.miss, c.miss);
      EXPECT_EQ(got.total, c.total);
      EXPECT_EQ(got.big, c.big);
    }
    // Sorted: by total, largest first, then by name, equal ones in their first order.
    std::vector<const std::pair<const rowKey, counts>*> order = inOrder;
    std::stable_sort(order.begin(), order.end(), [](auto* x, auto* y) {
      if (x->second.total != y->second.total) return x->second.total > y->second.total;
      return std::get<2>(x->first) < std::get<2>(y->first);
    });
    const aggList sorted = table.sorted();
    ASSERT_EQ(sorted.size(), order.size());
    size_t pos = 0;
    agg g;
    for (const auto* kv : order) {
      ASSERT_TRUE(sorted.next(pos, g));
      EXPECT_EQ(g.a, std::get<0>(kv->first));
      EXPECT_EQ(g.sid, std::get<1>(kv->first));
      EXPECT_EQ(g.spell, std::get<2>(kv->first));
      EXPECT_EQ(g.total, kv->second.total);
    }
  }
}

TEST(Units, NpcIdAndKinds) {
  struct Row {
    const char* g;
    int64_t id;
    bool npc;
  } rows[] = {{"Creature-0-1-2-3-4242-00A", 4242, true},
              {"Vehicle-0-1-2-3-55-0", 55, true},
              {"Pet-0-1-2-3-165189-01", 165189, false},
              {"Creature-0-1-2-3-x-0", 0, true},
              {"Creature-0-1-2", 0, true},
              {"Creature-0-1-2-3-77", 77, true},
              {"Player-1-0001", 0, false},
              {"", 0, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(npcID(r.g), r.id) << r.g;
    EXPECT_EQ(isNPC(r.g), r.npc) << r.g;
  }
}

// Rows come out in time order even when the log's lines are not, equal times in the order
// of the lines; a later fight starts with none of the rows of the one before.
TEST(Fights, RowsInTimeOrderAndFreshForEachFight) {
  auto f = build({dmg(0, ME, NPC_A, 1), dmg(3000, ME, NPC_A, 2), dmg(1000, ME, NPC_A, 3),
                  cast(2000, "SPELL_CAST_START", NPC_A, "Smash"), dmg(1000, ME, NPC_A, 4),
                  dmg(20000, ME, NPC_B, 5), cast(21000, "SPELL_CAST_START", NPC_B, "Stomp"),
                  dmg(22000, ME, NPC_B, 6)},
                 kAllowed);
  ASSERT_EQ(f.size(), 2u);
  auto a = rows(f[0]);
  ASSERT_EQ(a.size(), 5u);
  const int64_t ms[] = {0, 1000, 1000, 2000, 3000};
  const int64_t amount[] = {1, 3, 4, 0, 2};
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].ms, ms[i]) << i;
    EXPECT_EQ(a[i].amount, amount[i]) << i;
  }
  EXPECT_EQ(a[3].spell, "Smash");
  auto b = rows(f[1]);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].amount, 5);
  EXPECT_EQ(b[1].spell, "Stomp");
  EXPECT_EQ(b[2].amount, 6);
  EXPECT_EQ(f[1].Done, 11);
}

// Damage and heal events needsDetail declines may go to feedDeclined instead of feed with the
// same fights built.
TEST(Reader, DeclinedEventsOnlyClosePausedFights) {
  const std::vector<std::string> lines = {
      dmg(0, P2, NPC_A, 7),      dmg(500, ME, NPC_A, 100),  heal(700, P2, P3, 50, 0),
      dmg(900, NPC_A, P2, 9),    dmg(8000, P2, NPC_A, 7),   dmg(8500, ME, NPC_B, 30),
      heal(9000, P3, P2, 10, 0), dmg(9500, PET, NPC_B, 20), dmg(30000, P3, NPC_B, 1)};
  reader full, quick;
  full.allowed = quick.allowed = &kAllowed;
  int declined = 0;
  for (const std::string& l : lines) {
    decoded d = decode(l);
    ASSERT_TRUE(d.ok) << l;
    full.feed(0, d.ev);
    if ((d.ev.kind == kind::damage || d.ev.kind == kind::heal) && !quick.needsDetail(d.ev)) {
      ++declined;
      quick.feedDeclined(d.ev);
    } else {
      quick.feed(0, d.ev);
    }
  }
  full.close();
  quick.close();
  EXPECT_GE(declined, 4);
  ASSERT_EQ(full.fights.size(), 2u);
  ASSERT_EQ(quick.fights.size(), full.fights.size());
  for (size_t i = 0; i < full.fights.size(); ++i)
    EXPECT_EQ(fightJSON(quick.fights[i]), fightJSON(full.fights[i]));
}

// Sums of amounts stop at the end of the 64-bit range; an amount beyond what a log line
// may give makes the line unreadable.
TEST(Fights, SumsOfAmountsStopAtTheEndOfTheRange) {
  EXPECT_TRUE(decode(dmg(0, ME, NPC_A, INT64_MAX)).unreadable);
  EXPECT_TRUE(decode(dmg(0, ME, NPC_A, kMaxAmount + 1)).unreadable);
  EXPECT_TRUE(decode(heal(0, P2, ME, kMaxAmount + 1, 0)).unreadable);
  reader r;
  r.allowed = &kAllowed;
  // The decoded events refer to their lines.
  const std::string lines[] = {dmg(0, ME, NPC_A, kMaxAmount), dmg(0, NPC_A, ME, kMaxAmount),
                               heal(0, ME, ME, kMaxAmount, 0)};
  decoded hit = decode(lines[0]), taken = decode(lines[1]), healed = decode(lines[2]);
  ASSERT_TRUE(hit.ok && taken.ok && healed.ok);
  healed.ev.over = -kMaxAmount;      // overhealing kept as written, even negative
  for (int i = 0; i < 10000; ++i) {  // 1e19 of each: more than 64 bits hold
    for (decoded* d : {&hit, &taken, &healed}) {
      d->ev.t = kT0 + i * 0.0001;
      r.feed(i, d->ev);
    }
  }
  r.close();
  ASSERT_EQ(r.fights.size(), 1u);
  const Fight& f = r.fights[0];
  EXPECT_EQ(f.Done, INT64_MAX);
  EXPECT_EQ(f.Taken, INT64_MAX);
  EXPECT_EQ(f.HealIn, INT64_MAX);
  EXPECT_EQ(f.HealOut, INT64_MAX);
  for (const aggList* g : {&f.Out, &f.In, &f.Heals}) {
    ASSERT_EQ(g->size(), 1u);
    EXPECT_EQ((*g)[0].total, INT64_MAX);
    EXPECT_EQ((*g)[0].hits, 10000);
  }
}

// A fight with no pause is closed when it holds as many events, or names as many units, as
// a fight may, and the next damage starts another: nothing is lost between them.
TEST(Fights, AFightWithoutPauseIsCutAtItsBounds) {
  struct Case {
    const char* name;
    size_t events;
    bool newTargets;
  } cases[] = {{"events", kMaxFightEvents + 100, false}, {"units", kMaxFightUnits + 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader r;
    r.allowed = &kAllowed;
    const std::string line = dmg(0, ME, NPC_A, 2);
    decoded d = decode(line);
    ASSERT_TRUE(d.ok);
    std::vector<std::string> targets;
    if (c.newTargets)
      for (size_t i = 0; i < c.events; ++i)
        targets.push_back("Creature-0-1-2-3-4242-" + std::to_string(i));
    for (size_t i = 0; i < c.events; ++i) {
      d.ev.t = kT0 + static_cast<double>(i) * 0.001;
      if (c.newTargets) d.ev.dst = targets[i];
      r.feed(static_cast<int64_t>(i), d.ev);
    }
    r.close();
    ASSERT_EQ(r.fights.size(), 2u);
    EXPECT_EQ(r.fights[0].Done + r.fights[1].Done, static_cast<int64_t>(2 * c.events));
    EXPECT_EQ(r.fights[0].Ev.size() + r.fights[1].Ev.size(), c.events);
    for (const Fight& f : r.fights) {
      EXPECT_LE(f.Ev.size(), kMaxFightEvents);
      EXPECT_LE(f.Actors.size(), kMaxFightUnits + 1);
    }
    EXPECT_NE(r.fights[0].ID, r.fights[1].ID);
    EXPECT_GE(r.fights[1].Start, r.fights[0].End);
  }
}

TEST(Reader, MineAndTrimRecent) {
  reader r;
  r.me = ME;
  EXPECT_TRUE(r.mine(ME, 0));
  EXPECT_TRUE(r.mine(PET, 0x1111));
  EXPECT_FALSE(r.mine(PET, 0x1110));
  EXPECT_FALSE(r.mine(P2, 0x511));  // flag bit 0x1 without a pet bit
  EXPECT_FALSE(r.mine("", 0x1111));
  // Units of every length told apart by any one byte.
  for (size_t len : {size_t{1}, size_t{7}, size_t{8}, size_t{13}, size_t{16}, size_t{17},
                     size_t{20}, size_t{24}, size_t{25}, size_t{44}}) {
    std::string g = "Player-";
    while (g.size() < len) g += static_cast<char>('0' + g.size() % 10);
    g.resize(len);
    r.me = g;
    EXPECT_TRUE(r.mine(g, 0)) << g;
    for (size_t i = 0; i < len; ++i) {
      std::string other = g;
      other[i] = '#';
      EXPECT_FALSE(r.mine(other, 0)) << other;
    }
    EXPECT_FALSE(r.mine(g + "0", 0)) << g;
  }
  r.me = ME;
  for (double t : {0.0, 5.0, 9.9, 10.0, 20.0}) {
    cev e;
    e.t = t;
    r.recent.push_back(heldEv::of(e));
  }
  r.trimRecent(20.0);
  ASSERT_EQ(r.recent.size(), 2u);
  EXPECT_EQ(r.recent[0].e.t, 10.0);
}

}  // namespace
}  // namespace cm

#include "combat/decode.h"
#include "combat/scan.h"
#include "combat/split.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace cm {
namespace {

const char* kStamp = "9/15/2025 21:37:10.071";
constexpr double kStampT = 1757965030.071;  // 19:37:10.071 UTC (Berlin summer time)

// Decodes a line kept alive for the rest of the test run (the event holds views into it).
decoded dec(std::string l) {
  static std::deque<std::string> kept;
  kept.push_back(std::move(l));
  return decode(kept.back());
}

std::string join(const std::vector<std::string>& f) {
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) {
    if (i) s += ',';
    s += f[i];
  }
  return s;
}

// A line with the usual base fields: the player hitting a creature.
std::string line(const std::string& ev, const std::vector<std::string>& tail,
                 const char* stamp = kStamp) {
  std::vector<std::string> f = {ev,
                                "Player-1-0A",
                                "\"Ann-Realm\"",
                                "0x511",
                                "0x0",
                                "Creature-0-1-2-3-4242-00AB",
                                "\"Boss, the Great\"",
                                "0x10a48",
                                "0x0"};
  f.insert(f.end(), tail.begin(), tail.end());
  return std::string(stamp) + "  " + join(f) + "\r\n";
}

// An advanced block of a fields: unit GUID, owner, current and maximum health, filler.
std::vector<std::string> block(int a) {
  std::vector<std::string> b;
  if (a == 0) return b;
  b = {"Player-1-0A", "0000000000000000", "7000", "9000"};
  while (static_cast<int>(b.size()) < a) b.push_back("11");
  return b;
}

// The outcome, the target unit and every member of the event that follows the units.
void expectSameDetail(const decoded& got, const decoded& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.unreadable, want.unreadable);
  const cev &g = got.ev, &w = want.ev;
  EXPECT_EQ(g.kind, w.kind);
  EXPECT_EQ(g.dst, w.dst);
  EXPECT_EQ(g.sid, w.sid);
  EXPECT_EQ(g.spell, w.spell);
  EXPECT_EQ(g.amount, w.amount);
  EXPECT_EQ(g.over, w.over);
  EXPECT_EQ(g.crit, w.crit);
  EXPECT_EQ(g.extra, w.extra);
  EXPECT_EQ(g.info, w.info);
  EXPECT_EQ(g.hp, w.hp);
  EXPECT_EQ(g.maxhp, w.maxhp);
}

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Layout, DamageAndHealTables) {
  struct Row {
    size_t n, prefix, suffix;
    int block, base;
    bool ok;
  } rows[] = {
      // damage, spell prefix 3
      {3 + 30, 3, 10, 19, 1, true},
      {3 + 29, 3, 10, 19, 1, true},
      {3 + 28, 3, 10, 17, 1, true},
      {3 + 27, 3, 10, 17, 0, true},
      {3 + 11, 3, 10, 0, 1, true},
      {3 + 10, 3, 10, 0, 0, true},
      {3 + 12, 3, 10, 0, 0, false},
      {3 + 26, 3, 10, 0, 0, false},
      {3 + 31, 3, 10, 0, 0, false},
      {3 + 9, 3, 10, 0, 0, false},
      // heals
      {3 + 24, 3, 4, 19, 1, true},
      {3 + 23, 3, 4, 19, 0, true},
      {3 + 22, 3, 4, 17, 1, true},
      {3 + 21, 3, 4, 17, 0, true},
      {3 + 5, 3, 4, 0, 1, true},
      {3 + 4, 3, 4, 0, 0, true},
      {3 + 6, 3, 4, 0, 0, false},
      {3 + 25, 3, 4, 0, 0, false},
  };
  for (const Row& r : rows) {
    layoutResult l = layout(r.n, r.prefix, r.suffix);
    EXPECT_EQ(l.ok, r.ok) << r.n << "/" << r.suffix;
    if (!r.ok) continue;
    EXPECT_EQ(l.block, r.block) << r.n << "/" << r.suffix;
    EXPECT_EQ(l.base, r.base) << r.n << "/" << r.suffix;
  }
}

// Damage suffix: amount, [base], overkill, school, resisted, blocked, absorbed, critical,
// glancing, then filler up to count fields.
std::vector<std::string> damageSuffix(bool base, size_t count, const char* crit = "1",
                                      const char* glance = "1") {
  std::vector<std::string> s = {"1000"};
  if (base) s.push_back("1100");
  for (const char* v : {"50", "4", "0", "0", "0"}) s.push_back(v);
  s.push_back(crit);
  s.push_back(glance);
  while (s.size() < count) s.push_back("nil");
  s.resize(count);
  return s;
}

TEST(Decode, DamageLayouts) {
  struct Row {
    int a;
    bool base;
    size_t suffix;  // suffix length as written
  } rows[] = {{19, true, 11},  {19, true, 10}, {17, true, 11},
              {17, false, 10}, {0, true, 11},  {0, false, 10}};
  for (const Row& r : rows) {
    auto tail =
        cat(cat({"133", "\"Fireball\"", "0x4"}, block(r.a)), damageSuffix(r.base, r.suffix));
    for (const char* trailer : {"", "ST", "AOE"}) {
      auto t = tail;
      if (*trailer) t.push_back(trailer);
      decoded d = dec(line("SPELL_DAMAGE", t));
      SCOPED_TRACE(::testing::Message() << "A=" << r.a << " suffix=" << r.suffix << " " << trailer);
      ASSERT_TRUE(d.ok);
      EXPECT_FALSE(d.unreadable);
      const cev& e = d.ev;
      EXPECT_EQ(e.kind, kind::damage);
      EXPECT_EQ(e.ev, "SPELL_DAMAGE");
      EXPECT_DOUBLE_EQ(e.t, kStampT);
      EXPECT_EQ(e.src, "Player-1-0A");
      EXPECT_EQ(e.srcName, "Ann-Realm");
      EXPECT_EQ(e.srcF, 0x511);
      EXPECT_EQ(e.dst, "Creature-0-1-2-3-4242-00AB");
      EXPECT_EQ(e.dstName, "Boss, the Great");
      EXPECT_EQ(e.dstF, 0x10a48);
      EXPECT_EQ(e.sid, 133);
      EXPECT_EQ(e.spell, "Fireball");
      EXPECT_EQ(e.amount, 1000);
      EXPECT_EQ(e.over, 50);
      EXPECT_TRUE(e.crit);
      EXPECT_EQ(e.extra, "G");
      EXPECT_EQ(e.info, r.a ? "Player-1-0A" : "");
      EXPECT_EQ(e.hp, r.a ? 7000 : 0);
      EXPECT_EQ(e.maxhp, r.a ? 9000 : 0);
    }
  }
}

// A tail reads the same from a plain record as from one walked field by field (a doubled
// quote in the source name), for every layout, with and without a trailer.
TEST(Decode, TailsAlikeInPlainAndWalkedRecords) {
  std::vector<std::vector<std::string>> tails;
  for (int a : {0, 17, 19}) {
    for (bool base : {false, true}) {
      tails.push_back(
          cat(cat({"133", "\"Fire, ball\"", "0x4"}, block(a)), damageSuffix(base, base ? 11 : 10)));
      tails.push_back(cat(block(a), damageSuffix(base, base ? 11 : 10)));  // a swing
      tails.push_back(cat(cat({"133", "\"Mend\"", "0x4"}, block(a)),
                          base ? std::vector<std::string>{"900", "800", "100", "0", "1"}
                               : std::vector<std::string>{"900", "100", "0", "1"}));
    }
  }
  for (const char* ev : {"SPELL_DAMAGE", "SWING_DAMAGE", "SPELL_HEAL", "SPELL_MISSED"}) {
    for (const auto& tail : tails) {
      for (const char* trailer : {"", "ST", "AOE"}) {
        auto t = tail;
        if (*trailer) t.push_back(trailer);
        const std::string plain = line(ev, t);
        std::string walked = plain;
        walked.replace(walked.find("\"Ann-Realm\""), 11, "\"Ann\"\"Realm\"");
        decoded p = dec(plain), w = dec(walked);
        SCOPED_TRACE(plain);
        EXPECT_EQ(w.ev.srcName, "Ann\"Realm");
        expectSameDetail(w, p);
      }
    }
  }
  // One row worked out: a spell heal with a 17-field block and a base amount.
  decoded d = dec(line("SPELL_HEAL", tails[2 * 3 + 3 + 2]));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.amount, 900);
  EXPECT_EQ(d.ev.over, 100);
  EXPECT_TRUE(d.ev.crit);
  EXPECT_EQ(d.ev.hp, 7000);
}

TEST(Decode, TwentyNineFieldTailReadsBaseAmount) {
  // 19-field block and a ten-field suffix without a base amount: still read as carrying
  // one, so overkill comes from suffix position 2 and the critical flag from position 7.
  auto tail = cat(cat({"133", "Fireball", "0x4"}, block(19)),
                  {"1000", "60", "4", "0", "0", "0", "1", "0", "1", "nil"});
  decoded d = dec(line("SPELL_DAMAGE", tail));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.amount, 1000);
  EXPECT_EQ(d.ev.over, 4);
  EXPECT_FALSE(d.ev.crit);     // position 7
  EXPECT_EQ(d.ev.extra, "G");  // position 8

  // 17-field block, no base: overkill from position 1, critical from position 6.
  tail = cat(cat({"133", "Fireball", "0x4"}, block(17)),
             {"1000", "-1", "4", "0", "0", "0", "1", "", "nil", "nil"});
  d = dec(line("SPELL_DAMAGE", tail));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.over, 0);  // -1 clamps to 0
  EXPECT_TRUE(d.ev.crit);
  EXPECT_EQ(d.ev.extra, "");  // an empty glancing field is not "1"
}

TEST(Decode, HealLayouts) {
  struct Row {
    int a;
    bool base;
  } rows[] = {{19, true}, {19, false}, {17, true}, {17, false}, {0, true}, {0, false}};
  for (const Row& r : rows) {
    std::vector<std::string> suffix = {"800"};
    if (r.base) suffix.push_back("900");
    for (const char* v : {"30", "0", "1"}) suffix.push_back(v);
    auto tail = cat(cat({"2061", "\"Flash Heal\"", "0x2"}, block(r.a)), suffix);
    decoded d = dec(line("SPELL_PERIODIC_HEAL", tail));
    SCOPED_TRACE(::testing::Message() << "A=" << r.a << " base=" << r.base);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.ev.kind, kind::heal);
    EXPECT_EQ(d.ev.sid, 2061);
    EXPECT_EQ(d.ev.spell, "Flash Heal");
    EXPECT_EQ(d.ev.amount, 800);
    EXPECT_EQ(d.ev.over, 30);
    EXPECT_TRUE(d.ev.crit);
    EXPECT_EQ(d.ev.hp, r.a ? 7000 : 0);
    EXPECT_EQ(d.ev.maxhp, r.a ? 9000 : 0);
  }
  // Overhealing is kept as written, even when negative.
  decoded d = dec(line("SPELL_HEAL", {"1", "H", "0x2", "800", "-3", "0", "nil"}));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.over, -3);
  EXPECT_FALSE(d.ev.crit);
}

TEST(Decode, SwingAndEnvironment) {
  decoded d = dec(line("SWING_DAMAGE", cat(block(19), damageSuffix(true, 11, "nil", "nil"))));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.sid, 6603);
  EXPECT_EQ(d.ev.spell, "Melee");
  EXPECT_EQ(d.ev.amount, 1000);
  EXPECT_FALSE(d.ev.crit);
  EXPECT_EQ(d.ev.extra, "");

  d = dec(line("ENVIRONMENTAL_DAMAGE", cat(cat(block(19), {"Falling"}), damageSuffix(true, 11))));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.kind, kind::damage);
  EXPECT_EQ(d.ev.sid, 0);
  EXPECT_EQ(d.ev.spell, "Falling");
  EXPECT_EQ(d.ev.amount, 1000);
  EXPECT_EQ(d.ev.over, 50);
  EXPECT_EQ(d.ev.hp, 7000);

  d = dec(line("ENVIRONMENTAL_DAMAGE", cat({"Lava"}, damageSuffix(true, 11))));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.spell, "Lava");
  EXPECT_EQ(d.ev.over, 50);
  EXPECT_EQ(d.ev.info, "");

  d = dec(line("SWING_MISSED", {"DODGE", "nil"}));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.kind, kind::miss);
  EXPECT_EQ(d.ev.extra, "DODGE");
  EXPECT_EQ(d.ev.sid, 6603);
  EXPECT_EQ(d.ev.spell, "Melee");

  d = dec(line("SPELL_MISSED", {"5", "Bolt", "0x1", "1", "ABSORB", "nil", "300"}));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.extra, "ABSORB");  // the first miss type after the spell fields
  EXPECT_EQ(d.ev.spell, "Bolt");
}

TEST(Decode, OtherKinds) {
  struct Row {
    const char* ev;
    std::vector<std::string> tail;
    uint8_t kind;
    int64_t sid;
    const char* spell;
    const char* extra;
  } rows[] = {
      {"UNIT_DIED", {}, kind::died, 0, "", ""},
      {"PARTY_KILL", {}, kind::partyKill, 0, "", ""},
      {"SPELL_CAST_START", {"10", "\"Big, Bad\"", "0x1"}, kind::castStart, 10, "Big, Bad", ""},
      {"SPELL_CAST_SUCCESS", {"11", "S", "0x1"}, kind::castSuccess, 11, "S", ""},
      {"SPELL_SUMMON", {"12", "Wolf", "0x1"}, kind::summon, 12, "Wolf", ""},
      {"SPELL_CAST_FAILED",
       {"13", "F", "0x1", "Out of range"},
       kind::castFailed,
       13,
       "F",
       "Out of range"},
      {"SPELL_INTERRUPT",
       {"14", "Kick", "0x1", "99", "Shadow Bolt", "0x20"},
       kind::interrupt,
       14,
       "Kick",
       "Shadow Bolt"},
      {"SPELL_AURA_APPLIED", {"15", "Curse", "0x20", "DEBUFF"}, kind::debuff, 15, "Curse", ""},
      {"SPELL_AURA_APPLIED",
       {"16", "\"Hex, Mark\"", "0x20", "\"DEBUFF\"", "500"},
       kind::debuff,
       16,
       "Hex, Mark",
       ""},
  };
  for (const Row& r : rows) {
    decoded d = dec(line(r.ev, r.tail));
    SCOPED_TRACE(r.ev);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.ev.kind, r.kind);
    EXPECT_EQ(d.ev.sid, r.sid);
    EXPECT_EQ(d.ev.spell, r.spell);
    EXPECT_EQ(d.ev.extra, r.extra);
    EXPECT_EQ(d.ev.dstName, "Boss, the Great");
  }
  decoded z = dec(std::string(kStamp) + "  ZONE_CHANGE,2552,\"Dornogal\",0\n");
  ASSERT_TRUE(z.ok);
  EXPECT_EQ(z.ev.kind, kind::zone);
  EXPECT_EQ(z.ev.extra, "Dornogal");
  EXPECT_EQ(z.ev.src, "");
  z = dec(std::string(kStamp) + "  ZONE_CHANGE,2552,Dornogal");
  ASSERT_TRUE(z.ok);
  EXPECT_EQ(z.ev.extra, "Dornogal");
}

// The aura type sits at every distance from the record's start (a spell name of 0 to 40
// letters before it), and an aura with no debuff word where a near miss lies on each side.
TEST(Decode, DebuffFoundWhereverItLies) {
  for (size_t pad = 0; pad <= 40; ++pad) {
    SCOPED_TRACE(pad);
    const std::string spell(pad, 'D');
    decoded d = dec(line("SPELL_AURA_APPLIED", {"15", spell, "0x20", "DEBUFF"}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.ev.kind, kind::debuff);
    EXPECT_EQ(d.ev.spell, spell);
    d = dec(line("SPELL_AURA_APPLIED", {"15", spell, "0x20", "DEBUFF", "500"}));
    EXPECT_TRUE(d.ok);
    d = dec(line("SPELL_AURA_APPLIED", {"15", spell + "DEBUF", "0x20", "DEBUGF"}));
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.unreadable);
  }
}

TEST(Decode, Outcomes) {
  std::string s(kStamp);
  struct Row {
    std::string line;
    bool unreadable;
  } rejected[] = {
      {"9/15/2025 21:37:10.071 SPELL_DAMAGE,x", false},  // one space only
      {"garbage  SPELL_AURA_REMOVED,a,b,c,d,e,f,g,h,1,2,3", false},
      {s + "  SPELL_AURA_REMOVED,a,b", false},
      {"9/15 21:37:10.071  SPELL_DAMAGE,a,b,c,d,e,f,g,h,1,2,3", true},
      {"9/15/2025 21:37:10.071x  SPELL_HEAL,a,b,c,d,e,f,g,h,1,2,3", true},
      {"9/15/2025 21:37  UNIT_DIED,a,b,c,d,e,f,g,h", true},
      {s + "  ZONE_CHANGE,1", false},
      {s + "  UNIT_DIED,a,b,c,d,e,f,g", false},
      {line("SPELL_CAST_START", {"1", "x"}), false},
      {line("SPELL_CAST_FAILED", {"1", "x", "0x1"}), false},
      {line("SPELL_INTERRUPT", {"1", "x", "0x1", "2"}), false},
      {line("SPELL_AURA_APPLIED", {"1", "x", "0x1", "BUFF"}), false},
      {line("SPELL_AURA_APPLIED", {"1", "x", "0x1"}), false},
      {line("SPELL_AURA_APPLIED", {"1", "\"DEBUFF\"", "0x1", "BUFF"}), false},
      {line("SPELL_AURA_APPLIED", {"1", "x", "0x1", "DEBUFFS"}), false},
      {line("SPELL_AURA_APPLIED", {"1", "x", "0x1"}) + "DEBUFF", false},
      {"9/15/2025 21:37:10.071x  SPELL_AURA_APPLIED,a,b,c,d,e,f,g,h,1,x,0x1,BUFF", true},
      {"9/15/2025 21:37:10.071x  SPELL_AURA_APPLIED,a,b,c,d,e,f,g,h,1,x,0x1,DEBUFF", true},
      {line("SPELL_DAMAGE", {"1", "x"}), true},
      {line("SPELL_MISSED", {"1", "x"}), true},
      {line("SPELL_HEAL", {"1", "x"}), true},
      {line("SPELL_DAMAGE", cat({"1", "x", "0x1"}, damageSuffix(false, 12))), true},
      {line("SPELL_HEAL", {"1", "x", "0x1", "1", "2", "3"}), true},
      {line("SPELL_MISSED", {"1", "x", "0x1", "1", "NOPE"}), false},
      {line("SWING_MISSED", {"1"}), false},
      {"", false},
      {s + "  ", false},
  };
  for (const Row& r : rejected) {
    decoded d = dec(r.line);
    EXPECT_FALSE(d.ok) << r.line;
    EXPECT_EQ(d.unreadable, r.unreadable) << r.line;
  }
}

// A caller that declines the rest of a damage or heal event gets its units and flags, and the
// same verdict on the line as a full decoding; one that accepts gets the full event.
TEST(Decode, DeclinedRestKeepsUnitsAndVerdict) {
  auto spell = [](std::vector<std::string> t) { return cat({"133", "\"Fireball\"", "0x4"}, t); };
  const std::string lines[] = {
      line("SPELL_DAMAGE", spell(cat(block(19), damageSuffix(true, 11)))),
      line("SPELL_PERIODIC_DAMAGE", spell(cat(block(17), damageSuffix(false, 10)))),
      line("SPELL_DAMAGE", cat(spell(damageSuffix(true, 11)), {"AOE"})),
      line("SPELL_DAMAGE", spell(cat(block(19), damageSuffix(true, 13)))),  // no layout
      line("SPELL_DAMAGE", {"1", "x"}),                                     // no spell prefix
      line("SWING_DAMAGE", cat(block(19), damageSuffix(true, 11, "nil", "nil"))),
      line("SWING_DAMAGE", {"1", "2"}),
      line("ENVIRONMENTAL_DAMAGE", cat({"Lava"}, damageSuffix(true, 11))),
      line("ENVIRONMENTAL_DAMAGE", damageSuffix(true, 11)),
      line("SPELL_HEAL", spell(cat(block(19), {"500", "400", "100", "0", "1"}))),
      line("SPELL_PERIODIC_HEAL", spell({"500", "100", "0", "nil"})),
      line("SPELL_HEAL", spell({"1", "2", "3"})),
      line("SPELL_HEAL", {"1", "x"}),
  };
  struct seen {
    int calls = 0;
    std::string src, dst;
    int64_t srcF = 0, dstF = 0;
  };
  auto no = [](const cev& e, const void* c) {
    auto* s = static_cast<seen*>(const_cast<void*>(c));
    ++s->calls;
    s->src = std::string(e.src);
    s->dst = std::string(e.dst);
    s->srcF = e.srcF;
    s->dstF = e.dstF;
    return false;
  };
  auto yes = [](const cev&, const void*) { return true; };
  for (const std::string& l : lines) {
    SCOPED_TRACE(l);
    splitBuf b1, b2, b3;
    decoded full = decode(l, b1);
    seen s;
    decoded part = decode(l, b2, no, &s);
    decoded all = decode(l, b3, yes, nullptr);
    EXPECT_EQ(part.ok, full.ok);
    EXPECT_EQ(part.unreadable, full.unreadable);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.src, "Player-1-0A");
    EXPECT_EQ(s.dst, "Creature-0-1-2-3-4242-00AB");
    EXPECT_EQ(s.srcF, 0x511);
    EXPECT_EQ(s.dstF, 0x10a48);
    EXPECT_EQ(all.ok, full.ok);
    EXPECT_EQ(all.unreadable, full.unreadable);
    if (!full.ok) continue;
    EXPECT_EQ(part.ev.kind, full.ev.kind);
    EXPECT_EQ(part.ev.t, full.ev.t);
    EXPECT_EQ(part.ev.src, full.ev.src);
    EXPECT_EQ(part.ev.dstName, full.ev.dstName);
    EXPECT_EQ(part.ev.amount, 0);
    EXPECT_TRUE(part.ev.spell.empty());
    EXPECT_EQ(all.ev.amount, full.ev.amount);
    EXPECT_EQ(all.ev.over, full.ev.over);
    EXPECT_EQ(all.ev.spell, full.ev.spell);
    EXPECT_EQ(all.ev.hp, full.ev.hp);
    EXPECT_EQ(all.ev.crit, full.ev.crit);
  }
  // Other kinds are decoded whole without asking.
  seen s;
  splitBuf b;
  const std::string cast = line("SPELL_CAST_SUCCESS", {"1", "x", "0x1"});
  decoded d = decode(cast, b, no, &s);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(s.calls, 0);
}

TEST(Decode, NumbersThatDoNotParseReadAsZero) {
  decoded d =
      dec(line("SPELL_DAMAGE",
               cat({"abc", "x", "0x1"}, {"12k", "nil", "4", "0", "0", "0", "1", "0", "0", "0"})));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.sid, 0);
  EXPECT_EQ(d.ev.amount, 0);
  EXPECT_EQ(d.ev.over, 0);
}

TEST(Flags, Table) {
  struct Row {
    const char* in;
    int64_t want;
  } rows[] = {
      {"0x511", 1297},
      {"0X511", 0},
      {"511", 1297},
      {"0xa48", 0xa48},
      {"0xA48", 0xa48},
      {"", 0},
      {"0x", 0},
      {"0", 0},
      {"x", 0},
      {"0xzz", 0},
      {"0x5z1", 0},
      {"0x51z", 0},
      {"0xA", 10},
      {"0x123456789abcdef", 0x123456789abcdef},
      {"-0x5", 0},
      {"-5", -5},
      {"0x7fffffffffffffff", INT64_MAX},
      {"0x8000000000000000", INT64_MAX},
      {"0xffffffffffffffffff", INT64_MAX},
      {"-8000000000000000", INT64_MIN},
      {"-8000000000000001", INT64_MIN},
  };
  for (const Row& r : rows) EXPECT_EQ(flags(r.in), r.want) << r.in;
}

TEST(Num, Table) {
  struct Row {
    const char* in;
    int64_t want;
  } rows[] = {
      {"123", 123},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"", 0},
      {"-", 0},
      {"1.5", 0},
      {" 1", 0},
      {"nil", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      {"99999999999999999999999", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(num(r.in), r.want) << r.in;
}

TEST(ParseTime, Table) {
  struct Row {
    const char* in;
    bool ok;
    double want;
  } rows[] = {
      {"9/15/2025 21:37:10.071", true, 1757965030.071},
      {"9/15/2025 21:37:10.071-4", true, 1757965030.071},
      {"9/15/2025 21:37:10.071+5", true, 1757965030.071},
      {"9/15/2025 21:37:10.071+05:30", true, 1757965030.071},
      {"9/15/2025 21:37:10-4", true, 1757965030},
      {"1/10/2025 08:00:00.000", true, 1736492400},  // winter time, UTC+1
      {"1/10/2025 8:0:0.5", true, 1736492400.5},
      {"13/1/2025 00:00:00.000", true, 1767222000},  // month 13: January 2026
      {"x/15/2025 21:37:10.000", true, 1734295030},  // month 0: December 2024
      {"3/0/2025 12:00:00", true, 1740740400},       // day 0: 28 February
      {"3/y/2025 12:00:00", true, 1740740400},       // day not a number: 0
      {"3/30/2025 01:59:59", true, 1743296399},      // before the spring change
      {"3/30/2025 03:00:00", true, 1743296400},      // after it
      {"10/26/2025 04:00:00", true, 1761447600},     // after the autumn change
      {"9/15/2025 21:37:10.071x", false, 0},
      {"9/15/2025 21:37:10.071-", false, 0},
      {"9/15/2025 21:37:10.071-4:", false, 0},
      {"9/15/2025 21:37:10.071-4x", false, 0},
      {"9/15/2025 21:37:10.07a-4", false, 0},
      {"9/15/2025 21:37:1x.071-4", false, 0},
      {"9/15/2025 21:37:10,071-4", false, 0},
      {"9/15/2025 21:37:10.071*4", false, 0},
      {"9/15/2025 21:37:10.071--", false, 0},
      {"9/15/2025 21:37:59.999+9", true, 1757965079.999},
      {"9/15/2025 21:37:10.0719", true, 1757965030.071},  // offset 9
      {"9/15/2025 21:37:10.07112", true, 1757965030.071},
      {"9/15/2025 21:37:10.071-11", true, 1757965030.071},
      {"9/15/2025 21:37:10.07110:30", true, 1757965030.071},
      {"9/15/2025 21:37:10.07-4", true, 1757965030.07},  // two digits: a signed offset only
      {"9/15/2025 21:37:10.079x", false, 0},
      {"9/15/2025 21:37:10.071+5:3", false, 0},
      {"9/15/2025 21:37:10.071+5:300", false, 0},
      {"9/15/2025 21:37:10.071e2", false, 0},
      {"9/15/2025 21:37:10.071+", false, 0},
      {"9/15/2025 21:37:10.0715-", false, 0},
      {"9/15/2025 21:37:10.071:5", false, 0},
      {"9/15/2025 21:37:10:5", false, 0},
      {"9/15/2025 21:37:10.071-4:30:1", false, 0},
      {"9/15/2025 21:37:10.071 ", false, 0},
      {"9/15/2025 21:37:", false, 0},
      {"9/15/2025 21:37:abc", false, 0},
      {"9/15 21:37:10.071", false, 0},
      {"9/15/2025/1 21:37:10.071", false, 0},
      {"9/15/2025 21:37", false, 0},
      {"9/15/2025", false, 0},
      {"9/15/2025 21:37:inf", false, 0},
  };
  for (const Row& r : rows) {
    double t = -1;
    bool ok = parseTime(r.in, t);
    EXPECT_EQ(ok, r.ok) << r.in;
    if (ok && r.ok) {
      EXPECT_DOUBLE_EQ(t, r.want) << r.in;
    }
  }
  // The same stamps again come out of the hour cache with the same values.
  for (const Row& r : rows) {
    double t = -1;
    if (r.ok && parseTime(r.in, t)) {
      EXPECT_DOUBLE_EQ(t, r.want) << r.in;
    }
  }
}

// A two-digit year is not taken for one of this century: the year 25 lies before 1970 and
// is refused like every time outside 1970 to 2099.
TEST(ParseTime, StampsOutsideTheSaneRangeAreRefused) {
  struct Row {
    const char* in;
    bool ok;
  } rows[] = {
      {"1/1/25 00:00:00.000", false},    {"12/31/1969 23:59:59.000", false},
      {"1/1/1970 01:00:00.000", true},  // 0 s in Berlin
      {"12/31/2099 23:59:59.999", true}, {"1/1/2100 01:00:00.000", false},
      {"6/1/9999 12:00:00.000", false},  {"6/1/2025 12:00:1e300", false},
      {"6/1/2025 12:00:-1e300", false},
  };
  for (const Row& r : rows) {
    double t = -1;
    EXPECT_EQ(parseTime(r.in, t), r.ok) << r.in;
    if (r.ok) {
      EXPECT_GE(t, 0) << r.in;
      EXPECT_LT(t, kLatestStamp) << r.in;
    }
  }
}

TEST(Split, Table) {
  struct Row {
    const char* rec;
    std::vector<std::string> want;
  } rows[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,c", {"a", "", "c"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"a\"\"b\",c", {"a\"b", "c"}},
      {"\"ab\"cd,ef\"", {"ab\"cd,ef"}},
      {"\"abc", {"abc"}},
      {"\"abc,d", {"abc,d"}},
      {"a\"b,c", {"a\"b", "c"}},
      {" \"a\",b", {" \"a\"", "b"}},
      {"\"a\" ,b", {"a\" ,b"}},
      {"\"\"", {""}},
      {"\"\",x", {"", "x"}},
      {"\"a\"\"\"", {"a\""}},
      {"\"\"\"\"", {"\""}},
      {"\"x\"\"y\",\"p\"\"q\"\"r\",s", {"x\"y", "p\"q\"r", "s"}},
      {"x\r", {"x\r"}},
  };
  splitBuf buf;
  for (const Row& r : rows) {
    ASSERT_TRUE(splitFields(r.rec, buf)) << r.rec;
    std::vector<std::string> got;
    for (size_t i = 0; i < buf.size(); ++i) got.emplace_back(buf[i]);
    EXPECT_EQ(got, r.want) << r.rec;
  }
  EXPECT_FALSE(splitFields("", buf));

  // More fields than are held inline.
  std::string many;
  for (int i = 0; i < 200; ++i) many += std::to_string(i) + (i < 199 ? "," : "");
  ASSERT_TRUE(splitFields(many, buf));
  ASSERT_EQ(buf.size(), 200u);
  EXPECT_EQ(buf[0], "0");
  EXPECT_EQ(buf[64], "64");
  EXPECT_EQ(buf[199], "199");
}

// The splitting rules read one byte at a time, as a plain reference for the splitter.
std::vector<std::string> splitByHand(const std::string& rec) {
  std::vector<std::string> out;
  if (rec.empty()) return out;
  size_t i = 0;
  for (;;) {
    std::string f;
    if (i < rec.size() && rec[i] == '"') {
      ++i;
      for (;;) {
        if (i == rec.size()) {
          out.push_back(f);
          return out;
        }
        if (rec[i] == '"') {
          if (i + 1 < rec.size() && rec[i + 1] == '"') {
            f += '"';
            i += 2;
            continue;
          }
          if (i + 1 == rec.size()) {
            out.push_back(f);
            return out;
          }
          if (rec[i + 1] == ',') {
            out.push_back(f);
            i += 2;
            break;
          }
        }
        f += rec[i++];
      }
      continue;
    }
    while (i < rec.size() && rec[i] != ',') f += rec[i++];
    out.push_back(f);
    if (i == rec.size()) return out;
    ++i;
  }
}

std::vector<std::string> splitWithBuf(const std::string& rec, splitBuf& buf) {
  std::vector<std::string> got;
  if (!splitFields(rec, buf)) return got;
  for (size_t i = 0; i < buf.size(); ++i) got.emplace_back(buf[i]);
  EXPECT_EQ(buf.back(), buf[buf.size() - 1]) << rec;
  return got;
}

// Records whose quotes, commas and ends fall on every side of the 64-byte blocks the
// splitter reads at a time: quoted fields with commas inside that run across a block's
// end, a closing quote as the last byte of a block (with a comma or not after it), doubled
// quotes, a quote that never closes, records shorter than a block.
TEST(Split, AcrossBlocks) {
  const std::vector<std::string> pieces = {"\"Sikran, Captain of the Sureki\"",
                                           "\"a,b,c\"",
                                           "\"\"",
                                           "\"x\"\"y\"",
                                           "\"open",
                                           "a\"b",
                                           "\"ab\"cd",
                                           "plain",
                                           "",
                                           "0x511",
                                           "\"q\" ",
                                           "\",\"",
                                           "\"\"\"\""};
  splitBuf buf;
  for (size_t pad = 0; pad < 140; ++pad) {
    for (size_t a = 0; a < pieces.size(); ++a) {
      for (size_t b : {size_t{0}, size_t{1}, size_t{4}, size_t{10}}) {
        const std::string& second = pieces[b % pieces.size()];
        for (const std::string& rec :
             {std::string(pad, 'p') + "," + pieces[a] + "," + second + ",tail",
              std::string(pad, 'p') + pieces[a], pieces[a] + std::string(pad, ','),
              std::string(pad, 'p') + "," + pieces[a] + std::string(pad % 7, ',') + second}) {
          EXPECT_EQ(splitWithBuf(rec, buf), splitByHand(rec)) << rec;
        }
      }
    }
  }
}

TEST(Split, LongRecords) {
  // Many blocks, quoted fields throughout, and the same record read again after a longer
  // and a shorter one through the same buffer.
  std::string rec;
  for (int i = 0; i < 900; ++i)
    rec += (i % 5 == 0 ? "\"n," + std::to_string(i) + "\"" : std::to_string(i)) + ",";
  rec += "end";
  splitBuf buf;
  std::vector<std::string> want = splitByHand(rec);
  ASSERT_EQ(want.size(), 901u);
  EXPECT_EQ(want[5], "n,5");
  EXPECT_EQ(splitWithBuf(rec, buf), want);
  EXPECT_EQ(splitWithBuf(rec + rec, buf), splitByHand(rec + rec));
  EXPECT_EQ(splitWithBuf("a,\"b\"", buf), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitWithBuf(rec, buf), want);
  // A doubled quote far along sends the whole record the long way, with the same fields.
  std::string late = rec + ",\"x\"\"y\"";
  EXPECT_EQ(splitWithBuf(late, buf), splitByHand(late));
  EXPECT_EQ(splitByHand(late).back(), "x\"y");
}

// Lines peek passes over are neither ok nor unreadable; the others decode as a whole line
// does, also into a result decoded into before (which is replaced whole).
TEST(Decode, PeekAndReusedResult) {
  const std::string lines[] = {
      line("SPELL_DAMAGE",
           {"133", "\"Fireball\"", "0x4", "100", "0", "4", "0", "0", "0", "1", "0", "0", "0"}),
      line("UNIT_DIED", {}),
      line("SPELL_AURA_REMOVED", {"1", "x", "0x1", "BUFF"}),
      line("SPELL_CAST_SUCCESS", {"1", "x", "0x1"}),
      line("SPELL_HEAL", {"1", "x"}),
      std::string(kStamp) + "  SPELL_DAMAGE",
      std::string(kStamp) + "  SPELL_DAMAGE,a,b,c,d,e,f,g,h,1,2,3",
      std::string(kStamp) + "  SPELL_PERIODIC_DAMAGE_X,a",
      std::string(kStamp) + "  ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      std::string(kStamp) + "  ZONE_CHANGE,1,\"Nerub-ar Palace\",16",
      "9/15 21:37:10.071  SPELL_DAMAGE,a,b,c,d,e,f,g,h,1,2,3",
      "no stamp",
  };
  decoded reused;
  splitBuf b1, b2;
  for (const std::string& l : lines) {
    SCOPED_TRACE(l);
    decoded want = decode(l, b1);
    eventLine el;
    bool named = peek(l, el);
    if (!named) {
      EXPECT_FALSE(want.ok || want.unreadable);
      continue;
    }
    decode(el, b2, nullptr, nullptr, reused);
    expectSameDetail(reused, want);
  }
}

// peek against a plain reading of the line: the stamp runs to the first double space, the
// name to the first comma after it (line ends not counted), and only decoded names pass.
// The double space and the name are put on every side of the first 64 bytes.
TEST(Decode, PeekFindsStampAndName) {
  const std::string recs[] = {"SPELL_CAST_SUCCESS,Player-1-0A,\"Ann\",0x511,0x0",
                              "SPELL_AURA_REMOVED,a,b",
                              "UNIT_DIED",
                              "SPELL_PERIODIC_DAMAGE,x",
                              "SPELL_PERIODIC_DAMAGE_SHIELD,x",
                              "ZONE_CHANGE,1,\"Dornogal\",0",
                              "SPELL_HEAL",
                              "",
                              ",SPELL_HEAL",
                              "SPELL HEAL,x"};
  for (size_t pad = 0; pad < 80; ++pad) {
    for (const std::string& rec : recs) {
      for (const char* end : {"", "\n", "\r\n", " ", "  x"}) {
        std::string line =
            std::string(pad, '9') + " 1" + "  " + rec + end + std::string(pad % 3, '.');
        if (pad % 5 == 0) line = std::string(pad, '9') + "  " + rec + end;
        SCOPED_TRACE(line);
        size_t sp = line.find("  ");
        std::string r = line.substr(sp + 2);
        while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
        std::string name = r.substr(0, r.find(','));
        eventLine el;
        const bool named = peek(line, el);
        EXPECT_EQ(named, decodedEvent(name));
        if (!named) continue;
        EXPECT_EQ(el.stamp, line.substr(0, sp));
        EXPECT_EQ(el.rec, r);
        EXPECT_EQ(el.name, name);
      }
    }
  }
}

// The units and flags of an event are read alike however far along the boundaries fall
// (across blocks), with no tail (nine fields), a short tail and a long one, quoted names
// with commas, and a doubled quote that sends the record the long way.
TEST(Decode, BaseFieldsAtEveryOffset) {
  struct row {
    const char* ev;
    std::vector<std::string> tail;
    uint8_t kind;
    const char* dstNameQuoted;
    const char* dstName;
  };
  const std::vector<row> rows = {
      {"UNIT_DIED", {}, kind::died, "\"Boss, the Great\"", "Boss, the Great"},
      {"SPELL_CAST_SUCCESS", {"133", "\"Fireball\"", "0x4"}, kind::castSuccess, "\"B,\"", "B,"},
      {"SPELL_CAST_SUCCESS", cat({"133", "\"Fireball\"", "0x4"}, block(19)), kind::castSuccess,
       "\"Boss \"\"x\"\"\"", "Boss \"x\""},
      {"SWING_DAMAGE", cat(block(19), {"100", "0", "-1", "1", "0", "0", "0", "1", "0", "0"}),
       kind::damage, "\"\"", ""},
  };
  for (size_t pad = 0; pad < 140; pad += 3) {
    for (const row& r : rows) {
      const std::string src = "Player-1-" + std::string(pad, '0') + "A";
      const std::string srcName = std::string(pad % 70, 'n') + ", x";
      std::vector<std::string> f = {r.ev,
                                    src,
                                    "\"" + srcName + "\"",
                                    "0x511",
                                    "0x0",
                                    "Creature-0-1-2-3-" + std::to_string(pad),
                                    r.dstNameQuoted,
                                    "0x10a48",
                                    "0x" + std::string(pad % 9, '1')};
      f.insert(f.end(), r.tail.begin(), r.tail.end());
      decoded d = dec(std::string(kStamp) + "  " + join(f) + "\n");
      ASSERT_TRUE(d.ok) << pad << " " << r.ev;
      EXPECT_EQ(d.ev.kind, r.kind);
      EXPECT_EQ(d.ev.src, src);
      EXPECT_EQ(d.ev.srcName, srcName);
      EXPECT_EQ(d.ev.srcF, 0x511);
      EXPECT_EQ(d.ev.dst, "Creature-0-1-2-3-" + std::to_string(pad));
      EXPECT_EQ(d.ev.dstName, r.dstName);
      EXPECT_EQ(d.ev.dstF, 0x10a48);
      if (r.kind == kind::castSuccess) {
        EXPECT_EQ(d.ev.sid, 133);
        EXPECT_EQ(d.ev.spell, "Fireball");
      }
      if (r.kind == kind::damage) {
        EXPECT_EQ(d.ev.amount, 100);
        EXPECT_EQ(d.ev.hp, 7000);
        EXPECT_TRUE(d.ev.crit);
      }
    }
  }
}

TEST(Decode, QuotedNamesWithDoubledQuotes) {
  std::string l = std::string(kStamp) +
                  "  UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,"
                  "Creature-0-1-2-3-77-0,\"The \"\"Big\"\", Bad\",0xa48,0x0\n";
  decoded d = dec(l);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ev.dstName, "The \"Big\", Bad");
  EXPECT_EQ(d.ev.srcName, "nil");
}

}  // namespace
}  // namespace cm

namespace cm {
namespace {

constexpr scanKernel kKernels[] = {scanKernel::avx2, scanKernel::sse2, scanKernel::portable};

// The fields of the record as splitFields gives them from buf.
std::vector<std::string> fieldsOf(splitBuf& buf, std::string_view rec) {
  std::vector<std::string> got;
  if (!splitFields(rec, buf)) return got;
  for (size_t i = 0; i < buf.size(); ++i) got.emplace_back(buf[i]);
  return got;
}

// indexLine over a line in a buffer of other bytes: the same record end (line feed and
// the carriage returns before it off) and the same fields as a record split on its own,
// for records ending at every place in a block, carriage return runs across a block's
// edge, line feeds, commas and quotes right after the line and past the known bytes, and
// a buffer that ends before the line feed. With every scan kernel.
TEST(Split, IndexLineFindsTheLineAndItsFields) {
  const std::vector<std::string> pieces = {"\"Sikran, Captain of the Sureki\"",
                                           "\"a,b\"",
                                           "",
                                           "\"x\"\"y\"",
                                           "\"open",
                                           "a\"b",
                                           "0x511",
                                           "\",\""};
  const std::vector<std::string> ends = {"\n", "\r\n", "\r\r\n", std::string(70, '\r') + "\n"};
  const scanKernel before = scanKernelInUse();
  for (scanKernel kernel : kKernels) {
    if (!useScanKernel(kernel)) continue;
    splitBuf lineBuf, recBuf;
    for (size_t pad = 1; pad < 150; ++pad) {
      for (size_t a = 0; a < pieces.size(); ++a) {
        const std::string rec =
            std::string(pad, 'p') + "," + pieces[a] + "," + pieces[(a + pad) % pieces.size()];
        for (const std::string& end : ends) {
          const std::string lineText = rec + end;
          // What follows the line: another line, then bytes beyond the known ones.
          const std::string after = pad % 2 ? "\n,\"\n" : ",\",\"x\n";
          const std::string buffer = lineText + after + std::string(64, pad % 3 ? '\n' : ',');
          SCOPED_TRACE(testing::Message()
                       << static_cast<int>(kernel) << " " << pad << " " << a << " " << end.size());
          size_t recLen = 0, lineLen = 0;
          // Known bytes: the line and what follows, the line alone, one byte short of it.
          for (size_t n : {lineText.size() + after.size(), lineText.size()}) {
            ASSERT_TRUE(lineBuf.indexLine(buffer.data(), n, recLen, lineLen));
            EXPECT_EQ(recLen, rec.size());
            EXPECT_EQ(lineLen, lineText.size());
            EXPECT_EQ(fieldsOf(lineBuf, std::string_view(buffer.data(), recLen)),
                      fieldsOf(recBuf, rec));
          }
          EXPECT_FALSE(lineBuf.indexLine(buffer.data(), lineText.size() - 1, recLen, lineLen));
          // Nothing of a line that was not complete is kept for the next record.
          EXPECT_EQ(fieldsOf(lineBuf, rec), fieldsOf(recBuf, rec));
        }
      }
    }
  }
  useScanKernel(before);
}

// A record that indexLine found but that was not split: the next record split through the
// same buffer, even at the same place and length, is read from its own bytes.
TEST(Split, ForgottenLineIsNotReused) {
  std::string buffer = "a,b,c\n" + std::string(64, ' ');
  splitBuf buf;
  size_t recLen = 0, lineLen = 0;
  ASSERT_TRUE(buf.indexLine(buffer.data(), 6, recLen, lineLen));
  buf.forget();
  buffer.replace(0, 5, "\"d,e\"");
  EXPECT_EQ(fieldsOf(buf, std::string_view(buffer.data(), recLen)),
            (std::vector<std::string>{"d,e"}));
}

// peekHead against peek on whole lines: where it decides, it decides as peek does, with
// the same stamp, name and start of the record; it leaves lines whose first 64 bytes hold
// a line end, or whose name starts too late to be judged in them, to peek.
TEST(Decode, PeekHeadAgreesWithPeek) {
  const std::string recs[] = {"SPELL_CAST_SUCCESS,Player-1-0A,\"Ann\",0x511,0x0",
                              "SPELL_AURA_REMOVED,a,b",
                              "UNIT_DIED",
                              "SPELL_PERIODIC_DAMAGE,x",
                              "SPELL_PERIODIC_DAMAGE_SHIELD,x",
                              "ZONE_CHANGE,1,\"Dornogal\",0",
                              ",SPELL_HEAL"};
  const std::string tail = "," + std::string(80, 'x');
  const scanKernel before = scanKernelInUse();
  for (scanKernel kernel : kKernels) {
    if (!useScanKernel(kernel)) continue;
    for (size_t pad = 0; pad < 70; ++pad) {
      for (const std::string& rec : recs) {
        for (const char* end : {"", "\r", "\n", "\r\n"}) {
          // The line end, if any, right after the name or after a long tail.
          for (const std::string& line : {std::string(pad, '9') + "  " + rec + end + tail,
                                          std::string(pad, '9') + "  " + rec + tail + end}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kernel) << " " << line);
            eventLine whole, head;
            const bool named = peek(line, whole);
            const int got = peekHead(line.data(), head);
            const size_t lineEnd = line.find_first_of("\r\n");
            const size_t start = pad + 2;
            if (lineEnd < 64 || start + 24 > 64) {
              EXPECT_EQ(got, -1);
              continue;
            }
            ASSERT_EQ(got, named ? 1 : 0);
            if (!named) continue;
            EXPECT_EQ(head.stamp, whole.stamp);
            EXPECT_EQ(head.name, whole.name);
            EXPECT_EQ(head.id, whole.id);
            EXPECT_EQ(head.rec.data(), whole.rec.data());
            EXPECT_EQ(head.rec, whole.rec.substr(0, 64 - start));
          }
        }
      }
    }
  }
  useScanKernel(before);
}

}  // namespace
}  // namespace cm

// Writes a generated combat log of a raid night: a five-player dungeon, then a twenty-player
// raid with trash and bosses, in the mix of events a game client writes (most of them
// events the program does not decode). Deterministic for a given seed.
//   gen_combatlog OUT SIZE_MIB [SEED [DAY [SHAPE]]]
//     DAY: the night starts that many days after 15 September 2025 (at most 100)
//     SHAPE: "raid" (the default) or "endless": one fight with no pause in it, the player
//            and the pet hitting a new creature every ten lines or so, each creature
//            casting a spell of a name never seen before (a log no client writes, to
//            measure what one fight may hold)
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// Builds a synthetic combat log line by line from a seeded random generator. main checks the
// arguments, opens the output and hands it to gen, whose run or endless drives the night until
// written_ reaches the size limit. Each event method follows the same order: stamp starts a line
// in the shared buffer, the put helpers and field writers append to it, and end writes it out.
// Time is the shared clock now_, moved only by tick and therefore never backwards. All choices
// come from one random stream, so adding or removing a single draw changes everything written
// after it.
struct rng {
  uint64_t s;
  // This is SplitMix64: the state moves by an odd constant, so it passes through all 2^64 values
  // before repeating, and the shifts and multiplications scramble a copy of it. Any seed works, 0
  // included.
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // range(20, 90) takes the draw modulo 71, giving 0 to 70, and adds 20. hi must not be below lo;
  // hi = lo - 1 would make the modulus zero.
  int64_t range(int64_t lo, int64_t hi) {  // lo..hi inclusive
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // Uses up one draw whatever the percentage; 0 is never true and 100 always is.
  bool chance(int percent) { return static_cast<int>(next() % 100) < percent; }
};

struct unit {
  std::string guid, name;
  // Not owned: it must point to text that outlives the unit, such as a literal. In an empty unit{}
  // it is null.
  const char* flags;
  int64_t maxhp;
};

struct spell {
  int id;
  // Not owned either; endless points it into a local string that has to stay alive while the spell
  // is used.
  const char* name;
  const char* school;
};

// Callers index these tables with fixed ranges such as range(0, 7), so a change in length needs
// those calls changed too. The first two entries here are also the ones the player starts casts
// of.
const spell kPlayerSpells[] = {{133, "Fireball", "0x4"},          {11366, "Pyroblast", "0x4"},
                               {2948, "Scorch", "0x4"},           {108853, "Fire Blast", "0x4"},
                               {257541, "Phoenix Flames", "0x4"}, {12654, "Ignite", "0x4"},
                               {190357, "Blizzard", "0x10"},      {2120, "Flamestrike", "0x4"}};
// Entries 2 and 3 double as the debuffs refreshed on creatures in fight, so their positions
// matter.
const spell kRaidSpells[] = {{1464, "Slam", "0x1"},
                             {23881, "Bloodthirst", "0x1"},
                             {34914, "Vampiric Touch", "0x20"},
                             {589, "Shadow Word: Pain", "0x20"},
                             {8092, "Mind Blast", "0x20"},
                             {5176, "Wrath", "0x8"},
                             {8921, "Moonfire", "0x40"},
                             {185123, "Throw Glaive", "0x1"},
                             {53351, "Kill Shot", "0x1"},
                             {35395, "Crusader Strike", "0x1"}};
// The last entry is the one the player heals himself with, picked as kHeals[5].
const spell kHeals[] = {{2061, "Flash Heal", "0x2"},      {139, "Renew", "0x2"},
                        {774, "Rejuvenation", "0x8"},     {77472, "Healing Wave", "0x8"},
                        {19750, "Flash of Light", "0x2"}, {143924, "Leech", "0x1"}};
const spell kBossSpells[] = {{434407, "Rolling Acid", "0x8"}, {439789, "Rolling, Rolling", "0x8"},
                             {440001, "Binding Webs", "0x1"}, {438708, "Stinging Swarm", "0x8"},
                             {436217, "Acid Bolt", "0x8"},    {437592, "Reactive Toxin", "0x8"}};
const spell kAuras[] = {
    {1459, "Arcane Intellect", "0x40"},         {21562, "Power Word: Fortitude", "0x2"},
    {381748, "Blessing of the Bronze", "0x40"}, {17, "Power Word: Shield", "0x2"},
    {194594, "Lock and Load", "0x1"},           {48107, "Heating Up", "0x4"}};

const char* kRealms[] = {"Argent Dawn", "Silvermoon", "Draenor", "Kazzak", "Ravencrest"};
// Entry 0 is the logging player's own name; the raid takes entries 1 to 19.
const char* kFirst[] = {"Ann",  "Bo",  "Cid", "Dara", "Eli", "Fen", "Gus", "Hal",
                        "Ira",  "Jo",  "Kai", "Lu",   "Mo",  "Nia", "Oz",  "Pip",
                        "Quin", "Ria", "Sol", "Tam",  "Uma", "Vic", "Wen", "Xan"};
// Some names hold a comma, so a reader that splits lines at every comma without regard to quotes
// gets the wrong fields.
const char* kTrash[] = {"Sureki Webmage", "Ascended Voidspeaker", "Chamber Acolyte, Elite",
                        "Nerubian Lord",  "Hungry Scarab",        "Skitterer, the Tiny"};
const char* kBosses[] = {
    "Ulgrax the Devourer", "The Bloodbound Horror", "Sikran, Captain of the Sureki",
    "Rasha'nan",           "Broodtwister Ovi'nax",  "Nexus-Princess Ky'veza",
    "The Silken Court",    "Queen Ansurek"};

class gen {
 public:
  gen(FILE* out, uint64_t seed, int64_t limit, int64_t day)
      : out_(out), r_{seed}, limit_(limit), now_((day * 24 + 20) * 3600 * 1000) {
    me_ = {"Player-1084-0A000001", "Ann-Argent Dawn", "0x511", 850000};
    pet_ = {"Pet-0-4234-2657-10-165189-0A000001", "Wolf", "0x1111", 400000};
    // Makes 19 members, who with the player are twenty. For i = 7 the GUID is
    // Player-1034-0B000007, since 7 % 5 * 17 is 34, and the name is Hal-Draenor. Both realm number
    // and realm name come from i % 5, so they stay in step.
    for (int i = 1; i < 20; ++i) {
      char g[64];
      std::snprintf(g, sizeof g, "Player-%d-0B%06d", 1000 + i % 5 * 17, i);
      raid_.push_back(
          {g, std::string(kFirst[i]) + "-" + kRealms[i % 5], "0x514", 700000 + i * 9000});
    }
  }

  void endless() {
    stampLine("COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.2.0,PROJECT_ID,1");
    zone("Nerub-ar Palace", 2657);
    // No idle stretch is written, and consecutive lines are at most 400 ms apart, which keeps the
    // whole log one fight.
    for (int64_t n = 0; written_ < limit_; ++n) {
      unit foe = creature(static_cast<int>(n % 1000), false);
      char g[96];
      std::snprintf(g, sizeof g, "Creature-0-4234-2657-17-%d-%010" PRId64, 220000 + n % 7, n);
      // Replaces the GUID from creature, which would come round again after 1000 creatures; this
      // one carries n itself.
      foe.guid = g;
      // Must live as long as own, which keeps only a pointer to its characters. The id below
      // repeats after 400000 creatures, but the name holds n and does not.
      std::string name = "Fading Echo " + std::to_string(n);
      const spell own{static_cast<int>(500000 + n % 400000), name.c_str(), "0x20"};
      cast("SPELL_CAST_START", foe, unit{}, own);
      // Over eight rounds the player hits three times, the creature three times and the pet twice.
      // With the opening cast and the death that makes ten lines per creature.
      for (int i = 0; i < 8 && written_ < limit_; ++i) {
        tick(50, 400);
        if (i % 3 == 2)
          swing(pet_, foe);
        else if (i % 3 == 1)
          damage(foe, me_, own, false);
        else
          damage(me_, foe, kPlayerSpells[r_.range(0, 7)], r_.chance(30));
      }
      died(foe);
    }
  }

  void run() {
    stampLine("COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.2.0,PROJECT_ID,1");
    int part = 0;
    // The limit is tested between events, not inside a line, so the file ends on a complete line
    // and may run somewhat past the limit.
    while (written_ < limit_) {
      // Parts 0, 6, 12 and so on are dungeons, the rest raids.
      bool dungeon = part % 6 == 0;
      zone(dungeon ? "The Stonevault" : "Nerub-ar Palace", dungeon ? 2652 : 2657);
      // Counts the others without the player, hence 4 for five and 19 for twenty. It must not
      // exceed the size of raid_, which fight and idle index with it.
      size_t group = dungeon ? 4 : 19;
      for (int pull = 0; pull < 8 && written_ < limit_; ++pull) {
        // Of pulls 0 to 7, numbers 2 and 5 are bosses.
        bool boss = pull % 3 == 2;
        fight(group, boss);
        idle(group, r_.range(20, 90));
      }
      ++part;
    }
  }

 private:
  // ---- output ----
  void stamp() {
    int64_t ms = now_;
    int64_t s = ms / 1000;
    int64_t day = s / 86400;
    int64_t sec = s % 86400;
    int h = static_cast<int>(sec / 3600), m = static_cast<int>(sec / 60 % 60),
        x = static_cast<int>(sec % 60);
    // 9/15/2025 and the days after.
    static const int kDays[] = {30, 31, 30, 31};
    int month = 9, d = 15 + static_cast<int>(day);
    // Takes off whole months, starting with September's 30 days. Day 20 gives d = 35, which
    // becomes 10/5; day 100 gives 115, which becomes 12/24.
    for (int i = 0; d > kDays[i % 4]; ++i) d -= kDays[i % 4], ++month;
    // Assigns n_ instead of adding to it, so this starts a new line over the old one. About one
    // line in 20 lacks the "-4" suffix, and two spaces end the stamp.
    n_ = std::snprintf(line_, sizeof line_, "%d/%d/2025 %02d:%02d:%02d.%03d%s  ", month, d, h, m, x,
                       static_cast<int>(ms % 1000), r_.chance(95) ? "-4" : "");
  }
  void put(const char* s) {
    while (*s && n_ < static_cast<int>(sizeof line_) - 2) line_[n_++] = *s++;
  }
  void put(const std::string& s) { put(s.c_str()); }
  // The format is argument 2 for the attribute because a member function's hidden this counts as
  // the first.
  void putf(const char* fmt, ...) CM_PRINTF(2, 3) {
    va_list ap;
    va_start(ap, fmt);
    int k = std::vsnprintf(line_ + n_, sizeof line_ - static_cast<size_t>(n_) - 2, fmt, ap);
    va_end(ap);
    if (k > 0) n_ += k;
    // vsnprintf returns the length the full text would have had, so n_ can overshoot: 4000 plus a
    // wanted 200 gives 4200, brought back to 4094. The two bytes left are for the line ending.
    if (n_ > static_cast<int>(sizeof line_) - 2) n_ = static_cast<int>(sizeof line_) - 2;
  }
  void end() {
    // Needs no bounds check because put and putf leave two bytes free.
    line_[n_++] = '\r';
    line_[n_++] = '\n';
    std::fwrite(line_, 1, static_cast<size_t>(n_), out_);
    written_ += n_;
  }
  void stampLine(const char* rec) {
    stamp();
    put(rec);
    end();
  }
  void tick(int64_t lo, int64_t hi) { now_ += r_.range(lo, hi); }

  // ---- units ----
  void unitFields(const unit& u) {
    // Ends in a comma, as noUnit does, so the caller writes the next field directly. Both fill
    // four fields, which keeps later fields in the same position with or without a unit.
    put(u.guid);
    put(",\"");
    put(u.name);
    put("\",");
    put(u.flags);
    put(",0x0,");
  }
  void noUnit() { put("0000000000000000,nil,0x80000000,0x80000000,"); }
  void block(const unit& u) {
    // Has no comma at either end; the callers supply them. Health is drawn from the upper half:
    // 425000 to 850000 for a maximum of 850000.
    putf("%s,0000000000000000,%" PRId64 ",%" PRId64
         ",12345,23456,3456,0,0,1,250,250,0,"
         "%.2f,%.2f,2657,%.4f,80,639",
         u.guid.c_str(), u.maxhp - r_.range(0, u.maxhp / 2), u.maxhp,
         -1200.0 + static_cast<double>(r_.range(0, 9999)) / 100,
         300.0 + static_cast<double>(r_.range(0, 9999)) / 100,
         static_cast<double>(r_.range(0, 62831)) / 10000);
  }
  unit creature(int idx, bool boss) {
    unit u;
    char g[96];
    // Id and name of a lesser creature both follow idx % 6, so they agree: idx = 8 gives 220062
    // and the third name. The same idx always gives the same GUID, so a creature can turn up again
    // in a later pull.
    int id = boss ? 215657 + idx : 220000 + idx % 6 * 31;
    std::snprintf(g, sizeof g, "Creature-0-4234-2657-%d-%d-%010d", 10 + idx % 7, id,
                  idx * 7919 + 3);
    u.guid = g;
    u.name = boss ? kBosses[idx % 8] : kTrash[idx % 6];
    u.flags = "0xa48";
    // A boss's health does not fit in 32 bits, which is why maxhp is an int64_t.
    u.maxhp = boss ? 3000000000LL : 9000000;
    return u;
  }

  // ---- events ----
  void damage(const unit& src, const unit& dst, const spell& sp, bool periodic) {
    stamp();
    put(periodic ? "SPELL_PERIODIC_DAMAGE," : "SPELL_DAMAGE,");
    unitFields(src);
    unitFields(dst);
    putf("%d,\"%s\",%s,", sp.id, sp.name, sp.school);
    // Describes the unit that is hit, whereas swing describes the attacker.
    block(dst);
    int64_t amt = r_.range(1000, 900000);
    putf(",%" PRId64 ",%" PRId64 ",-1,%d,0,0,0,%s,nil,nil,nil", amt, amt + r_.range(0, 5000),
         sp.school[3] == '1' ? 1 : 4, r_.chance(30) ? "1" : "nil");
    // About 56% of lines end in ST, 14% in AOE and 30% without this field, so readers meet lines
    // of both lengths.
    if (r_.chance(70)) put(r_.chance(80) ? ",ST" : ",AOE");
    end();
  }
  void swing(const unit& src, const unit& dst) {
    stamp();
    put("SWING_DAMAGE,");
    unitFields(src);
    unitFields(dst);
    block(src);
    int64_t amt = r_.range(1000, 60000);
    putf(",%" PRId64 ",%" PRId64 ",-1,1,0,0,0,%s,nil,nil,nil,ST", amt, amt,
         r_.chance(20) ? "1" : "nil");
    end();
  }
  void heal(const unit& src, const unit& dst, const spell& sp) {
    stamp();
    put(r_.chance(40) ? "SPELL_PERIODIC_HEAL," : "SPELL_HEAL,");
    unitFields(src);
    unitFields(dst);
    putf("%d,\"%s\",%s,", sp.id, sp.name, sp.school);
    block(dst);
    int64_t amt = r_.range(500, 200000);
    // The third number is at most half the amount: an amount of 501 allows 0 to 250.
    putf(",%" PRId64 ",%" PRId64 ",%" PRId64 ",0,%s", amt, amt, r_.range(0, amt / 2),
         r_.chance(25) ? "1" : "nil");
    end();
  }
  void aura(const char* ev, const unit& src, const unit& dst, const spell& sp, bool debuff) {
    stamp();
    put(ev);
    put(",");
    unitFields(src);
    unitFields(dst);
    putf("%d,\"%s\",%s,%s", sp.id, sp.name, sp.school, debuff ? "DEBUFF" : "BUFF");
    end();
  }
  void energize(const unit& u) {
    stamp();
    put("SPELL_ENERGIZE,");
    unitFields(u);
    unitFields(u);
    put("12051,\"Evocation\",0x40,");
    block(u);
    putf(",%d.0000,0.0000,0,250000", static_cast<int>(r_.range(100, 3000)));
    end();
  }
  void absorbed(const unit& src, const unit& dst, const unit& shield) {
    stamp();
    put("SPELL_ABSORBED,");
    unitFields(src);
    unitFields(dst);
    put("436217,\"Acid Bolt\",0x8,");
    // A third unit stands in the middle of the line, after the spell, so the fields behind it lie
    // further along than in a damage line.
    unitFields(shield);
    putf("17,\"Power Word: Shield\",2,%d,%d,nil", static_cast<int>(r_.range(100, 90000)),
         static_cast<int>(r_.range(100000, 300000)));
    end();
  }
  void cast(const char* ev, const unit& src, const unit& dst, const spell& sp) {
    stamp();
    put(ev);
    put(",");
    unitFields(src);
    // An empty GUID means no target. unitFields would follow the null flags pointer of unit{}, so
    // that case has to take noUnit.
    if (dst.guid.empty())
      noUnit();
    else
      unitFields(dst);
    putf("%d,\"%s\",%s", sp.id, sp.name, sp.school);
    // Converted to a string because == on two char pointers would compare addresses. Only a
    // completed cast carries the caster's block; a started one ends after the spell.
    if (std::string(ev) == "SPELL_CAST_SUCCESS") {
      put(",");
      block(src);
    }
    end();
  }
  void missed(const unit& src, const unit& dst, const spell& sp) {
    stamp();
    put("SPELL_MISSED,");
    unitFields(src);
    unitFields(dst);
    static const char* kinds[] = {"DODGE", "PARRY", "MISS", "IMMUNE", "RESIST"};
    putf("%d,\"%s\",%s,%s,nil,AOE", sp.id, sp.name, sp.school, kinds[r_.range(0, 4)]);
    end();
  }
  void interrupt(const unit& src, const unit& dst) {
    stamp();
    put("SPELL_INTERRUPT,");
    unitFields(src);
    unitFields(dst);
    put("2139,\"Counterspell\",0x40,436217,\"Acid Bolt\",8");
    end();
  }
  void died(const unit& u) {
    stamp();
    put("UNIT_DIED,");
    noUnit();
    unitFields(u);
    put("0");
    end();
  }
  void zone(const char* name, int id) {
    stamp();
    putf("ZONE_CHANGE,%d,\"%s\",16", id, name);
    end();
    stamp();
    putf("MAP_CHANGE,%d,\"%s\",1200.0,-1200.0,300.0,-300.0", id, name);
    end();
  }
  void combatantInfo(const unit& u) {
    stamp();
    // Only the GUID varies. The nested brackets and parentheses hold commas of their own, which
    // makes this by far the longest line written.
    putf(
        "COMBATANT_INFO,%s,1,2345,3456,45678,1234,0,0,0,5678,5678,5678,0,0,1234,1234,1234,0,"
        "2345,3456,3456,3456,45000,250,[(123456,103456,1),(123457,103457,1),(123458,103458,2),"
        "(123459,103459,1),(123460,103460,1),(123461,103461,1),(123462,103462,1)],(0,0,0,0),"
        "[(212345,639,(),(6652,10354,1540),()),(212346,639,(),(6652,10355),()),(212347,639,(),(),()"
        "),"
        "(212348,639,(),(6652,10356,1540),()),(212349,636,(),(),()),(212350,639,(),(6652),()),"
        "(212351,639,(),(6652,10357),((213455,70))),(212352,639,(),(6652),())],"
        "[Player-1084-0A000003,1459,Player-1084-0A000004,21562,Player-1084-0A000005,381748],"
        "0,0,(),(),0,0",
        u.guid.c_str());
    end();
  }

  void fight(size_t group, bool boss) {
    int npcs = boss ? 1 : static_cast<int>(r_.range(2, 6));
    std::vector<unit> foes;
    for (int i = 0; i < npcs; ++i)
      foes.push_back(creature(static_cast<int>(r_.range(0, 1000)), boss));
    int64_t length = boss ? r_.range(180000, 360000) : r_.range(25000, 70000);
    if (boss) {
      stamp();
      putf("ENCOUNTER_START,%d,\"%s\",16,20,2657", 2900 + static_cast<int>(r_.range(0, 7)),
           foes[0].name.c_str());
      end();
      combatantInfo(me_);
      for (size_t i = 0; i < group; ++i) combatantInfo(raid_[i]);
    }
    // Taken after the encounter lines, which cost no time because nothing ticks between them.
    int64_t stop = now_ + length;
    // Opening casts of the creatures.
    for (const unit& f : foes) {
      cast("SPELL_CAST_START", f, unit{}, kBossSpells[r_.range(0, 5)]);
      tick(50, 400);
    }
    bool meAlive = true;
    while (now_ < stop && written_ < limit_) {
      tick(1, group > 4 ? 8 : 40);
      const unit& foe =
          foes[static_cast<size_t>(r_.range(0, static_cast<int64_t>(foes.size()) - 1))];
      const unit& mate = raid_[static_cast<size_t>(r_.range(0, static_cast<int64_t>(group) - 1))];
      // The tests below are cumulative, in thousandths: the second branch takes 130 to 249, which
      // is 12%. Their order matters, and widening one branch narrows the next.
      int roll = static_cast<int>(r_.range(0, 999));
      if (roll < 130) {
        aura("SPELL_AURA_APPLIED", mate, mate, kAuras[r_.range(0, 5)], false);
      } else if (roll < 250) {
        aura("SPELL_AURA_REMOVED", mate, mate, kAuras[r_.range(0, 5)], false);
      } else if (roll < 330) {
        aura("SPELL_AURA_REFRESH", mate, foe, kRaidSpells[r_.range(2, 3)], true);
      } else if (roll < 380) {
        aura("SPELL_AURA_APPLIED", foe, mate, kBossSpells[r_.range(0, 5)], true);
      } else if (roll < 430) {
        energize(mate);
      } else if (roll < 470) {
        absorbed(foe, mate, raid_[0]);
      } else if (roll < 560) {
        cast("SPELL_CAST_SUCCESS", mate, foe, kRaidSpells[r_.range(0, 9)]);
      } else if (roll < 720) {
        damage(mate, foe, kRaidSpells[r_.range(0, 9)], r_.chance(40));
      } else if (roll < 760) {
        swing(mate, foe);
      } else if (roll < 850) {
        heal(raid_[static_cast<size_t>(r_.range(0, static_cast<int64_t>(group) - 1))], mate,
             kHeals[r_.range(0, 5)]);
      } else if (roll < 880) {
        damage(foe, mate, kBossSpells[r_.range(0, 5)], false);
      } else if (roll < 890) {
        cast("SPELL_CAST_START", foe, unit{}, kBossSpells[r_.range(0, 5)]);
      } else if (roll < 895) {
        missed(mate, foe, kRaidSpells[r_.range(0, 9)]);
      } else if (roll < 897) {
        interrupt(mate, foe);
      } else if (roll < 935) {
        // The logging player.
        if (r_.chance(15)) cast("SPELL_CAST_START", me_, foe, kPlayerSpells[r_.range(0, 1)]);
        // The cast and the damage after it draw their spells separately, so the two lines often
        // name different ones.
        cast("SPELL_CAST_SUCCESS", me_, foe, kPlayerSpells[r_.range(0, 7)]);
        damage(me_, foe, kPlayerSpells[r_.range(0, 7)], r_.chance(30));
      } else if (roll < 950) {
        swing(pet_, foe);
      } else if (roll < 965) {
        damage(foe, me_, kBossSpells[r_.range(0, 5)], r_.chance(20));
      } else if (roll < 980) {
        heal(raid_[static_cast<size_t>(r_.range(0, static_cast<int64_t>(group) - 1))], me_,
             kHeals[r_.range(0, 5)]);
      } else if (roll < 985) {
        heal(me_, me_, kHeals[5]);
      } else if (roll < 987) {
        missed(foe, me_, kBossSpells[r_.range(0, 5)]);
      } else if (roll < 988) {
        interrupt(me_, foe);
      } else if (roll < 990 && meAlive && boss && r_.chance(2)) {
        // Possible only on a boss, at 2% of the rolls 988 and 989. meAlive limits it to one death
        // per fight and later turns the success field of ENCOUNTER_END to 0. When the condition
        // fails, the roll falls to the last branch.
        died(me_);
        meAlive = false;
      } else {
        aura("SPELL_AURA_APPLIED_DOSE", mate, mate, kAuras[5], false);
      }
    }
    // Every creature dies here, also when the size limit ended the fight early or the player has
    // died.
    for (const unit& f : foes) {
      died(f);
      tick(10, 200);
    }
    if (boss) {
      stamp();
      putf("ENCOUNTER_END,2902,\"%s\",16,20,%d,%" PRId64, foes[0].name.c_str(), meAlive ? 1 : 0,
           length);
      end();
    }
  }

  // Between pulls: buffs, auras fading, the odd cast; no damage.
  void idle(size_t group, int64_t seconds) {
    int64_t stop = now_ + seconds * 1000;
    while (now_ < stop && written_ < limit_) {
      // Steps stay under a second, so a quiet stretch still has lines in it; what it lacks is
      // damage.
      tick(100, 900);
      const unit& mate = raid_[static_cast<size_t>(r_.range(0, static_cast<int64_t>(group) - 1))];
      if (r_.chance(50))
        aura("SPELL_AURA_REMOVED", mate, mate, kAuras[r_.range(0, 5)], false);
      else
        aura("SPELL_AURA_APPLIED", mate, mate, kAuras[r_.range(0, 5)], false);
    }
  }

  // Borrowed: main opens and closes it.
  FILE* out_;
  rng r_;
  int64_t limit_;
  int64_t written_ = 0;
  int64_t now_;  // milliseconds since 15 September 2025 00:00; the night starts at 20:00
  char line_[4096];
  int n_ = 0;
  unit me_, pet_;
  std::vector<unit> raid_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_combatlog OUT SIZE_MIB [SEED [DAY [raid|endless]]]\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  // stdio keeps using this buffer until fclose, so it must outlive main's other work; setvbuf has
  // to come before the first write.
  static char buf[1 << 20];
  std::setvbuf(out, buf, _IOFBF, sizeof buf);
  // Turns MiB into bytes: 64 becomes 67108864. Text that is not a number gives 0, and then only
  // the opening lines are written.
  int64_t limit = std::strtoll(argv[2], nullptr, 10) << 20;
  uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  int64_t day = argc > 4 ? std::strtoll(argv[4], nullptr, 10) : 0;
  if (day < 0 || day > 100) {
    std::fprintf(stderr, "gen_combatlog: DAY is 0 to 100\n");
    return 2;
  }
  const std::string shape = argc > 5 ? argv[5] : "raid";
  if (shape != "raid" && shape != "endless") {
    std::fprintf(stderr, "gen_combatlog: SHAPE is raid or endless\n");
    return 2;
  }
  gen g(out, seed, limit, day);
  if (shape == "endless")
    g.endless();
  else
    g.run();
  // Closing flushes what is still buffered, so a write that fails at the very end shows up here
  // and in the exit code.
  return std::fclose(out) == 0 ? 0 : 1;
}

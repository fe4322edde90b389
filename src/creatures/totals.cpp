#include "creatures/totals.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "platform/json.h"
#include "platform/saturate.h"

namespace cm {

// ---- event row cells ----

namespace {

evCell intCell(int64_t v) {
  evCell c;
  c.kind = evCell::Kind::Int;
  c.i = v;
  return c;
}

evCell textCell(std::string_view s) {
  evCell c;
  c.kind = evCell::Kind::Text;
  c.s = s;
  return c;
}

bool isNumberByte(char ch) {
  return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E';
}

// A number cell from its literal: an integer literal in range is an integer, everything
// else (fraction, exponent, out of range) the floating-point value the reader gave.
evCell numberCell(std::string_view literal, double d) {
  // Bytes around the number, such as a comma or a space, are stepped over first.
  size_t b = 0;
  while (b < literal.size() && !isNumberByte(literal[b])) ++b;
  size_t e = b;
  while (e < literal.size() && isNumberByte(literal[e])) ++e;
  std::string_view tok = literal.substr(b, e - b);
  evCell c;
  // A dot or exponent chooses the floating-point form even for a whole value: 1e3 becomes 1000.0,
  // which evInt later gives as 1000.
  if (tok.find_first_of(".eE") == std::string_view::npos) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    // The whole token must be used up. 9223372036854775808 is one past the largest int64_t and
    // fails here, so it stays floating-point.
    if (ec == std::errc() && p == tok.data() + tok.size()) return intCell(v);
  }
  c.kind = evCell::Kind::Float;
  c.f = d;
  return c;
}

}  // namespace

void cellsOf(const evRow& r, evCells& out) {
  out.n = 12;
  out.kind1 = r.kind;
  out.c[0] = intCell(r.ms);
  // This text is a view of out.kind1, inside the evCells itself, so a copied evCells would still
  // point at the letter in the first one.
  out.c[1] = textCell(std::string_view(&out.kind1, 1));
  out.c[2] = intCell(r.src);
  out.c[3] = intCell(r.dst);
  out.c[4] = intCell(r.sid);
  // A missing spell becomes a number, so evStr gives the empty text for it and abilityOf can apply
  // its melee rule.
  out.c[5] = r.hasSpell ? textCell(r.spell) : intCell(-1);
  out.c[6] = intCell(r.amount);
  out.c[7] = intCell(r.over);
  out.c[8] = intCell(r.crit);
  out.c[9] = r.hasExtra ? textCell(r.extra) : intCell(-1);
  out.c[10] = intCell(r.hp);
  out.c[11] = intCell(r.maxhp);
}

void cellsOf(std::string_view json, evCells& out) {
  out.n = 0;
  plat::json::Reader r(json);
  if (r.peek() != plat::json::Kind::Array || !r.array()) return;
  size_t n = 0;
  while (r.element()) {
    // Values past the twelfth are skipped but still counted. n can therefore end above 12, which
    // is why evInt and evStr check both bounds.
    if (n >= out.c.size()) {
      r.skip();
      ++n;
      continue;
    }
    evCell& c = out.c[n];
    // out is reused from row to row. Clearing the cell means a value that cannot be read leaves
    // kind Other, not the value of the row before.
    c = evCell();
    switch (r.peek()) {
      case plat::json::Kind::String:
        if (r.str(out.own[n])) c = textCell(out.own[n]);
        break;
      case plat::json::Kind::Number: {
        // The positions around the read mark the literal. numberCell needs it because a double
        // cannot hold every integer above 2^53 exactly.
        size_t from = r.pos();
        double d = 0;
        if (r.num(d)) c = numberCell(json.substr(from, r.pos() - from), d);
        break;
      }
      // true, false, null and nested values leave the cell as Other but still take up a column, so
      // later columns keep their places.
      default:
        r.skip();
        break;
    }
    ++n;
  }
  // A row that is not well-formed JSON is of no use.
  out.n = r.failed() ? 0 : n;
}

int64_t evInt(const evCells& row, size_t col) {
  if (col >= row.n || col >= row.c.size()) return -1;
  const evCell& c = row.c[col];
  switch (c.kind) {
    case evCell::Kind::Int:
      return c.i;
    case evCell::Kind::Float: {
      // Cut toward zero; values beyond the 64-bit range are held at its ends.
      constexpr double kTop = 9223372036854775808.0;  // 2^63
      // NaN compares false with both ends and would otherwise reach the cast, where its conversion
      // is undefined.
      if (std::isnan(c.f)) return -1;
      // The largest int64_t has no exact double, so the test is against 2^63 itself. 1e19 gives
      // the upper end, and -2.7 ends up as -2.
      if (c.f >= kTop) return std::numeric_limits<int64_t>::max();
      if (c.f <= -kTop) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(std::trunc(c.f));
    }
    default:
      return -1;
  }
}

std::string_view evStr(const evCells& row, size_t col) {
  if (col >= row.n || col >= row.c.size()) return {};
  const evCell& c = row.c[col];
  return c.kind == evCell::Kind::Text ? c.s : std::string_view();
}

// ---- counting ----

namespace {

// The number comes first and holds no bar, so a name with bars of its own cannot make two
// abilities share a key. Spell 133 named Fireball gives 133|Fireball.
void appendAbilityKey(std::string& key, int64_t spell, std::string_view name) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, spell);
  (void)ec;  // 24 bytes hold every 64-bit number
  key.append(digits, end);
  key.push_back('|');
  key.append(name);
}

std::string abilityKey(int64_t spell, std::string_view name) {
  std::string key;
  appendAbilityKey(key, spell, name);
  return key;
}

// The ability of a count for a spell id and name, made when missing. With the melee rule a
// row with neither a name nor a spell id above 0 counts on "Melee". scratch holds the key
// between calls, so that finding an ability allocates nothing.
ability& abilityOf(creatureCount& c, int64_t spell, std::string_view name, bool melee,
                   std::string& scratch) {
  // Id -1 without a name ends up under 0|Melee, while id 5 without a name stays 5|.
  if (melee && name.empty() && spell <= 0) name = "Melee";
  if (spell < 0) spell = 0;
  // name must not point into scratch, which is emptied here before name is read.
  scratch.clear();
  appendAbilityKey(scratch, spell, name);
  auto it = c.abilityBy.find(scratch);
  if (it != c.abilityBy.end()) return c.Abilities[it->second];
  // Positions are stored, not pointers, because push_back may move the abilities. For the same
  // reason the returned reference holds only until the next ability is added to this creature.
  size_t at = c.Abilities.size();
  ability a;
  a.Spell = spell;
  a.Name = std::string(name);
  c.Abilities.push_back(std::move(a));
  c.abilityBy.emplace(scratch, at);
  // emplace leaves an existing entry alone, so a name shared by several spell ids stays with the
  // first.
  c.firstByName.emplace(std::string(name), at);
  return c.Abilities[at];
}

// A fight begun with the player's health below this share of its maximum is a low start.
constexpr double kLowStartShare = 0.75;
// The hits on the player in this many milliseconds up to the player's death (both ends
// included) name its killers; the last of them is the killing blow.
constexpr int64_t kKillerWindowMs = 10000;
// The columns a row must have to be counted: its usual twelve.
constexpr size_t kRowColumns = 12;

// A hit of a creature on the player, kept until the fight's killers are known.
struct hit {
  int64_t t;
  int64_t src;
  int64_t sid;
  std::string sp;
};

// Who is who in one fight: the "me" actor and the actors on the player's side.
class fightSides {
 public:
  explicit fightSides(const std::vector<actor>& actors)
      : actors_(actors), n_(static_cast<int64_t>(actors.size())), mine_(actors.size(), false) {
    for (size_t i = 0; i < actors.size(); ++i) {
      if (actors[i].K == "me" && me_ < 0) me_ = static_cast<int64_t>(i);
      if (actors[i].K == "me" || actors[i].K == "pet") mine_[i] = true;
    }
  }
  // Without a "me" actor nothing is aimed at the player (a row with no destination would
  // otherwise count as one).
  bool isMe(int64_t idx) const { return me_ >= 0 && idx == me_; }
  bool isMine(int64_t idx) const { return inRange(idx) && mine_[static_cast<size_t>(idx)]; }
  // The actor at idx when it is a creature with an id, else null.
  const actor* creature(int64_t idx) const {
    if (!inRange(idx)) return nullptr;
    const actor& a = actors_[static_cast<size_t>(idx)];
    return a.K == "npc" && a.NPC > 0 ? &a : nullptr;
  }

 private:
  bool inRange(int64_t idx) const { return idx >= 0 && idx < n_; }
  const std::vector<actor>& actors_;
  int64_t n_;
  std::vector<bool> mine_;
  int64_t me_ = -1;
};

// The columns of an event row that the counting reads.
struct countedRow {
  int64_t t = 0;
  char kind = '\0';  // only a kind of exactly one letter counts
  int64_t src = -1, dst = -1, sid = -1;
  std::string_view sp;
  int64_t amount = 0, hp = -1, maxhp = -1;
  const evCells* cells = nullptr;
  // Column 9, read only for the rows that use it: the stopped spell of an interrupt.
  std::string_view extra() const { return evStr(*cells, 9); }
};

// The row's counted columns; false for a row that is not counted: fewer than twelve
// values, or an amount that no log line gives (see kMaxAmount; -1 is how a cell that holds
// no number reads).
bool readCountedRow(const evCells& cells, countedRow& r) {
  if (cells.n < kRowColumns) return false;
  r.t = evInt(cells, 0);
  const std::string_view kindText = evStr(cells, 1);
  r.kind = kindText.size() == 1 ? kindText[0] : '\0';
  r.src = evInt(cells, 2);
  r.dst = evInt(cells, 3);
  r.sid = evInt(cells, 4);
  r.sp = evStr(cells, 5);
  r.amount = evInt(cells, 6);
  r.hp = evInt(cells, 10);
  r.maxhp = evInt(cells, 11);
  r.cells = &cells;
  return r.amount >= -1 && r.amount <= kMaxAmount;
}

// What one fight's rows have shown so far.
struct fightFindings {
  std::unordered_set<int64_t> seen, died, killers;  // creature ids
  std::vector<hit> hits;                            // on the player, in row order
  int64_t death = -1;  // the time of the player's first death, -1 when none
  bool lowDecided = false, lowStart = false, interrupted = false;
};

struct counter {
  std::map<int64_t, creatureCount> counts;
  std::string key;  // scratch for lookups

  // Actors with the same NPC share one count, which keeps the name of the first. References into a
  // std::map stay valid when others are added.
  creatureCount& countOf(const actor& a) {
    auto it = counts.find(a.NPC);
    if (it != counts.end()) return it->second;
    creatureCount& c = counts[a.NPC];
    c.NPC = a.NPC;
    c.Name = a.Name;
    return c;
  }

  void fight(const Fight& f);

 private:
  void countRow(const fightSides& sides, const countedRow& r, fightFindings& found);
  void countBySource(const actor& a, const countedRow& r, bool atMe, fightFindings& found);
  void countByTarget(const actor& a, const countedRow& r, const fightSides& sides,
                     fightFindings& found);
  void countKillers(const fightSides& sides, fightFindings& found);
  void countOutcome(const Fight& f, const fightFindings& found);
};

void counter::fight(const Fight& f) {
  if (f.Ev.empty()) return;
  const fightSides sides(f.Actors);
  fightFindings found;
  evCells cells;
  evRow row;
  std::string_view raw;
  countedRow r;
  size_t pos = 0;
  while (f.Ev.next(pos, row, raw)) {
    if (raw.empty())
      cellsOf(row, cells);
    else
      cellsOf(raw, cells);
    if (readCountedRow(cells, r)) countRow(sides, r, found);
  }
  if (found.death >= 0) countKillers(sides, found);
  countOutcome(f, found);
}

// One row: the low start decided by the first row with a maximum health, then what the row
// says of its source and of its target, then the player's first death.
void counter::countRow(const fightSides& sides, const countedRow& r, fightFindings& found) {
  if (!found.lowDecided && r.maxhp > 0) {
    found.lowDecided = true;
    found.lowStart = kLowStartShare * static_cast<double>(r.maxhp) > static_cast<double>(r.hp);
  }
  const bool atMe = sides.isMe(r.dst);
  if (const actor* a = sides.creature(r.src)) countBySource(*a, r, atMe, found);
  if (const actor* a = sides.creature(r.dst)) countByTarget(*a, r, sides, found);
  if (r.kind == 'x' && atMe && found.death < 0) found.death = r.t;
}

// A creature's own action: its casts, and its hits, misses and interrupts on the player.
void counter::countBySource(const actor& a, const countedRow& r, bool atMe, fightFindings& found) {
  found.seen.insert(a.NPC);
  creatureCount& c = countOf(a);
  if (r.kind == 's') {
    abilityOf(c, r.sid, r.sp, true, key).Casts++;
  } else if (r.kind == 'd' && atMe) {
    ability& ab = abilityOf(c, r.sid, r.sp, true, key);
    ab.Hits++;
    ab.Damage = plat::addSat(ab.Damage, r.amount);
    if (r.amount > ab.MaxHit) ab.MaxHit = r.amount;
    found.hits.push_back(hit{r.t, r.src, r.sid, std::string(r.sp)});
  } else if (r.kind == 'm' && atMe) {
    abilityOf(c, r.sid, r.sp, true, key).Misses++;
  } else if (r.kind == 'i' && atMe) {
    ability& ab = abilityOf(c, r.sid, r.sp, true, key);
    ab.InterruptsP++;
    const std::string_view stopped = r.extra();
    if (!stopped.empty()) ab.Stopped[std::string(stopped)]++;
  }
}

// What befalls a creature: its casts interrupted (by anyone; by the player's side it marks
// the fight), and its death.
void counter::countByTarget(const actor& a, const countedRow& r, const fightSides& sides,
                            fightFindings& found) {
  found.seen.insert(a.NPC);
  creatureCount& c = countOf(a);
  if (r.kind == 'i') {
    if (sides.isMine(r.src)) found.interrupted = true;
    // The interrupted spell is the first ability of that name, or one made for spell 0.
    const std::string_view name = r.extra();
    key.assign(name);
    auto it = c.firstByName.find(key);
    if (it != c.firstByName.end())
      c.Abilities[it->second].Interrupted++;
    else if (!name.empty())
      abilityOf(c, 0, name, false, key).Interrupted++;
  } else if (r.kind == 'x') {
    c.Kills++;
    found.died.insert(a.NPC);
  }
}

// The creatures whose hits came in the window up to the player's death, and the killing
// blow of the last of those hits.
void counter::countKillers(const fightSides& sides, fightFindings& found) {
  const hit* last = nullptr;
  for (const hit& h : found.hits) {
    if (h.t < found.death - kKillerWindowMs || h.t > found.death) continue;
    found.killers.insert(sides.creature(h.src)->NPC);
    last = &h;
  }
  if (last) {
    creatureCount& c = countOf(*sides.creature(last->src));
    abilityOf(c, last->sid, last->sp, true, key).KillingBlow++;
  }
}

// The fight's outcome on the count of every creature seen in it: lost when the player died.
void counter::countOutcome(const Fight& f, const fightFindings& found) {
  const bool lost = f.Died || found.death >= 0;
  for (int64_t id : found.seen) {
    creatureCount& c = counts[id];
    c.Fights++;
    if (!f.Zone.empty()) c.Zones[f.Zone]++;
    if (found.killers.count(id)) c.Deaths++;
    if (lost)
      c.Died++;
    else if (found.died.count(id))
      c.Won++;
    if (found.interrupted) (lost ? c.DiedInterrupted : c.WonInterrupted)++;
    if (found.lowStart) (lost ? c.DiedLowStart : c.WonLowStart)++;
  }
}

}  // namespace

std::vector<creatureCount> creatureTotals(const std::vector<const Fight*>& fights) {
  counter k;
  for (const Fight* f : fights)
    if (f) k.fight(*f);

  std::vector<creatureCount> out;
  out.reserve(k.counts.size());
  for (auto& [id, c] : k.counts) {
    if (c.Fights <= 0) continue;
    // Sorting before the cut means the abilities with the least damage are the ones dropped.
    std::stable_sort(c.Abilities.begin(), c.Abilities.end(),
                     [](const ability& a, const ability& b) {
                       if (a.Damage != b.Damage) return a.Damage > b.Damage;
                       return a.Name < b.Name;
                     });
    if (c.Abilities.size() > kMaxAbilities) c.Abilities.resize(kMaxAbilities);
    // The sort and the cut make the old positions wrong. abilityBy is rebuilt from the new order;
    // firstByName serves only the counting and stays empty.
    c.abilityBy.clear();
    c.firstByName.clear();
    for (size_t i = 0; i < c.Abilities.size(); ++i)
      c.abilityBy.emplace(abilityKey(c.Abilities[i].Spell, c.Abilities[i].Name), i);
    out.push_back(std::move(c));
  }
  // The map keeps the counts in ascending NPC order already.
  return out;
}

std::vector<creatureCount> creatureTotals(const std::vector<Fight>& fights) {
  std::vector<const Fight*> ptrs;
  ptrs.reserve(fights.size());
  for (const Fight& f : fights) ptrs.push_back(&f);
  return creatureTotals(ptrs);
}

// ---- JSON form ----

namespace {

void writeCounts(plat::json::Writer& w, const std::map<std::string, int64_t>& m) {
  w.beginObject();
  for (const auto& [k, v] : m) {
    w.key(k);
    w.integer(v);
  }
  w.endObject();
}

// Misses, killing blows, player interrupts and stopped spells are left out when zero or empty, so
// a reader must take an absent member as none.
void writeAbility(plat::json::Writer& w, const ability& a) {
  w.beginObject();
  w.key("spell");
  w.integer(a.Spell);
  w.key("name");
  w.str(a.Name);
  w.key("casts");
  w.integer(a.Casts);
  w.key("hits");
  w.integer(a.Hits);
  if (a.Misses != 0) {
    w.key("misses");
    w.integer(a.Misses);
  }
  w.key("damage");
  w.integer(a.Damage);
  w.key("max_hit");
  w.integer(a.MaxHit);
  w.key("interrupted");
  w.integer(a.Interrupted);
  if (a.KillingBlow != 0) {
    w.key("killing_blow");
    w.integer(a.KillingBlow);
  }
  if (a.InterruptsP != 0) {
    w.key("interrupts_player");
    w.integer(a.InterruptsP);
  }
  if (!a.Stopped.empty()) {
    w.key("stopped");
    writeCounts(w, a.Stopped);
  }
  w.endObject();
}

}  // namespace

// Abilities go out in the order they are stored, which creatureTotals has already set.
void writeCreatureCount(plat::json::Writer& w, const creatureCount& c) {
  w.beginObject();
  w.key("npc");
  w.integer(c.NPC);
  w.key("name");
  w.str(c.Name);
  if (!c.Zones.empty()) {
    w.key("zones");
    writeCounts(w, c.Zones);
  }
  w.key("fights");
  w.integer(c.Fights);
  w.key("kills");
  w.integer(c.Kills);
  w.key("deaths");
  w.integer(c.Deaths);
  w.key("won");
  w.integer(c.Won);
  w.key("died");
  w.integer(c.Died);
  w.key("won_interrupted");
  w.integer(c.WonInterrupted);
  w.key("died_interrupted");
  w.integer(c.DiedInterrupted);
  w.key("won_low_start");
  w.integer(c.WonLowStart);
  w.key("died_low_start");
  w.integer(c.DiedLowStart);
  w.key("abilities");
  w.beginArray();
  for (const ability& a : c.Abilities) writeAbility(w, a);
  w.endArray();
  w.endObject();
}

}  // namespace cm

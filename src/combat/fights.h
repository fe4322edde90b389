// Fight summaries (`Fight`): what the fight builder (fightbuilder.h) gives for each fight of
// the player's shared characters. Its actors, its aggregate rows and its event rows, packed,
// with their texts in one pool shared by all fights; the JSON form of a fight; the GUID
// tests that everyone uses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "combat/decode.h"

namespace plat::json {
class Writer;
}

namespace cm {

// Player GUID to display name; keys in byte order.
using charMap = std::map<std::string, std::string, std::less<>>;

// Texts that repeat across fights (spell, unit and zone names, character GUIDs) are held
// once in a shared pool, and fights refer to them there. The pool lives while anything that
// may refer to it does: a fight's packed rows (so every fight) and every poolHold. When the
// last of them ends, the pool is emptied, so that a process that runs for months keeps only
// the texts of the fights it holds.
std::string_view pooled(std::string_view s);
uint32_t poolId(std::string_view s);
std::string_view poolText(uint32_t id);
size_t pooledTexts();  // how many texts the pool holds (tests)
class poolHold {
 public:
  // Never throwing, so that fights move rather than copy when a vector of them grows.
  explicit poolHold(bool hold = true) noexcept;  // false: holds nothing (see evList::scratch)
  poolHold(const poolHold&) noexcept;            // a copy always holds
  poolHold& operator=(const poolHold&) noexcept { return *this; }  // each keeps what it holds
  ~poolHold();

 private:
  bool held_;
};

struct actor {
  std::string_view K;     // "me", "pet", "player" or "npc" (pooled)
  std::string_view Name;  // pooled
  int64_t NPC = 0;
};

// A per-spell aggregate. `raw` holds the JSON of a row read back in another shape, which is
// then kept and written as it is; the other members are unused for such a row.
struct agg {
  int64_t a = -1;
  int64_t sid = 0;
  std::string spell;
  int64_t hits = 0, crits = 0, miss = 0, total = 0, big = 0;
  std::string raw;
};

// One event row in its usual shape: twelve cells, the texts of columns 5 and 9 either a
// text or the integer -1 (hasSpell / hasExtra false).
struct evRow {
  int64_t ms = 0;
  char kind = 0;
  int64_t src = -1, dst = -1;
  int64_t sid = -1;
  bool hasSpell = false;
  std::string_view spell;
  int64_t amount = 0, over = 0, crit = 0;
  bool hasExtra = false;
  std::string_view extra;
  int64_t hp = -1, maxhp = -1;
};

// A fight's event rows, packed: each row is a tag byte and variable-length numbers, texts
// are pooled. A row read back in another shape is kept as its compact JSON text.
class evList {
 public:
  evList() = default;
  // A list for scratch that does not hold the pool: one emptied before each use, kept for
  // its room, whose rows are copied into a fight's list while that fight holds the pool.
  static evList scratch() { return evList(false); }
  bool empty() const { return rows_ == 0; }
  size_t size() const { return rows_; }
  void clear();
  void reset();  // empties the list, keeping its room (for a list used as scratch)
  void add(const evRow& row);
  void addRaw(std::string_view json);
  // Sequential reading: start at pos 0; each call fills either row (raw empty) or raw.
  bool next(size_t& pos, evRow& row, std::string_view& raw) const;
  size_t bytes() const { return data_.size(); }
  void seal();  // gives back unused room

 private:
  explicit evList(bool holdPool) : pool_(holdPool) {}
  std::string data_;
  size_t rows_ = 0;
  poolHold pool_;  // the texts of the rows
};

// A group of aggregate rows, packed the same way.
class aggList {
 public:
  aggList() = default;
  aggList(const std::vector<agg>& rows);  // NOLINT: implicit on purpose
  bool empty() const { return rows_ == 0; }
  size_t size() const { return rows_; }
  void add(const agg& g);
  bool next(size_t& pos, agg& out) const;
  agg operator[](size_t i) const;  // reads from the start: for tests and small lists
  size_t bytes() const { return data_.size(); }
  void seal();

 private:
  std::string data_;
  size_t rows_ = 0;
  poolHold pool_;  // the spells' names
};

struct Fight {
  std::string ID;
  std::string Char;
  double Start = 0;
  double End = 0;
  std::string Zone;
  int64_t Done = 0;
  int64_t Taken = 0;
  int64_t HealIn = 0;
  int64_t HealOut = 0;
  int64_t Kills = 0;
  bool Died = false;
  int64_t LowHP = 0;
  int64_t MaxHP = 0;
  std::vector<actor> Actors;
  aggList Out;
  aggList In;
  aggList Heals;
  evList Ev;
};

// withEvents false leaves the event rows out (what is sent when the store must shrink).
void writeFight(plat::json::Writer& w, const Fight& f, bool withEvents = true);
std::string fightJSON(const Fight& f);

// The creature id of a GUID (its sixth dash-separated piece), 0 when none.
int64_t npcID(std::string_view guid);
bool isNPC(std::string_view guid);

}  // namespace cm

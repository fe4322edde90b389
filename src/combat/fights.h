// Fight builder: decoded events of one log, in file order, grouped into fight summaries of
// the player's shared characters.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "combat/decode.h"

namespace plat::json {
class Writer;
}

namespace cm {

// Player GUID to display name; keys in byte order.
using charMap = std::map<std::string, std::string, std::less<>>;

// Hashing that lets string-keyed hash containers be searched with a string_view.
// A short multiply-and-fold over eight-byte words: GUIDs and names are short, and the
// library's hash of a text costs more than the lookups it serves here.
inline size_t hashText(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t h = static_cast<uint64_t>(n) * 0x9e3779b97f4a7c15ULL;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  if (i < n) std::memcpy(&w, p + i, n - i);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 29;
  return static_cast<size_t>(h);
}
struct textHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return hashText(s); }
};
template <class V>
using textMap = std::unordered_map<std::string, V, textHash, std::equal_to<>>;
using textSet = std::unordered_set<std::string, textHash, std::equal_to<>>;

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

// A decoded event kept by the builder: the event with its texts copied into buf.
// Room for the texts of many held events, given back all at once.
class textArena {
 public:
  char* take(size_t n);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0, cap_ = 0;
};

struct heldEv {
  cev e;
  std::unique_ptr<char[]> buf;  // its texts, unless they are in an arena
  heldEv() = default;
  explicit heldEv(const cev& ev) : e(ev) {}
  static heldEv of(const cev& e);
  // Appends e to `to`, built in place, with its texts in a, which must outlive it.
  static void addTo(std::vector<heldEv>& to, const cev& e, textArena& a);
};

// One of a fight's own events, kept as close() needs it: its numbers, its units by number,
// which of them are the player's found as it came, its two texts in the fight's arena.
struct keptEv {
  static constexpr uint8_t kSrcMine = 1, kDstMine = 2, kDstMe = 4, kInfoMe = 8;
  double t = 0;
  int64_t sid = 0, amount = 0, over = 0, hp = 0, maxhp = 0;
  const char* text = nullptr;  // the spell's name, then the extra text
  uint32_t spellLen = 0, extraLen = 0;
  int32_t su = -1, du = -1;  // -1: no unit
  uint8_t kind = 0;
  bool crit = false;
  uint8_t mine = 0;
  std::string_view spell() const { return {text, spellLen}; }
  std::string_view extra() const { return {text + spellLen, extraLen}; }
};

struct building {
  Fight f;
  std::string me;
  double lastDmg = 0;
  int64_t offset = 0;
  textMap<int64_t> ids;
  int64_t players = 0;
  textSet hit;
  std::string_view lastHit;  // the key of hit last found or added
  textSet owned;               // the player's pets and guardians, from evs
  std::string_view lastOwned;  // the key of owned last found or added
  textArena texts;  // of evs, units and the candidates added while the fight runs
  std::vector<keptEv> evs;
  std::vector<heldEv> cands;
  // The units of evs in the order they first appear there (source before target), with the
  // name and flags of that appearance: close() registers them as actors in this order.
  struct unit {
    std::string_view guid;  // a key of unitIds
    std::string_view name;  // in texts
    int64_t flags = 0;
  };
  std::vector<unit> units;
  textMap<int32_t> unitIds;
  // Keeps one of the fight's own events (srcMine, dstMine: whether its units are the
  // player's): its units numbered, the player's pets noted.
  void keep(const cev& e, bool srcMine, bool dstMine);
  int32_t unitOf(std::string_view guid, std::string_view name, int64_t flags);
  int64_t actor(std::string_view guid, std::string_view name, int64_t flags);
  // Units looked up lately: views of keys of unitIds and of ids, which stay where they are.
  struct recentUnit {
    std::string_view guid;
    int64_t idx = -1;
  };
  recentUnit recentUnits[64];
  recentUnit recentActors[64];
};

struct reader {
  const charMap* allowed = nullptr;
  std::string zone;
  std::unique_ptr<building> cur;
  std::vector<heldEv> recent;
  std::vector<keptEv> spare;  // emptied, with the room of a closed fight's events
  std::vector<Fight> fights;
  int64_t bad = 0;
  std::string me;
  // Scratch of close(), kept for its room: the fight's events in time order (one of its own
  // or a candidate), and the rows being built.
  struct closeItem {
    double t;
    const keptEv* k;
    const cev* cand;
  };
  std::vector<closeItem> order;
  std::vector<int64_t> unitActors;  // the actor of each of the fight's units
  evList rows;

  void feed(int64_t p, const cev& e);
  // Whether feed() uses more of a damage or heal event than its time, units and flags:
  // only when a unit may become the logging player or either side is the player's own.
  bool needsDetail(const cev& e) const;
  // feed() for a damage or heal event needsDetail() said no to: all it can do is close the
  // open fight after a pause.
  void feedDeclined(const cev& e) {
    if (cur && e.t - cur->lastDmg > 6.0) close();
  }
  void close();
  bool mine(std::string_view guid, int64_t flags) const;
  void trimRecent(double t);
};

}  // namespace cm

// The fight builder's own parts: the reader that takes a log's events in file order, the
// fight it is building and what it keeps of the events. Only the combat unit's .cpp files
// (and the builder's tests) include this header; fights.h is what everyone else sees.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "combat/decode.h"
#include "combat/fights.h"
#include "platform/arena.h"
#include "platform/bytes.h"

namespace cm {

// Whether s starts with the n - 1 bytes of p (compared inline).
template <size_t n>
CM_ALWAYS_INLINE bool startsWith(std::string_view s, const char (&p)[n]) {
  return s.size() >= n - 1 && std::memcmp(s.data(), p, n - 1) == 0;
}
CM_ALWAYS_INLINE bool creatureGuid(std::string_view g) {
  return startsWith(g, "Creature-") || startsWith(g, "Vehicle-");
}
CM_ALWAYS_INLINE bool isPlayerGuid(std::string_view g) { return startsWith(g, "Player-"); }

// Hashing that lets string-keyed hash containers be searched with a string_view: the
// shared text hash, since GUIDs and names are short and the library's hash of a text costs
// more than the lookups it serves here.
struct textHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    return static_cast<size_t>(plat::bytes::hashText(s));
  }
};
template <class V>
using textMap = std::unordered_map<std::string, V, textHash, std::equal_to<>>;
using textSet = std::unordered_set<std::string, textHash, std::equal_to<>>;

// Room for the texts of many held events, given back all at once: 64 KiB heap blocks.
inline constexpr size_t kTextBlock = 64 * 1024;
struct textArena : plat::textArena {
  textArena() : plat::textArena(kTextBlock, kTextBlock) {}
  char* take(size_t n) { return takeChars(n); }
};

// A decoded event kept by the builder: the event with its texts copied into buf, or into a
// textArena.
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

// What one fight may hold. A fight that reaches either bound is closed as after a pause,
// and the next damage on the player's side starts another: so what a fight holds while it
// is built, and the rows and actors it is written with, stay bounded however long the
// fighting goes on without a pause. Events count the fight's own and its candidates
// (actors and aggregate rows are never more than these and the units); units count the
// distinct units of its own events.
//   kMaxFightEvents: 262,144, about three hours at the twenty to thirty events a second of
//   the player's side in a raid (a long boss fight is ten to fifteen minutes);
//   kMaxFightUnits: 16,384, where a raid fight with all its adds names a few hundred.
inline constexpr size_t kMaxFightEvents = size_t{1} << 18;
inline constexpr size_t kMaxFightUnits = size_t{1} << 14;

// A fight ends at the first event more than this many seconds after its last damage on the
// player's side, or before its start (the log's clock went back).
inline constexpr double kFightPauseSec = 6.0;
// A fight still open where the reading of a log ends has ended when the log was last written
// this many seconds after the fight's last damage, or has not been written since for as
// long; otherwise it is left open, and the next reading starts again at its first line.
inline constexpr int64_t kOpenFightEndSec = 120;

struct building {
  Fight f;
  std::string me;
  double lastDmg = 0;
  int64_t offset = 0;
  textMap<int64_t> ids;
  int64_t players = 0;
  textSet hit;
  std::string_view lastHit;    // the key of hit last found or added
  textSet owned;               // the player's pets and guardians, from evs
  std::string_view lastOwned;  // the key of owned last found or added
  textArena texts;             // of evs, units and the candidates added while the fight runs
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
  // Whether an event at time t ends the fight: more than kFightPauseSec after its last
  // damage, or as long before its start (the log's clock went back).
  // The usual event, 0 to kFightPauseSec after the last damage, is told by one comparison of
  // bits (a negative difference has the sign bit, and so compares above the pause); the
  // start, never later than the last damage, is looked at only for an event before it.
  bool endsAt(double t) const {
    const double d = t - lastDmg;
    if (std::bit_cast<uint64_t>(d) <= std::bit_cast<uint64_t>(kFightPauseSec)) return false;
    return d > kFightPauseSec || f.Start - t > kFightPauseSec;
  }
  bool full() const {
    // Each count under half the bound keeps their sum under it: the usual fight is told by
    // comparisons of the vectors' lengths in bytes, without a division for each count.
    if (evs.size() < kMaxFightEvents / 2 && cands.size() < kMaxFightEvents / 2 &&
        units.size() < kMaxFightUnits) [[likely]]
      return false;
    return evs.size() + cands.size() >= kMaxFightEvents || units.size() >= kMaxFightUnits;
  }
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
    if (cur && cur->endsAt(e.t)) close();
  }
  void close();
  // The steps of feed(): the character noted from the event's units, and a fight started
  // at the line at offset p, time t (false: the character is not shared; none is started).
  void noteCharacter(const cev& e);
  bool startFight(int64_t p, double t);
  // The steps of close(): the fight's units registered as actors, then its events and the
  // candidates about its actors in time order in `order`.
  void registerUnits(building& b);
  void orderEvents(const building& b);
  bool mine(std::string_view guid, int64_t flags) const;
  void trimRecent(double t);
};

// ---- the aggregate rows of a closing fight ----

// What close() reads of an event, from one the fight kept or from a candidate.
struct rowIn {
  double t = 0;
  uint8_t kind = 0;
  bool crit = false;
  bool srcMine = false, dstMine = false, dstMe = false, infoMe = false;
  int64_t sid = 0, amount = 0, over = 0, hp = 0, maxhp = 0;
  std::string_view spell, extra;
  std::string_view dst;  // the target's GUID (for a death); empty when none
  int64_t si = -1, di = -1;
};

// Aggregate rows by unit, spell id and spell name, in the order they first appear. The rows
// are found by an open-addressed table of their indexes, probed linearly: a fight has a few
// dozen rows, and the table stays at most half full.
class aggTable {
 public:
  // Counts event e (a hit, a heal or a miss) in the row of unit and e's spell.
  void add(int64_t unit, const rowIn& e);
  // The rows by total, largest first, then by spell name, keeping the order of equal ones.
  aggList sorted() const;
  const std::vector<agg>& rows() const { return rows_; }
  size_t slots() const { return slots_.size(); }

 private:
  struct key {
    int64_t unit;
    int64_t sid;
    std::string_view spell;
    bool operator==(const key& o) const {
      return unit == o.unit && sid == o.sid && plat::bytes::sameText(spell, o.spell);
    }
  };
  static size_t hashOf(const key& k);
  bool holds(size_t i, const key& k) const;
  void grow();
  std::vector<uint32_t> slots_;  // row index + 1, 0 for an empty slot; a power of two long
  std::vector<agg> rows_;
  size_t last_ = SIZE_MAX;  // the row of the last key, which the next one often repeats
  key lastKey_{};
};

}  // namespace cm

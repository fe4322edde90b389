// The fight builder: a log's decoded events in file order, grouped into the fights of the
// player's shared characters (see fightbuilder.h).
#include "combat/fightbuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/saturate.h"
#include "platform/text.h"

namespace cm {

namespace bytes = plat::bytes;

// Declared in fights.h; defined here, beside the GUID tests the builder itself uses.
bool isNPC(std::string_view g) { return creatureGuid(g); }

namespace {

// Unit flags of the log's events. The unit is the logging player or belongs to it:
constexpr int64_t kFlagMine = 0x1;
// the unit is a pet, a guardian or an object (one bit each):
constexpr int64_t kFlagsPetGuardianObject = 0x7000;
// the unit is a player (0x400) and the logging one: the character itself.
constexpr int64_t kFlagsMe = 0x401;
// The creature casts and the player's own casts of this many seconds before a fight's first
// damage join the fight as its candidates.
constexpr double kPreFightWindowSec = 10.0;

bool noUnit(std::string_view g) {
  return g.empty() || (g.size() == 16 && std::memcmp(g.data(), "0000000000000000", 16) == 0);
}
CM_ALWAYS_INLINE bool ownFlags(int64_t f) {
  return (f & kFlagMine) != 0 && (f & kFlagsPetGuardianObject) != 0;
}
// Whether a unit is the player's own: the player or one of its pets or guardians.
CM_ALWAYS_INLINE bool mineOf(std::string_view g, int64_t fl, std::string_view me) {
  return !g.empty() && (ownFlags(fl) || bytes::sameText(g, me));
}

// The numbers an event carries from one form to the next (decoded, kept, read for a row).
template <class To, class From>
CM_ALWAYS_INLINE void copyNumbers(To& to, const From& from) {
  to.t = from.t;
  to.sid = from.sid;
  to.amount = from.amount;
  to.over = from.over;
  to.hp = from.hp;
  to.maxhp = from.maxhp;
}

// Copies the texts of h.e to p (room for all of them) and points them there.
void moveTexts(heldEv& h, char* p) {
  std::string_view* texts[] = {&h.e.ev,      &h.e.src,   &h.e.dst,   &h.e.srcName,
                               &h.e.dstName, &h.e.spell, &h.e.extra, &h.e.info};
  for (auto* t : texts) {
    bytes::copyShort(p, t->data(), t->size());
    *t = std::string_view(p, t->size());
    p += t->size();
  }
}

size_t textSize(const cev& e) {
  return e.ev.size() + e.src.size() + e.dst.size() + e.srcName.size() + e.dstName.size() +
         e.spell.size() + e.extra.size() + e.info.size();
}

}  // namespace

heldEv heldEv::of(const cev& e) {
  heldEv h(e);
  const size_t total = textSize(e);
  h.buf.reset(new char[total ? total : 1]);
  moveTexts(h, h.buf.get());
  return h;
}

void heldEv::addTo(std::vector<heldEv>& to, const cev& e, textArena& a) {
  heldEv& h = to.emplace_back(e);
  moveTexts(h, a.take(textSize(e)));
}

namespace {

// The slot of a GUID among 64 recent ones.
size_t recentSlot64(std::string_view g) {
  const bytes::edgeWords w = bytes::edgesOf(g);
  return static_cast<size_t>(bytes::mix(w.first, w.last, g.size()) >> 58);
}

}  // namespace

int32_t building::unitOf(std::string_view g, std::string_view name, int64_t fl) {
  if (noUnit(g)) return -1;
  // A fight's events name few units over and over: the last ones are found without hashing.
  recentUnit& slot = recentUnits[recentSlot64(g)];
  if (bytes::sameText(slot.guid, g)) return static_cast<int32_t>(slot.idx);
  auto it = unitIds.find(g);
  if (it == unitIds.end()) {
    it = unitIds.emplace(std::string(g), static_cast<int32_t>(units.size())).first;
    char* p = texts.take(name.size());
    bytes::copyShort(p, name.data(), name.size());
    units.push_back({it->first, std::string_view(p, name.size()), fl});
  }
  slot = {it->first, it->second};
  return it->second;
}

int64_t building::actor(std::string_view g, std::string_view name, int64_t fl) {
  if (noUnit(g)) return -1;
  recentUnit& slot = recentActors[recentSlot64(g)];
  if (bytes::sameText(slot.guid, g)) return slot.idx;
  auto it = ids.find(g);
  if (it != ids.end()) {
    slot = {it->first, it->second};
    return it->second;
  }
  cm::actor a;
  if (bytes::sameText(g, me)) {
    a.K = "me";
  } else if (owned.find(g) != owned.end() || ownFlags(fl)) {
    a.K = "pet";
    a.Name = pooled(name);
  } else if (isPlayerGuid(g)) {
    ++players;
    a.K = "player";
    a.Name = pooled(plat::format("Player %lld", static_cast<long long>(players)));
  } else if (creatureGuid(g) || g.substr(0, 4) == "Pet-") {
    a.K = "npc";
    a.Name = pooled(name);
    a.NPC = npcID(g);
  } else {
    return -1;
  }
  auto idx = static_cast<int64_t>(f.Actors.size());
  f.Actors.push_back(std::move(a));
  auto added = ids.emplace(std::string(g), idx).first;
  slot = {added->first, idx};
  return idx;
}

// ---- the reader ----

namespace {

// The key of s equal to g, added when there is none; it stays where it is while s holds it.
std::string_view keyIn(textSet& s, std::string_view g) {
  auto it = s.find(g);
  if (it == s.end()) it = s.emplace(g).first;
  return *it;
}

}  // namespace

void building::keep(const cev& e, bool srcMine, bool dstMine) {
  // A pet's events follow each other: its GUID is looked up once for a run of them.
  const auto own = [this](std::string_view g) {
    if (!bytes::sameText(g, lastOwned)) lastOwned = keyIn(owned, g);
  };
  if (e.kind == kind::summon && bytes::sameText(e.src, me)) own(e.dst);
  if (!bytes::sameText(e.src, me) && ownFlags(e.srcF)) own(e.src);
  if (!bytes::sameText(e.dst, me) && ownFlags(e.dstF)) own(e.dst);
  keptEv& k = evs.emplace_back();
  copyNumbers(k, e);
  k.spellLen = static_cast<uint32_t>(e.spell.size());
  k.extraLen = static_cast<uint32_t>(e.extra.size());
  char* p = texts.take(e.spell.size() + e.extra.size());
  bytes::copyShort(p, e.spell.data(), e.spell.size());
  bytes::copyShort(p + e.spell.size(), e.extra.data(), e.extra.size());
  k.text = p;
  k.kind = e.kind;
  k.crit = e.crit;
  k.mine =
      static_cast<uint8_t>((srcMine ? keptEv::kSrcMine : 0) | (dstMine ? keptEv::kDstMine : 0) |
                           (bytes::sameText(e.dst, me) ? keptEv::kDstMe : 0) |
                           (bytes::sameText(e.info, me) ? keptEv::kInfoMe : 0));
  k.su = unitOf(e.src, e.srcName, e.srcF);
  k.du = unitOf(e.dst, e.dstName, e.dstF);
}

bool reader::mine(std::string_view g, int64_t fl) const { return mineOf(g, fl, me); }

void reader::trimRecent(double t) {
  recent.erase(std::remove_if(recent.begin(), recent.end(),
                              [t](const heldEv& h) { return !(t - h.e.t <= kPreFightWindowSec); }),
               recent.end());
}

bool reader::needsDetail(const cev& e) const {
  // The same tests as feed() makes before it looks at the rest of the event.
  for (int side = 0; side < 2; ++side) {
    std::string_view g = side == 0 ? e.src : e.dst;
    int64_t fl = side == 0 ? e.srcF : e.dstF;
    if ((fl & kFlagsMe) == kFlagsMe && isPlayerGuid(g) && !bytes::sameText(g, me)) return true;
  }
  return mineOf(e.src, e.srcF, me) || mineOf(e.dst, e.dstF, me);
}

// A unit that is a player and flagged as the logging one is the character from here on;
// another than before closes the open fight.
CM_ALWAYS_INLINE void reader::noteCharacter(const cev& e) {
  for (int side = 0; side < 2; ++side) {
    const std::string_view g = side == 0 ? e.src : e.dst;
    const int64_t fl = side == 0 ? e.srcF : e.dstF;
    if ((fl & kFlagsMe) == kFlagsMe && isPlayerGuid(g) && !bytes::sameText(g, me)) {
      close();
      me = std::string(g);
    }
  }
}

bool reader::startFight(int64_t p, double t) {
  if (!allowed || allowed->find(me) == allowed->end()) {
    trimRecent(t);
    return false;
  }
  auto b = std::make_unique<building>();
  b->evs = std::move(spare);  // the room of the fight before
  b->evs.clear();
  b->me = me;
  b->offset = p;
  b->f.Char = me;
  b->f.Start = t;
  b->f.Zone = zone;
  trimRecent(t);
  b->cands = std::move(recent);  // the candidates of the seconds before
  recent.clear();
  cur = std::move(b);
  return true;
}

void reader::feed(int64_t p, const cev& e) {
  if (e.kind == kind::zone) {
    close();
    zone = std::string(e.extra);
    return;
  }
  noteCharacter(e);
  bool srcMine = mineOf(e.src, e.srcF, me);
  bool dstMine = mineOf(e.dst, e.dstF, me);
  bool creatureCast =
      (e.kind == kind::castSuccess || e.kind == kind::castStart || e.kind == kind::summon) &&
      creatureGuid(e.src);
  bool creatureInterrupted = e.kind == kind::interrupt && creatureGuid(e.dst);
  if (cur && cur->endsAt(e.t)) close();
  if (e.kind == kind::damage && (srcMine || dstMine) && !me.empty()) {
    if (!cur && !startFight(p, e.t)) return;
    // The latest damage time: one a little earlier than the one before (lines of the same
    // moment out of order) keeps the fight's end where it was.
    if (e.t > cur->lastDmg) cur->lastDmg = e.t;
    if (srcMine && creatureGuid(e.dst) && !bytes::sameText(e.dst, cur->lastHit))
      cur->lastHit = keyIn(cur->hit, e.dst);
  }
  if (!cur) {
    if (creatureCast ||
        ((e.kind == kind::castSuccess || e.kind == kind::castStart || e.kind == kind::castFailed) &&
         !me.empty() && bytes::sameText(e.src, me))) {
      if (recent.size() >= kMaxFightEvents)
        recent.erase(recent.begin(),
                     recent.begin() + static_cast<std::ptrdiff_t>(kMaxFightEvents / 2));
      recent.push_back(heldEv::of(e));
      trimRecent(e.t);
    }
    return;
  }
  if (srcMine || dstMine) {
    if (e.kind == kind::castFailed && !bytes::sameText(e.src, me)) return;
    cur->keep(e, srcMine, dstMine);
  } else if (creatureCast || creatureInterrupted) {
    heldEv::addTo(cur->cands, e, cur->texts);
  } else if (e.kind == kind::died && cur->hit.find(e.dst) != cur->hit.end()) {
    cur->keep(e, false, false);
  } else {
    return;
  }
  if (cur->full()) close();
}

// ---- the aggregate rows ----

size_t aggTable::hashOf(const key& k) {
  // The spell's length and its first and last eight bytes stand for it: rows that share all
  // of them and their unit and spell id are rare, and are told apart by the probing.
  const bytes::edgeWords w = bytes::edgesOf(k.spell);
  return static_cast<size_t>(bytes::mix(bytes::mix(w.first, w.last, k.spell.size()) ^
                                        static_cast<uint64_t>(k.unit) * 0x9e3779b97f4a7c15ULL ^
                                        static_cast<uint64_t>(k.sid)));
}

bool aggTable::holds(size_t i, const key& k) const {
  const agg& g = rows_[i];
  return g.a == k.unit && g.sid == k.sid && bytes::sameText(g.spell, k.spell);
}

void aggTable::grow() {
  std::vector<uint32_t> bigger(slots_.empty() ? 64 : slots_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    size_t at = hashOf({rows_[i].a, rows_[i].sid, rows_[i].spell}) & mask;
    while (bigger[at] != 0) at = (at + 1) & mask;
    bigger[at] = static_cast<uint32_t>(i + 1);
  }
  slots_ = std::move(bigger);
}

void aggTable::add(int64_t unit, const rowIn& e) {
  const key k{unit, e.sid, e.spell};
  size_t i;
  if (last_ != SIZE_MAX && lastKey_ == k) {
    i = last_;
  } else {
    if ((rows_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t at = hashOf(k) & mask;
    while (slots_[at] != 0 && !holds(slots_[at] - 1, k)) at = (at + 1) & mask;
    if (slots_[at] != 0) {
      i = slots_[at] - 1;
    } else {
      i = rows_.size();
      agg g;
      g.a = unit;
      g.sid = e.sid;
      g.spell = std::string(e.spell);
      rows_.push_back(std::move(g));
      slots_[at] = static_cast<uint32_t>(i + 1);
    }
  }
  last_ = i;
  lastKey_ = k;
  agg& g = rows_[i];
  if (e.kind == kind::miss) {
    ++g.miss;
    return;
  }
  ++g.hits;
  if (e.crit) ++g.crits;
  g.total = plat::addSat(g.total, e.amount);
  if (e.amount > g.big) g.big = e.amount;
}

aggList aggTable::sorted() const {
  // Their indexes are sorted rather than the rows, which are then packed in that order.
  std::vector<uint32_t> at(rows_.size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = static_cast<uint32_t>(i);
  std::stable_sort(at.begin(), at.end(), [this](uint32_t i, uint32_t j) {
    const agg& x = rows_[i];
    const agg& y = rows_[j];
    if (x.total != y.total) return x.total > y.total;
    return x.spell < y.spell;
  });
  aggList out;
  for (uint32_t i : at) out.add(rows_[i]);
  out.seal();
  return out;
}

namespace {

// A kept event as close() reads it: its units' actors from the fight's numbered units.
rowIn keptRow(const building& b, const keptEv& k, const std::vector<int64_t>& unitActors) {
  rowIn e;
  copyNumbers(e, k);
  e.kind = k.kind;
  e.crit = k.crit;
  e.srcMine = (k.mine & keptEv::kSrcMine) != 0;
  e.dstMine = (k.mine & keptEv::kDstMine) != 0;
  e.dstMe = (k.mine & keptEv::kDstMe) != 0;
  e.infoMe = (k.mine & keptEv::kInfoMe) != 0;
  e.spell = k.spell();
  e.extra = k.extra();
  e.dst = k.du < 0 ? std::string_view() : b.units[static_cast<size_t>(k.du)].guid;
  e.si = k.su < 0 ? -1 : unitActors[static_cast<size_t>(k.su)];
  e.di = k.du < 0 ? -1 : unitActors[static_cast<size_t>(k.du)];
  return e;
}

// A candidate as close() reads it: its units registered as actors as they come.
// me: the reader's character, whose units (and pets) count as the player's.
rowIn candidateRow(building& b, const cev& c, std::string_view me) {
  rowIn e;
  e.si = b.actor(c.src, c.srcName, c.srcF);
  e.di = b.actor(c.dst, c.dstName, c.dstF);
  copyNumbers(e, c);
  e.kind = c.kind;
  e.crit = c.crit;
  e.srcMine = mineOf(c.src, c.srcF, me);
  e.dstMine = mineOf(c.dst, c.dstF, me);
  e.dstMe = bytes::sameText(c.dst, b.me);
  e.infoMe = bytes::sameText(c.info, b.me);
  e.spell = c.spell;
  e.extra = c.extra;
  e.dst = c.dst;
  return e;
}

// The sums of a fight as its events are counted in time order.
struct fightTotals {
  aggTable out, in, heals;
  std::unordered_set<std::string_view, textHash> counted;  // creatures whose death counted

  void count(Fight& f, const building& b, const rowIn& e) {
    if (e.infoMe && e.maxhp >= 1) {
      if (f.LowHP == 0 || e.hp < f.LowHP) f.LowHP = e.hp;
      if (f.MaxHP < e.maxhp) f.MaxHP = e.maxhp;
    }
    if (e.kind == kind::damage || e.kind == kind::miss) {
      if (e.srcMine && !e.dstMine) {
        out.add(e.si, e);
        if (e.kind == kind::damage) f.Done = plat::addSat(f.Done, e.amount);
      } else if (e.dstMe) {
        in.add(e.si, e);
        if (e.kind == kind::damage) f.Taken = plat::addSat(f.Taken, e.amount);
      }
    } else if (e.kind == kind::heal) {
      if (e.dstMe) {
        heals.add(e.si, e);
        f.HealIn = plat::addSat(f.HealIn, plat::subSat(e.amount, e.over));
      }
      if (e.srcMine) f.HealOut = plat::addSat(f.HealOut, plat::subSat(e.amount, e.over));
    } else if (e.kind == kind::died) {
      if (e.dstMe) {
        f.Died = true;
      } else if (b.hit.find(e.dst) != b.hit.end() && counted.insert(e.dst).second) {
        ++f.Kills;
      }
    }
  }
};

// The event row of e in a fight that started at start.
evRow eventRow(const rowIn& e, double start) {
  evRow row;
  if (e.infoMe && e.maxhp >= 1) {
    row.hp = e.hp;
    row.maxhp = e.maxhp;
  }
  row.ms = std::llround((e.t - start) * 1000);
  row.kind = static_cast<char>(e.kind);
  row.src = e.si;
  row.dst = e.di;
  if (e.sid == 0 && e.spell.empty()) {
    row.sid = -1;
  } else {
    row.sid = e.sid;
    row.hasSpell = true;
    row.spell = e.spell;
  }
  row.amount = e.amount;
  row.over = e.over;
  row.crit = e.crit ? 1 : 0;
  row.hasExtra = !e.extra.empty();
  row.extra = e.extra;
  return row;
}

}  // namespace

void reader::registerUnits(building& b) {
  // The fight's own units are registered in the order they first appear in its events, then
  // the events' indexes of them are kept for the rows.
  b.actor(b.me, "", kFlagsMe);
  unitActors.resize(b.units.size());
  for (size_t i = 0; i < b.units.size(); ++i) {
    const building::unit& u = b.units[i];
    unitActors[i] = b.actor(u.guid, u.name, u.flags);
  }
}

void reader::orderEvents(const building& b) {
  order.clear();
  order.reserve(b.evs.size() + b.cands.size());
  for (const keptEv& k : b.evs) order.push_back({k.t, &k, nullptr});
  for (const heldEv& h : b.cands) {
    const std::string_view key = h.e.kind == kind::interrupt ? h.e.dst : h.e.src;
    if (b.ids.find(key) != b.ids.end()) order.push_back({h.e.t, nullptr, &h.e});
  }
  // In time order, keeping the order of equal times. Both runs (the fight's own events, then
  // the candidates) are usually in time order already, and then merging them is enough.
  const auto earlier = [](const closeItem& x, const closeItem& y) { return x.t < y.t; };
  const auto mid = order.begin() + static_cast<std::ptrdiff_t>(b.evs.size());
  if (std::is_sorted(order.begin(), mid, earlier) && std::is_sorted(mid, order.end(), earlier))
    std::inplace_merge(order.begin(), mid, order.end(), earlier);
  else
    std::stable_sort(order.begin(), order.end(), earlier);
}

void reader::close() {
  if (!cur) return;
  std::unique_ptr<building> b = std::move(cur);
  Fight& f = b->f;
  f.End = b->lastDmg;
  f.ID =
      plat::format("%s-%lld", f.Char.c_str(), static_cast<long long>(std::llround(f.Start * 1000)));
  registerUnits(*b);
  orderEvents(*b);
  fightTotals totals;
  rows.reset();
  for (const closeItem& it : order) {
    const rowIn e = it.k ? keptRow(*b, *it.k, unitActors) : candidateRow(*b, *it.cand, me);
    totals.count(f, *b, e);
    rows.add(eventRow(e, f.Start));
  }
  // Built in the reader's scratch list, which keeps its room, and copied once at its size.
  f.Ev = evList(rows);
  f.Out = totals.out.sorted();
  f.In = totals.in.sorted();
  f.Heals = totals.heals.sorted();
  if (f.Done != 0 || f.Taken != 0) fights.push_back(std::move(f));
  // The event lists keep their room for the next fight, which spares growing them again.
  b->evs.clear();
  spare = std::move(b->evs);
  b->cands.clear();
  if (recent.empty() && recent.capacity() < b->cands.capacity()) recent = std::move(b->cands);
}

}  // namespace cm

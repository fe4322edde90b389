/*
 * Turns rows of fights into compact byte strings and back, pools their texts, and writes fights as
 * JSON. add() stores numbers in a fixed order with a text as its pool id, and next() reads them
 * back in that order, so the two must change together. Rows have no index: a reader starts with
 * pos at 0 and calls next() until it returns false, as writeFight() does. Ids and views of pooled
 * texts hold good only until the last counted poolHold goes and the pool is emptied.
 */
#include "combat/fights.h"

#include <cstring>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/bytes.h"
#include "platform/json.h"
#include "platform/text.h"

namespace cm {

namespace bytes = plat::bytes;

// ---- packed event rows ----

namespace {

void putVar(std::string& out, int64_t v) {
  // The sign moves to the lowest bit, so small negative numbers stay short: -1 becomes 1, one
  // byte, while 64 becomes 128 and is stored as 0x80 0x01.
  uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  while (z >= 0x80) {
    out.push_back(static_cast<char>((z & 0x7f) | 0x80));
    z >>= 7;
  }
  out.push_back(static_cast<char>(z));
}

// The same into a buffer with room for ten bytes; gives the end.
char* putVar(char* out, int64_t v) {
  uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  while (z >= 0x80) {
    *out++ = static_cast<char>((z & 0x7f) | 0x80);
    z >>= 7;
  }
  *out++ = static_cast<char>(z);
  return out;
}

// Leaves pos just after the number. A byte under 0x80 is the last one; at the end of the data the
// bits read so far are used.
int64_t getVar(const std::string& in, size_t& pos) {
  uint64_t z = 0;
  int shift = 0;
  while (pos < in.size()) {
    auto b = static_cast<unsigned char>(in[pos++]);
    z |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) break;
    shift += 7;
  }
  // A set low bit makes the mask all ones, which flips the rest: 1 gives 0 ^ -1 = -1, and 128
  // gives 64.
  return static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
}

constexpr char kRowTag = 0;
constexpr char kRawTag = 1;

}  // namespace

// The result views the pool's copy, so it may outlive s.
std::string_view pooled(std::string_view s) { return poolText(poolId(s)); }

namespace {
struct textPool {
  // The keys, like the entries of texts, view the blocks. Growing the vector of blocks moves only
  // the pointers, so the characters stay put. An id is an index in texts.
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<std::string_view> texts;
  std::vector<std::unique_ptr<char[]>> blocks;
  size_t used = 0, cap = 0;
  size_t holders = 0;
  std::string_view keep(std::string_view s) {
    // What is left of the old block stays unused. A text over 65536 bytes gets a block of just its
    // size. poolId() passes no empty text, which would find no block at the start.
    if (s.size() > cap - used) {
      size_t n = s.size() > 65536 ? s.size() : 65536;
      blocks.emplace_back(new char[n]);
      used = 0;
      cap = n;
    }
    char* p = blocks.back().get() + used;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    used += s.size();
    return std::string_view(p, s.size());
  }
  void empty();
};
textPool& pool() {
  static textPool p;
  return p;
}
}  // namespace

namespace {
// A few recent texts in front of the pool's map: rows repeat few names, and this spares
// hashing them whole. Slots point at pooled texts and are emptied with the pool. Each set
// holds two, the one used last first, so that two names met in turn that share a set both
// stay.
struct recentSlot {
  const char* p = nullptr;
  size_t len = 0;
  uint32_t id = 0;
  // A null p marks an unused slot. The empty text is pooled with a null pointer, so it is not
  // found here and goes to the map.
  bool holds(std::string_view s) const { return p && bytes::sameText(std::string_view(p, len), s); }
};
recentSlot gRecent[256][2];

size_t recentSlotOf(std::string_view s) {
  const bytes::edgeWords w = bytes::edgesOf(s);
  // The top eight bits choose one of the 256 sets.
  return static_cast<size_t>(bytes::mix(w.first, w.last, s.size()) >> 56);
}

void textPool::empty() {
  ids = decltype(ids)();  // their room given back too
  texts = decltype(texts)();
  blocks = decltype(blocks)();
  used = cap = 0;
  // The slots point into the blocks just freed and would give out ids that no longer exist.
  for (auto& set : gRecent) set[0] = set[1] = recentSlot{};
}
}  // namespace

poolHold::poolHold(bool hold) noexcept : held_(hold) {
  if (hold) ++pool().holders;
}
// A copy counts itself whether or not its source did, and so gives back its own count when it
// goes.
poolHold::poolHold(const poolHold&) noexcept : held_(true) { ++pool().holders; }
poolHold::~poolHold() {
  if (!held_) return;
  textPool& p = pool();
  // Packed rows that outlive this point hold ids without texts and must not be read.
  if (--p.holders == 0) p.empty();
}

size_t pooledTexts() { return pool().texts.size(); }

// A vector of fights moves them when it grows, rather than copying every one.
static_assert(std::is_nothrow_move_constructible_v<Fight>);

uint32_t poolId(std::string_view s) {
  recentSlot* set = gRecent[recentSlotOf(s)];
  if (set[0].holds(s)) return set[0].id;
  if (set[1].holds(s)) {
    // The text just used goes first, so the next miss pushes out the other one.
    std::swap(set[0], set[1]);
    return set[0].id;
  }
  textPool& p = pool();
  auto it = p.ids.find(s);
  uint32_t id;
  std::string_view kept;
  if (it != p.ids.end()) {
    kept = it->first;
    id = it->second;
  } else {
    // The map's key must view the pool's copy, since the caller's text may go away.
    kept = s.empty() ? std::string_view() : p.keep(s);
    id = static_cast<uint32_t>(p.texts.size());
    p.texts.push_back(kept);
    p.ids.emplace(kept, id);
  }
  set[1] = set[0];
  set[0] = {kept.data(), kept.size(), id};
  return id;
}

// The id must come from poolId() since the pool was last emptied; it is not checked.
std::string_view poolText(uint32_t id) { return pool().texts[id]; }

void evList::clear() {
  data_.clear();
  data_.shrink_to_fit();
  rows_ = 0;
}

// Unlike clear(), keeps the room, so close() can build fight after fight in one list.
void evList::reset() {
  data_.clear();
  rows_ = 0;
}

void evList::add(const evRow& r) {
  // Built on the stack and appended at once: two bytes and eleven numbers of at most ten.
  char buf[2 + 11 * 10];
  char* p = buf;
  *p++ = kRowTag;
  *p++ = r.kind;
  p = putVar(p, r.ms);
  p = putVar(p, r.src);
  p = putVar(p, r.dst);
  p = putVar(p, r.sid);
  // Pool ids start at 0, so -1 can stand for no text, and an empty text that is present stays
  // distinct from none.
  p = putVar(p, r.hasSpell ? static_cast<int64_t>(poolId(r.spell)) : -1);
  p = putVar(p, r.amount);
  p = putVar(p, r.over);
  p = putVar(p, r.crit);
  p = putVar(p, r.hasExtra ? static_cast<int64_t>(poolId(r.extra)) : -1);
  p = putVar(p, r.hp);
  p = putVar(p, r.maxhp);
  data_.append(buf, static_cast<size_t>(p - buf));
  ++rows_;
}

// The length in front lets next() step over the text unparsed. json must not be empty, because
// writeFight() knows a raw row by its non-empty text.
void evList::addRaw(std::string_view json) {
  data_.push_back(kRawTag);
  putVar(data_, static_cast<int64_t>(json.size()));
  data_.append(json);
  ++rows_;
}

void evList::seal() { data_.shrink_to_fit(); }

aggList::aggList(const std::vector<agg>& rows) {
  for (const agg& g : rows) add(g);
  seal();
}

void aggList::add(const agg& g) {
  // A row with raw text is stored as that text alone; its number fields are dropped.
  if (!g.raw.empty()) {
    data_.push_back(kRawTag);
    putVar(data_, static_cast<int64_t>(g.raw.size()));
    data_.append(g.raw);
  } else {
    char buf[1 + 8 * 10];
    char* p = buf;
    *p++ = kRowTag;
    p = putVar(p, g.a);
    p = putVar(p, g.sid);
    p = putVar(p, poolId(g.spell));
    p = putVar(p, g.hits);
    p = putVar(p, g.crits);
    p = putVar(p, g.miss);
    p = putVar(p, g.total);
    p = putVar(p, g.big);
    data_.append(buf, static_cast<size_t>(p - buf));
  }
  ++rows_;
}

bool aggList::next(size_t& pos, agg& g) const {
  if (pos >= data_.size()) return false;
  char tag = data_[pos++];
  // Nothing of the row before may linger: a raw row comes back with its other fields at their
  // defaults.
  g = agg{};
  if (tag == kRawTag) {
    auto len = static_cast<size_t>(getVar(data_, pos));
    g.raw.assign(data_, pos, len);
    pos += len;
    return true;
  }
  g.a = getVar(data_, pos);
  g.sid = getVar(data_, pos);
  g.spell = std::string(poolText(static_cast<uint32_t>(getVar(data_, pos))));
  g.hits = getVar(data_, pos);
  g.crits = getVar(data_, pos);
  g.miss = getVar(data_, pos);
  g.total = getVar(data_, pos);
  g.big = getVar(data_, pos);
  return true;
}

// Decodes from the first row at each call, so loops should use next(). An index past the end gives
// the last row, or a default one from an empty list.
agg aggList::operator[](size_t i) const {
  size_t pos = 0;
  agg g;
  for (size_t k = 0; k <= i && next(pos, g); ++k) {
  }
  return g;
}

void aggList::seal() { data_.shrink_to_fit(); }

namespace {
// A text cell of a packed row: a pool id, or -1 for none (false, and text empty).
bool pooledAt(const std::string& data, size_t& pos, std::string_view& text) {
  const int64_t id = getVar(data, pos);
  text = id >= 0 ? poolText(static_cast<uint32_t>(id)) : std::string_view();
  return id >= 0;
}
}  // namespace

// A raw row sets only raw and leaves r as it was, so callers test raw first. raw views this list's
// data and must not be used after the list changes.
bool evList::next(size_t& pos, evRow& r, std::string_view& raw) const {
  if (pos >= data_.size()) return false;
  char tag = data_[pos++];
  if (tag == kRawTag) {
    auto len = static_cast<size_t>(getVar(data_, pos));
    raw = std::string_view(data_).substr(pos, len);
    pos += len;
    return true;
  }
  // Callers reuse raw from row to row; left filled, it would make this packed row look raw.
  raw = {};
  r.kind = data_[pos++];
  r.ms = getVar(data_, pos);
  r.src = getVar(data_, pos);
  r.dst = getVar(data_, pos);
  r.sid = getVar(data_, pos);
  r.hasSpell = pooledAt(data_, pos, r.spell);
  r.amount = getVar(data_, pos);
  r.over = getVar(data_, pos);
  r.crit = getVar(data_, pos);
  r.hasExtra = pooledAt(data_, pos, r.extra);
  r.hp = getVar(data_, pos);
  r.maxhp = getVar(data_, pos);
  return true;
}

// ---- JSON form ----

namespace {

// A row's text cell: the text, or -1 for none.
void textOrNone(plat::json::Writer& w, bool has, std::string_view text) {
  if (has)
    w.str(text);
  else
    w.integer(-1);
}

void writeAggs(plat::json::Writer& w, const aggList& rows) {
  w.beginArray();
  size_t pos = 0;
  agg g;
  while (rows.next(pos, g)) {
    if (!g.raw.empty()) {
      w.raw(g.raw);
      continue;
    }
    w.beginArray();
    w.integer(g.a);
    w.integer(g.sid);
    w.str(g.spell);
    w.integer(g.hits);
    w.integer(g.crits);
    w.integer(g.miss);
    w.integer(g.total);
    w.integer(g.big);
    w.endArray();
  }
  w.endArray();
}

}  // namespace

void writeFight(plat::json::Writer& w, const Fight& f, bool withEvents) {
  w.beginObject();
  w.key("id");
  w.str(f.ID);
  w.key("char");
  w.str(f.Char);
  w.key("start");
  w.number(f.Start);
  w.key("end");
  w.number(f.End);
  if (!f.Zone.empty()) {
    w.key("zone");
    w.str(f.Zone);
  }
  w.key("done");
  w.integer(f.Done);
  w.key("taken");
  w.integer(f.Taken);
  w.key("heal_in");
  w.integer(f.HealIn);
  w.key("heal_out");
  w.integer(f.HealOut);
  w.key("kills");
  w.integer(f.Kills);
  if (f.Died) {
    w.key("died");
    w.boolean(true);
  }
  if (f.LowHP != 0) {
    w.key("low_hp");
    w.integer(f.LowHP);
  }
  if (f.MaxHP != 0) {
    w.key("max_hp");
    w.integer(f.MaxHP);
  }
  // Rows name their units by index in this array, so each actor is written, in order, even one
  // without a name.
  w.key("actors");
  w.beginArray();
  for (const actor& a : f.Actors) {
    w.beginObject();
    w.key("k");
    w.str(a.K);
    if (!a.Name.empty()) {
      w.key("n");
      w.str(a.Name);
    }
    if (a.NPC != 0) {
      w.key("npc");
      w.integer(a.NPC);
    }
    w.endObject();
  }
  w.endArray();
  w.key("out");
  writeAggs(w, f.Out);
  w.key("in");
  writeAggs(w, f.In);
  w.key("heals");
  writeAggs(w, f.Heals);
  // The event list is left out when it is empty or not asked for; the totals and aggregate rows
  // are written either way.
  if (withEvents && !f.Ev.empty()) {
    w.key("ev");
    w.beginArray();
    size_t pos = 0;
    evRow r;
    std::string_view raw;
    while (f.Ev.next(pos, r, raw)) {
      if (!raw.empty()) {
        w.raw(raw);
        continue;
      }
      w.beginArray();
      w.integer(r.ms);
      w.str(std::string_view(&r.kind, 1));
      w.integer(r.src);
      w.integer(r.dst);
      w.integer(r.sid);
      textOrNone(w, r.hasSpell, r.spell);
      w.integer(r.amount);
      w.integer(r.over);
      w.integer(r.crit);
      textOrNone(w, r.hasExtra, r.extra);
      w.integer(r.hp);
      w.integer(r.maxhp);
      w.endArray();
    }
    w.endArray();
  }
  w.endObject();
}

std::string fightJSON(const Fight& f) {
  plat::json::Writer w;
  writeFight(w, f);
  return w.take();
}

// ---- units ----

int64_t npcID(std::string_view g) {
  size_t start = 0;
  // Skips five dashes to reach the sixth piece: "Creature-0-1-2-3-456-7" gives 456. With fewer
  // dashes the result is 0, for which writeFight() writes no npc key.
  for (int piece = 0; piece < 5; ++piece) {
    size_t d = g.find('-', start);
    if (d == std::string_view::npos) return 0;
    start = d + 1;
  }
  size_t d = g.find('-', start);
  return num(g.substr(start, d == std::string_view::npos ? std::string_view::npos : d - start));
}

}  // namespace cm

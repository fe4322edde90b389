// The combat log line decoder: after the first look at a line (events.cpp), its stamp is
// read, its record split (split.h) and its base fields read; then a reader of its kind of
// event reads the rest of its fields.
#include "combat/decode.h"

#include <cstring>

#include "combat/eventnames.h"
#include "combat/fieldnumbers.h"
#include "combat/scan.h"
#include "combat/split.h"
#include "platform/bytes.h"

namespace cm {

layoutResult layout(size_t n, size_t prefix, size_t suffixLen) {
  // n = prefix + block + base + suffixLen, with block 19, 17 or 0 and base 1 or 0: each
  // sum occurs once. A damage tail one short of the full form keeps the base amount.
  static constexpr layoutResult byRest[21] = {{0, 0, true},
                                              {0, 1, true},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {17, 0, true},
                                              {17, 1, true},
                                              {19, 0, true},
                                              {19, 1, true}};
  if (n < prefix + suffixLen) return {};
  const size_t d = n - prefix - suffixLen;
  if (d > 20) return {};
  if (suffixLen == 10 && d == 19) return {19, 1, true};
  return byRest[d];
}

namespace {

using fieldNumbers::decimal;
using fieldNumbers::unitFlags;

// A flag field that is set: compared by hand, so that the test stays in line.
CM_ALWAYS_INLINE bool isOne(std::string_view f) { return f.size() == 1 && f[0] == '1'; }

// -kMaxAmount to kMaxAmount, in one comparison: the shift by kMaxAmount wraps every value
// outside the range past 2 * kMaxAmount.
CM_ALWAYS_INLINE bool saneOverheal(int64_t v) {
  return static_cast<uint64_t>(v) + static_cast<uint64_t>(kMaxAmount) <=
         2 * static_cast<uint64_t>(kMaxAmount);
}

bool isMissType(std::string_view s) {
  for (auto m : missTypes)
    if (m == s) return true;
  return false;
}

// Resets every member one by one: cheaper for a result reused line after line than a
// fresh one, which compilers clear with a block store.
void reset(decoded& r) {
  cev& e = r.ev;
  e.t = 0;
  e.ev = {};
  e.src = {};
  e.dst = {};
  e.srcName = {};
  e.dstName = {};
  e.srcF = 0;
  e.dstF = 0;
  e.sid = 0;
  e.spell = {};
  e.kind = 0;
  e.amount = 0;
  e.over = 0;
  e.crit = false;
  e.extra = {};
  e.info = {};
  e.hp = 0;
  e.maxhp = 0;
  r.ok = false;
  r.unreadable = false;
}

// A line being decoded once its base fields are read: the fields after the nine base ones
// (the tail), taken in turn from a cursor or by their position, and the result.
struct reading {
  // Each member set from its argument: no block store clears the whole first.
  reading(const splitBuf& f, std::string_view record, eventId event, size_t fieldCount,
          size_t tailCount, splitBuf::cursor cursor, decoded& result, wantsRest wantsFn,
          const void* wantsCtx, uint32_t* lastBounds)
      : fields(f),
        rec(record),
        id(event),
        count(fieldCount),
        tail(tailCount),
        at(cursor),
        r(result),
        wants(wantsFn),
        ctx(wantsCtx),
        last(lastBounds) {}
  const splitBuf& fields;
  std::string_view rec;
  eventId id;
  size_t count;         // fields of the record
  size_t tail;          // fields of the tail, less a trailing "ST" or "AOE"
  splitBuf::cursor at;  // at the next tail field
  decoded& r;
  wantsRest wants;
  const void* ctx;
  // The last boundaries of a simple record, for the fields near its end, which most tails
  // are read from: last[m] is boundary commaCount - 1 - m. An array of the caller's: one
  // inside this struct would keep the whole struct, cursor included, out of registers.
  static constexpr size_t kBack = 13;
  uint32_t* last;
  bool fromBack = false;

  cev& ev() { return r.ev; }
  CM_ALWAYS_INLINE std::string_view next() { return at.next(); }
  CM_ALWAYS_INLINE void skip(size_t k) {
    for (; k > 0; --k) at.skip();
  }
  CM_ALWAYS_INLINE void byPosition() {
    fromBack = fields.simple() && fields.commaCount() >= kBack;
    if (fromBack) fields.lastBounds(last, kBack);
  }
  CM_ALWAYS_INLINE std::string_view field(size_t i) const {  // tail field i, after byPosition()
    const size_t j = 9 + i, fromEnd = count - 1 - j;
    if (fromBack && fromEnd < kBack)
      return fields.field(last[fromEnd] + 1, fromEnd == 0 ? rec.size() : last[fromEnd - 1]);
    return fields[j];
  }
  CM_ALWAYS_INLINE void accept(uint8_t kind) {
    r.ev.kind = kind;
    r.ok = true;
  }
  [[gnu::cold]] void unreadable() { r.unreadable = true; }
  CM_ALWAYS_INLINE void spellFromTail() {  // the spell's id and name, the next two tail fields
    r.ev.sid = decimal(next());
    r.ev.spell = next();
  }
};

// ---- readers of each kind of event ----

CM_ALWAYS_INLINE void readDied(reading& x) { x.accept(kind::died); }
CM_ALWAYS_INLINE void readPartyKill(reading& x) { x.accept(kind::partyKill); }

CM_ALWAYS_INLINE void readCast(reading& x) {  // a cast begun or done, or a summon
  if (x.tail < 3) return;
  x.spellFromTail();
  x.accept(x.id == eventId::castStart     ? kind::castStart
           : x.id == eventId::castSuccess ? kind::castSuccess
                                          : kind::summon);
}

CM_ALWAYS_INLINE void readCastFailed(reading& x) {
  if (x.tail < 4) return;
  x.spellFromTail();
  x.skip(1);
  x.ev().extra = x.next();  // the reason, tail field 3
  x.accept(kind::castFailed);
}

CM_ALWAYS_INLINE void readInterrupt(reading& x) {
  if (x.tail < 5) return;
  x.spellFromTail();
  x.skip(2);
  x.ev().extra = x.next();  // the interrupted spell's name, tail field 4
  x.accept(kind::interrupt);
}

CM_ALWAYS_INLINE void readAura(reading& x) {  // only debuffs are decoded
  if (x.tail < 4) return;
  const std::string_view sid = x.next(), spell = x.next();
  x.skip(1);
  const std::string_view type = x.next();  // tail field 3
  if (type.size() != 6 || std::memcmp(type.data(), "DEBUFF", 6) != 0) return;
  x.ev().sid = decimal(sid);
  x.ev().spell = spell;
  x.accept(kind::debuff);
}

// The fields before the advanced block of a damage, miss or heal tail: a swing's spell is
// melee, an environmental event's type stands after that block, every other event leads
// with its spell. Gives their number, or false for a spell event's tail too short to hold
// its spell (unreadable).
CM_ALWAYS_INLINE bool readPrefix(reading& x, size_t& prefix) {
  prefix = 0;
  if (x.id == eventId::swingDamage || x.id == eventId::swingMissed) {
    x.ev().sid = kMeleeSpell;
    x.ev().spell = "Melee";
  } else if (x.id != eventId::environmentalDamage) {
    if (x.tail < 3) return false;
    x.spellFromTail();
    prefix = 3;
  }
  return true;
}

// The advanced block, when the layout has one: the unit it describes and its health.
CM_ALWAYS_INLINE void readAdvanced(reading& x, size_t at, int block) {
  if (block == 0) return;
  x.ev().info = x.field(at);
  x.ev().hp = decimal(x.field(at + 2));
  x.ev().maxhp = decimal(x.field(at + 3));
}

// Whether the caller wants more of a damage or heal event than its units; when it does
// not, the event is given as it stands once its layout is known to fit (declined true).
CM_ALWAYS_INLINE bool declined(reading& x) {
  if (!x.wants) return false;
  const bool heal = x.id == eventId::heal;
  x.ev().kind = heal ? kind::heal : kind::damage;
  if (x.wants(x.ev(), x.ctx)) {
    x.ev().kind = 0;
    return false;
  }
  const bool spell = x.id == eventId::spellDamage || heal;
  const size_t prefix = spell ? 3 : 0;
  const size_t before = prefix + (x.id == eventId::environmentalDamage ? 1 : 0);
  const bool fits =
      (!spell || x.tail >= 3) && (heal ? layout(x.tail, prefix, 4) : layout(x.tail, before, 10)).ok;
  if (fits) {
    x.r.ok = true;
  } else {
    x.ev().kind = 0;
    x.unreadable();
  }
  return true;
}

// Damage: after the prefix and the advanced block, the suffix holds the amount, the
// overkill (after the base amount, when there is one), the critical and glancing flags.
CM_ALWAYS_INLINE void readDamage(reading& x) {
  if (declined(x)) return;
  size_t prefix = 0;
  if (!readPrefix(x, prefix)) return x.unreadable();
  const size_t environment = x.id == eventId::environmentalDamage ? 1 : 0;
  x.byPosition();
  const layoutResult l = layout(x.tail, prefix + environment, 10);
  if (!l.ok) return x.unreadable();
  const auto block = static_cast<size_t>(l.block), base = static_cast<size_t>(l.base);
  readAdvanced(x, prefix, l.block);
  cev& e = x.ev();
  if (environment) e.spell = x.field(prefix + block);  // the environment's type
  const size_t suffix = prefix + block + environment;
  e.amount = decimal(x.field(suffix));
  e.over = decimal(x.field(suffix + 1 + base));
  if (e.over < 0) e.over = 0;  // -1: no overkill
  if (!saneAmount(e.amount) || e.over > kMaxAmount) [[unlikely]]
    return x.unreadable();
  e.crit = isOne(x.field(suffix + 6 + base));
  if (suffix + 7 + base < x.tail && isOne(x.field(suffix + 7 + base))) e.extra = "G";
  x.accept(kind::damage);
}

// A heal: after the prefix and the advanced block, the amount, the overhealing (after the
// base amount, when there is one) and the critical flag.
CM_ALWAYS_INLINE void readHeal(reading& x) {
  if (declined(x)) return;
  size_t prefix = 0;
  if (!readPrefix(x, prefix)) return x.unreadable();
  x.byPosition();
  const layoutResult l = layout(x.tail, prefix, 4);
  if (!l.ok) return x.unreadable();
  const auto base = static_cast<size_t>(l.base);
  readAdvanced(x, prefix, l.block);
  cev& e = x.ev();
  const size_t suffix = prefix + static_cast<size_t>(l.block);
  e.amount = decimal(x.field(suffix));
  e.over = decimal(x.field(suffix + 1 + base));
  // Overhealing is kept as written, even when negative, within the same bounds.
  if (!saneAmount(e.amount) || !saneOverheal(e.over)) [[unlikely]]
    return x.unreadable();
  e.crit = isOne(x.field(suffix + 3 + base));
  x.accept(kind::heal);
}

// A miss: the first tail field after the prefix that names a kind of miss.
CM_ALWAYS_INLINE void readMiss(reading& x) {
  size_t prefix = 0;
  if (!readPrefix(x, prefix)) return x.unreadable();
  x.byPosition();
  for (size_t i = prefix; i < x.tail; ++i) {
    const std::string_view type = x.field(i);
    if (isMissType(type)) {
      x.ev().extra = type;
      return x.accept(kind::miss);
    }
  }
}

// The reader of each kind of event. A switch rather than an array of pointers, so that the
// compiler puts each reader in line.
CM_ALWAYS_INLINE void readRest(reading& x) {
  switch (x.id) {
    case eventId::swingDamage:
    case eventId::environmentalDamage:
    case eventId::spellDamage:
      return readDamage(x);
    case eventId::swingMissed:
    case eventId::spellMissed:
      return readMiss(x);
    case eventId::heal:
      return readHeal(x);
    case eventId::died:
      return readDied(x);
    case eventId::partyKill:
      return readPartyKill(x);
    case eventId::castStart:
    case eventId::castSuccess:
    case eventId::summon:
      return readCast(x);
    case eventId::castFailed:
      return readCastFailed(x);
    case eventId::interrupt:
      return readInterrupt(x);
    case eventId::auraApplied:
      return readAura(x);
    case eventId::none:
    case eventId::zoneChange:  // read before the base fields
    case eventId::count:
      return;
  }
}

// ---- the steps before the readers ----

// The source and target units (fields 1 to 3 and 5 to 7); gives a cursor at field 9.
CM_ALWAYS_INLINE splitBuf::cursor readUnits(const splitBuf& f, size_t count, cev& e) {
  if (f.simple() && count >= 10) {
    // The first nine boundaries at once, and the cursor put at field 9 from them.
    uint32_t b[9];
    f.firstBounds(b, 9);
    e.src = f.field(b[0] + 1, b[1]);
    e.srcName = f.field(b[1] + 1, b[2]);
    e.srcF = unitFlags(f.field(b[2] + 1, b[3]));
    e.dst = f.field(b[4] + 1, b[5]);
    e.dstName = f.field(b[5] + 1, b[6]);
    e.dstF = unitFlags(f.field(b[6] + 1, b[7]));
    return f.fromAt(9, b[8] + 1);
  }
  splitBuf::cursor at = f.from(1);
  e.src = at.next();
  e.srcName = at.next();
  e.srcF = unitFlags(at.next());
  at.skip();  // raid flags
  e.dst = at.next();
  e.dstName = at.next();
  e.dstF = unitFlags(at.next());
  at.skip();
  return at;
}

// The fields of the tail, less a trailing "ST" or "AOE", which some clients add.
CM_ALWAYS_INLINE size_t tailLength(const splitBuf& f, size_t count) {
  size_t n = count - 9;
  if (count >= 10) {
    const std::string_view last = f.back();
    if ((last.size() == 2 && last[0] == 'S' && last[1] == 'T') ||
        (last.size() == 3 && last[0] == 'A' && last[1] == 'O' && last[2] == 'E'))
      --n;
  }
  return n;
}

}  // namespace

decoded decode(std::string_view line) {
  thread_local splitBuf buf;
  return decode(line, buf);
}

decoded decode(std::string_view line, splitBuf& f) { return decode(line, f, nullptr, nullptr); }

decoded decode(std::string_view line, splitBuf& f, wantsRest wants, const void* ctx) {
  eventLine l;
  if (!peek(line, l)) return decoded{};
  return decode(l, f, wants, ctx);
}

decoded decode(const eventLine& l, splitBuf& f, wantsRest wants, const void* ctx) {
  decoded r;
  decode(l, f, wants, ctx, r);
  return r;
}

void decode(const eventLine& l, splitBuf& f, wantsRest wants, const void* ctx, decoded& r) {
  reset(r);
  const auto id = static_cast<eventId>(l.id);
  double t = 0;
  if (!parseTime(l.stamp, t)) return void(r.unreadable = true);
  // An aura is read only as a debuff, and a record without that word has none: such a
  // line (most auras) is neither split nor unreadable.
  if (id == eventId::auraApplied && !scan::hasDebuff(l.rec)) return;
  if (!splitFields(l.rec, f)) return void(r.unreadable = true);
  cev& e = r.ev;
  e.t = t;
  e.ev = l.name;
  const size_t count = f.size();
  if (id == eventId::zoneChange) {  // its zone's name is field 2
    if (count < 3) return;
    e.extra = f[2];
    e.kind = kind::zone;
    r.ok = true;
    return;
  }
  if (count < 9) return;
  splitBuf::cursor at = readUnits(f, count, e);
  uint32_t last[reading::kBack];
  reading x(f, l.rec, id, count, tailLength(f, count), at, r, wants, ctx, last);
  readRest(x);
}

}  // namespace cm

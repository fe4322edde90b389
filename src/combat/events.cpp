// The first look at a line: its time stamp, record and event name found, and the name
// looked up among the decoded events, before anything else of the line is read.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "combat/decode.h"
#include "combat/eventnames.h"
#include "combat/scan.h"
#include "platform/bytes.h"

namespace cm {

namespace bytes = plat::bytes;

namespace {

struct nameEntry {
  std::string_view name;
  eventId id;
};

// The decoded names in a small open-addressed table keyed by length and last eight bytes;
// the longest has 21 characters, the shortest 9.
struct nameTable {
  static constexpr size_t kMaxLen = kMaxEventName;
  static constexpr size_t kSlots = 128;
  nameEntry slot[kSlots] = {};
  uint64_t words[kSlots][3] = {};  // each name's bytes, zero-padded to kMaxLen
  uint64_t keep[kMaxLen][3] = {};  // by length: the bytes of the three words a name covers
  static size_t hash(const char* p, size_t n) {
    return static_cast<size_t>(bytes::mix(bytes::load64(p + n - 8), 0, n) >> 57);
  }
  nameTable() {
    auto add = [&](std::string_view n, eventId id) {
      assert(n.size() >= 8 && n.size() < kMaxLen);  // its words and the hash's last eight bytes
      size_t h = hash(n.data(), n.size());
      while (slot[h].id != eventId::none) h = (h + 1) % kSlots;
      slot[h] = {n, id};
      std::memcpy(words[h], n.data(), n.size());
    };
    for (size_t len = 0; len < kMaxLen; ++len)
      for (size_t w = 0; w < 3; ++w)
        for (size_t i = 0; i < 8; ++i)
          if (w * 8 + i < len) keep[len][w] |= uint64_t{0xff} << (8 * i);
    for (auto n : damageEvents)
      add(n, n == "SWING_DAMAGE"           ? eventId::swingDamage
             : n == "ENVIRONMENTAL_DAMAGE" ? eventId::environmentalDamage
                                           : eventId::spellDamage);
    for (auto n : missEvents)
      add(n, n == "SWING_MISSED" ? eventId::swingMissed : eventId::spellMissed);
    for (auto n : healEvents) add(n, eventId::heal);
    add("ZONE_CHANGE", eventId::zoneChange);
    add("UNIT_DIED", eventId::died);
    add("PARTY_KILL", eventId::partyKill);
    add("SPELL_CAST_START", eventId::castStart);
    add("SPELL_CAST_SUCCESS", eventId::castSuccess);
    add("SPELL_CAST_FAILED", eventId::castFailed);
    add("SPELL_INTERRUPT", eventId::interrupt);
    add("SPELL_SUMMON", eventId::summon);
    add("SPELL_AURA_APPLIED", eventId::auraApplied);
  }
  // The same for the name at the start of a text of at least kMaxLen bytes, its three
  // words compared at once.
  eventId findAt(const char* text, size_t len) const {
    if (len >= kMaxLen || len < 8) return eventId::none;
    static_assert(sizeof(uint64_t[3]) == kMaxLen, "three words cover the longest name");
    uint64_t x[3];
    std::memcpy(x, text, sizeof x);
    for (int w = 0; w < 3; ++w) x[w] &= keep[len][w];
    for (size_t h = hash(text, len);; h = (h + 1) % kSlots) {
      const nameEntry& e = slot[h];
      if (e.id == eventId::none) return eventId::none;
      if (e.name.size() == len &&
          ((x[0] ^ words[h][0]) | (x[1] ^ words[h][1]) | (x[2] ^ words[h][2])) == 0)
        return e.id;
    }
  }
  eventId find(std::string_view n) const {
    if (n.size() >= kMaxLen || n.size() < 8) return eventId::none;
    for (size_t h = hash(n.data(), n.size());; h = (h + 1) % kSlots) {
      const nameEntry& e = slot[h];
      if (e.id == eventId::none) return eventId::none;
      if (bytes::sameText(e.name, n)) return e.id;
    }
  }
};

const nameTable& names() {
  static const nameTable t;
  return t;
}
// Built before main, like the other fixed tables.
[[maybe_unused]] const nameTable& namesAtStart = names();

// The first "  " of a line (npos: none). The stamp before it is short, so the first 32
// bytes are tested at once where the line is long enough.
size_t doubleSpace(std::string_view line) {
  const char* d = line.data();
  const size_t n = line.size();
  size_t sp = 0;
#ifdef CM_SCAN_SSE2
  if (n >= 33 && scan::kernel() != scanKernel::portable) {
    const uint32_t here = scan::sse2::equal32(d, ' '), next = scan::sse2::equal32(d + 1, ' ');
    if (const uint32_t both = here & next) return static_cast<size_t>(std::countr_zero(both));
    sp = 32;
  }
#endif
  while (sp + 1 < n) {
    const void* q = std::memchr(d + sp, ' ', n - 1 - sp);
    if (!q) return std::string_view::npos;
    sp = static_cast<size_t>(static_cast<const char*>(q) - d);
    if (d[sp + 1] == ' ') return sp;
    sp += 2;
  }
  return std::string_view::npos;
}

// The first comma of the record's first `reach` (<= kMaxEventName) bytes, nullptr if none.
const char* nameEnd(std::string_view rec, size_t reach) {
#ifdef CM_SCAN_SSE2
  if (rec.size() >= 32 && scan::kernel() != scanKernel::portable) {
    const uint32_t m = scan::sse2::equal32(rec.data(), ',') & ((uint32_t{1} << reach) - 1);
    return m ? rec.data() + std::countr_zero(m) : nullptr;
  }
#endif
  return static_cast<const char*>(std::memchr(rec.data(), ',', reach));
}

// The end of a name's search (see peek) and the name's lookup.
bool nameOf(std::string_view stamp, std::string_view rec, const char* comma, eventLine& out) {
  std::string_view name;
  if (comma)
    name = rec.substr(0, static_cast<size_t>(comma - rec.data()));
  else if (rec.size() < kMaxEventName)
    name = rec;
  else
    return false;
  const eventId id =
      rec.size() >= kMaxEventName ? names().findAt(name.data(), name.size()) : names().find(name);
  if (id == eventId::none) return false;
  out.stamp = stamp;
  out.rec = rec;
  out.name = name;
  out.id = static_cast<int>(id);
  return true;
}

// The usual line has its stamp, the double space and the event name in its first 64
// bytes: peek from their spaces and commas, found at once. False when the line is not of
// that kind (done is then false too).
CM_ALWAYS_INLINE bool peekFirst64(std::string_view line, eventLine& out, bool& done) {
  done = false;
#ifdef CM_SCAN_SSE2
  if (line.size() < 64 || scan::kernel() == scanKernel::portable) return false;
  const char* d = line.data();
  size_t len = line.size();
  while (len > 0 && (d[len - 1] == '\n' || d[len - 1] == '\r')) --len;
  uint64_t spaces, commas;
  scan::sse2::spacesAndCommas(d, spaces, commas);
  // Bytes past len are line ends, neither spaces nor commas.
  const uint64_t both = spaces & (spaces >> 1);
  if (both == 0) return false;
  const auto sp = static_cast<size_t>(std::countr_zero(both));
  const size_t start = sp + 2;  // of the record; the double space lies before len
  const size_t reach = std::min(len - start, kMaxEventName);
  if (start + reach > 64 || start >= 64) return false;
  const uint64_t within = reach >= 64 ? ~uint64_t{0} : (uint64_t{1} << reach) - 1;
  const uint64_t m = (commas >> start) & within;
  done = true;
  return nameOf(line.substr(0, sp), std::string_view(d + start, len - start),
                m ? d + start + std::countr_zero(m) : nullptr, out);
#else
  (void)line;
  (void)out;
  return false;
#endif
}

}  // namespace

bool decodedEvent(std::string_view name) { return names().find(name) != eventId::none; }

bool peek(std::string_view line, eventLine& out) {
  bool done = false;
  const bool named = peekFirst64(line, out, done);
  if (done) return named;
  // The stamp before the first double space, the record after it less its line end.
  const size_t sp = doubleSpace(line);
  if (sp == std::string_view::npos) return false;
  const std::string_view stamp = line.substr(0, sp);
  std::string_view rec = line.substr(sp + 2);
  while (!rec.empty() && (rec.back() == '\n' || rec.back() == '\r')) rec.remove_suffix(1);
  return nameOf(stamp, rec, nameEnd(rec, std::min(rec.size(), kMaxEventName)), out);
}

int peekHead(const char* d, eventLine& out) {
  // With no line end among the 64 bytes, the line is longer, and peek finds the same double
  // space and, from it, looks no further than kMaxEventName bytes: within the 64 when the
  // record starts early enough. The record then holds at least kMaxEventName bytes, so the
  // name is looked up as peek looks it up.
  const scan::headBits h = scan::head(d);
  const uint64_t both = h.spaces & (h.spaces >> 1);
  if (h.ends != 0 || both == 0) return -1;
  const auto sp = static_cast<size_t>(std::countr_zero(both));
  const size_t start = sp + 2;
  if (start + kMaxEventName > 64) return -1;
  const uint64_t m = (h.commas >> start) & ((uint64_t{1} << kMaxEventName) - 1);
  if (m == 0) return 0;
  return nameOf(std::string_view(d, sp), std::string_view(d + start, 64 - start),
                d + start + std::countr_zero(m), out)
             ? 1
             : 0;
}

}  // namespace cm

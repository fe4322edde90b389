#include "savedvars/drops.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/bytes.h"
#include "platform/saturate.h"
#include "platform/unicode.h"
#include "savedvars/shared.h"

// The name check takes sixteen bytes at a time with SSE2 where the compiler offers it
// (every x86-64), and one byte at a time elsewhere or in a portable build.
#if !defined(CM_PORTABLE) && (defined(__SSE2__) || defined(_M_X64))
#define CM_DROPS_SSE2 1
#include <emmintrin.h>
#endif

namespace cm {

namespace {

// Bytes that may follow the first letter of a name besides letters.
bool nameMark(char32_t c) { return c == '\'' || c == ' ' || c == '-'; }

bool asciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

#if CM_DROPS_SSE2
// Whether all bytes of v are ASCII letters, apostrophes, spaces or hyphens; nonAscii is
// set when some byte is not ASCII at all.
bool nameBytes(__m128i v, bool& nonAscii) {
  nonAscii = _mm_movemask_epi8(v) != 0;
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  const __m128i mark = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
  return _mm_movemask_epi8(_mm_or_si128(letter, mark)) == 0xFFFF;
}

// The same for the n bytes at p, read with loads that overlap and never reach outside
// them; every lane then holds one of the bytes.
bool nameBytes(const unsigned char* p, size_t n, bool& nonAscii) {
  if (n >= 16) {
    bool high = false, ok = true;
    for (size_t i = 0;; i += 16) {
      if (i + 16 > n) i = n - 16;
      bool h;
      ok &= nameBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), h);
      high |= h;
      if (i + 16 == n) break;
    }
    nonAscii = high;
    return ok;
  }
  const auto* c = reinterpret_cast<const char*>(p);
  uint64_t lo, hi;
  if (n >= 8) {
    lo = plat::bytes::load64(c);
    hi = plat::bytes::load64(c + n - 8);
  } else if (n >= 4) {
    lo = hi =
        plat::bytes::load32(c) | (static_cast<uint64_t>(plat::bytes::load32(c + n - 4)) << 32);
  } else {
    const uint32_t a =
        p[0] | (uint32_t{p[n / 2]} << 8) | (uint32_t{p[n - 1]} << 16) | (uint32_t{p[0]} << 24);
    lo = hi = a | (static_cast<uint64_t>(a) << 32);
  }
  return nameBytes(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)),
                   nonAscii);
}
#else
// Whether all n bytes at p are ASCII letters, apostrophes, spaces or hyphens; nonAscii is
// set when some byte is not ASCII at all.
bool nameBytes(const unsigned char* p, size_t n, bool& nonAscii) {
  bool ok = true, high = false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    high |= c >= 0x80;
    ok &= asciiLetter(c) || c == ' ' || c == '\'' || c == '-';
  }
  nonAscii = high;
  return ok;
}
#endif

// A name: one letter, then letters, apostrophes, spaces and hyphens, maxChars characters
// at most in all.
bool nameOf(std::string_view s, size_t maxChars) {
  // Most names are plain ASCII and are settled sixteen bytes at a time.
  const size_t n = s.size();
  if (n == 0 || n > 4 * maxChars) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  bool nonAscii;
  const bool allName = nameBytes(u, n, nonAscii);
  if (!nonAscii) return allName && asciiLetter(u[0]) && n <= maxChars;
  // Others are decoded one character at a time.
  size_t i = 0;
  char32_t c;
  if (!plat::nextUtf8(s, i, c) || !plat::isLetter(c)) return false;
  for (size_t count = 1; i < s.size(); ++count) {
    if (count == maxChars || !plat::nextUtf8(s, i, c)) return false;
    if (!nameMark(c) && !plat::isLetter(c)) return false;
  }
  return true;
}

constexpr size_t kPlaceChars = 48;
constexpr size_t kFamilyChars = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One to two digits, the first not 0.
bool cellNumber(std::string_view s) {
  return (s.size() == 1 || s.size() == 2) && s[0] >= '1' && s[0] <= '9' &&
         (s.size() == 1 || isDigit(s[1]));
}

const lv* tableOf(const lv* v) { return v && v->kind == 't' ? v : nullptr; }
const lv* field(const lv* t, std::string_view name) { return t ? t->get(name) : nullptr; }
const lv* tableField(const lv* t, std::string_view name) { return tableOf(field(t, name)); }
std::span<const lent> entsOf(const lv* t) { return t ? t->ents() : std::span<const lent>{}; }

bool stringKey(const lent& e, std::string_view& out) {
  if (e.key.kind != 's') return false;
  out = e.key.s();
  return true;
}

// whole() of a number, quicker for the usual whole count.
std::pair<int64_t, bool> count(const lv& v) {
  if (v.kind != 'n') return {0, false};
  const double d = v.n();
  if (d >= -1e15 && d <= 1e15) {
    const auto i = static_cast<int64_t>(d);
    if (static_cast<double>(i) == d) return {i, true};
  }
  return whole(&v);
}

// positiveKey() of an entry's key, quicker for the usual numeric key.
std::pair<int64_t, bool> idOf(const lent& e) {
  if (e.key.kind == 'n') {
    const double d = e.key.n();
    if (d > 0 && d < 1e15) {
      const auto i = static_cast<int64_t>(d);
      if (static_cast<double>(i) == d) return {i, true};
    }
  }
  return positiveKey(e.keyNode());
}

// A number is written into a key as a fixed 24 bytes, of which its own (20 at most for a
// 64-bit number) come first; a key's first part shorter than kPrefixCopy is copied as
// kPrefixCopy bytes. Both may write past the key's end, never past its buffer.
constexpr size_t kNumberCopy = 24;
constexpr size_t kPrefixCopy = 32;

// The longest key the walk below builds, a vendor's: its id, name, zone, x, y, an item,
// its price and the limit flag, with seven bars. Ids and counts take 20 characters at
// most, names 48 characters of up to 4 bytes, map positions 4 bytes.
constexpr size_t kNumberChars = 20;
constexpr size_t kNameBytes = 48 * 4;
constexpr size_t kLongestKey = 3 * kNumberChars + 2 * kNameBytes + 2 * 4 + 1 + 7;
// Every key's buffer: the longest key with room for a number's fixed copy at its end.
constexpr size_t kMaxKey = 512;
static_assert(kLongestKey + kNumberCopy <= kMaxKey);
static_assert(kPrefixCopy <= kMaxKey);

// A key being written into a fixed buffer of kMaxKey bytes.
struct keyText {
  char* p;
  keyText& num(int64_t v) {
    // Counts and identifiers are mostly short and never negative: two digits a step,
    // written backwards into a scratch buffer and copied as a fixed kNumberCopy bytes.
    if (v < 0) {
      p = std::to_chars(p, p + kNumberCopy, v).ptr;
      return *this;
    }
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char tmp[2 * kNumberCopy];
    char* const end = tmp + kNumberCopy;
    static_assert(kNumberChars <= kNumberCopy);
    char* q = end;
    auto u = static_cast<uint64_t>(v);
    while (u >= 100) {
      q -= 2;
      std::memcpy(q, kPairs + 2 * (u % 100), 2);
      u /= 100;
    }
    if (u >= 10) {
      q -= 2;
      std::memcpy(q, kPairs + 2 * u, 2);
    } else {
      *--q = static_cast<char>('0' + u);
    }
    std::memcpy(p, q, kNumberCopy);
    p += end - q;
    return *this;
  }
  keyText& text(std::string_view s) {
    if (s.empty()) return *this;  // an empty view may have no bytes to point at
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    return *this;
  }
  // A map cell's number, one or two digits.
  keyText& cell(std::string_view s) {
    p[0] = s[0];
    p[1] = s.back();
    p += s.size();
    return *this;
  }
  keyText& ch(char c) {
    *p++ = c;
    return *this;
  }
  keyText& bar() { return ch('|'); }
};

// A key's first part, written once for the keys that share it.
struct prefix {
  char b[kMaxKey] = {};
  size_t n = 0;
  keyText start() { return {b}; }
  void end(const keyText& k) {
    n = static_cast<size_t>(k.p - b);
    assert(n <= kLongestKey);
  }
  std::string_view view() const { return {b, n}; }
};

// The hash a map files a key under: the key's words multiplied in eight bytes at a time,
// then the shared mixer, which spreads every bit over the whole result.
inline uint32_t keyHash(std::string_view k) {
  // The last few are read with whole loads that overlap bytes already taken, which are
  // then shifted out (the load puts the first byte lowest on any machine).
  const char* p = k.data();
  const size_t size = k.size();
  size_t n = size;
  uint64_t h = 0x9E3779B97F4A7C15u ^ n;
  uint64_t w;
  while (n >= 8) {
    h = (h ^ plat::bytes::load64(p)) * 0xFF51AFD7ED558CCDu;
    p += 8;
    n -= 8;
  }
  if (n == 0) {
    w = 0;
  } else if (size >= 8) {
    w = plat::bytes::load64le(p + n - 8) >> ((8 - n) * 8);
  } else if (n >= 4) {
    w = plat::bytes::load32(p) |
        (static_cast<uint64_t>(plat::bytes::load32(p + n - 4)) << ((n - 4) * 8));
  } else {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    w = u[0] | (static_cast<uint64_t>(u[n / 2]) << (n / 2 * 8)) |
        (static_cast<uint64_t>(u[n - 1]) << ((n - 1) * 8));
  }
  return static_cast<uint32_t>(plat::bytes::mix(h ^ w));
}

// Counts on their way into one map. A key waits here while the next few are built, with
// its slot in the map already being fetched, and then goes in; keys go in in the order
// they came. A key is hashed only once the next one is written: read back at once, its
// freshly written bytes would stall the loads.
class tally {
 public:
  explicit tally(countMap& m) : m_(m) {}
  tally(const tally&) = delete;
  tally& operator=(const tally&) = delete;
  ~tally() { flush(); }

  // Room for the next key; put() then takes it.
  keyText room() {
    if (waiting_ == kAhead) settle();
    return {keys_[(first_ + waiting_) % kAhead]};
  }
  // Files the key written since room(), with n to add to its count (nothing when n is
  // not above 0).
  void put(const keyText& k, int64_t n) {
    if (n <= 0) return;
    const size_t at = (first_ + waiting_) % kAhead;
    len_[at] = static_cast<uint32_t>(k.p - keys_[at]);
    assert(len_[at] <= kLongestKey);
    n_[at] = n;
    ++waiting_;
    while (hashed_ + 1 < waiting_) hashNext();
  }
  // A key made of a prefix and the rest written by f into the key.
  template <class F>
  void put(const prefix& pre, int64_t n, F f) {
    if (n <= 0) return;
    keyText k = room();
    // Both buffers are kMaxKey long: a short prefix is copied as a fixed kPrefixCopy bytes.
    static_assert(sizeof pre.b == kMaxKey && sizeof keys_[0] == kMaxKey);
    if (pre.n <= kPrefixCopy) {
      std::memcpy(k.p, pre.b, kPrefixCopy);
      k.p += pre.n;
    } else {
      k.text(pre.view());
    }
    f(k);
    put(k, n);
  }
  void flush() {
    while (waiting_) settle();
  }

 private:
  static constexpr size_t kAhead = 8;
  void hashNext() {
    const size_t at = (first_ + hashed_) % kAhead;
    hash_[at] = keyHash({keys_[at], len_[at]});
    m_.prefetch(hash_[at]);
    ++hashed_;
  }
  void settle() {
    if (hashed_ == 0) hashNext();
    m_.add({keys_[first_], len_[first_]}, hash_[first_], n_[first_]);
    first_ = (first_ + 1) % kAhead;
    --waiting_;
    --hashed_;
  }
  countMap& m_;
  char keys_[kAhead][kMaxKey];
  uint32_t len_[kAhead] = {};
  uint32_t hash_[kAhead] = {};
  int64_t n_[kAhead] = {};
  size_t first_ = 0;
  size_t waiting_ = 0;  // keys filed and not yet in the map
  size_t hashed_ = 0;   // of those, the first ones, hashed and being fetched
};

void kills(const lv* kc, tally& t) {
  for (const lent& e : entsOf(kc)) {
    auto [id, okId] = idOf(e);
    auto [n, okN] = count(e.val);
    if (okId && okN) t.put(t.room().num(id), n);
  }
}

void tames(const lv* tm, tally& t) {
  prefix pre;
  for (const lent& e : entsOf(tm)) {
    auto [id, ok] = idOf(e);
    if (!ok || e.val.kind != 't') continue;
    const lv* fam = e.val.get("fam");
    std::string_view family;
    if (fam && fam->kind == 's' && familyName(fam->s())) family = fam->s();
    pre.end(pre.start().num(id).bar().text(family).bar());
    int64_t sum = 0;
    for (const lent& z : entsOf(tableField(&e.val, "zones"))) {
      std::string_view zone;
      auto [n, okN] = count(z.val);
      if (!stringKey(z, zone) || !okN || n <= 0 || !placeName(zone)) continue;
      t.put(pre, n, [&](keyText& k) { k.text(zone); });
      sum = plat::addSat(sum, n);
    }
    auto [n, okN] = whole(e.val.get("n"));
    if (okN && n > sum) t.put(pre, n - sum, [](keyText&) {});
  }
}

void spots(const lv* kpos, tally& t) {
  prefix pre;
  for (const lent& e : entsOf(kpos)) {
    auto [id, ok] = idOf(e);
    if (!ok || e.val.kind != 't') continue;
    for (const lent& z : e.val.ents()) {
      std::string_view zone;
      if (!stringKey(z, zone) || z.val.kind != 't' || !placeName(zone)) continue;
      pre.end(pre.start().num(id).bar().text(zone).bar());
      for (const lent& c : z.val.ents()) {
        std::string_view cell, x, y;
        auto [n, okN] = count(c.val);
        if (!okN || n <= 0 || !stringKey(c, cell) || !cellKey(cell, x, y)) continue;
        t.put(pre, n, [&](keyText& k) { k.cell(x).bar().cell(y); });
      }
    }
  }
}

void vendors(const lv* vend, tally& t) {
  prefix pre;
  for (const lent& e : entsOf(vend)) {
    auto [id, ok] = idOf(e);
    if (!ok || e.val.kind != 't') continue;
    const lv* name = e.val.get("name");
    const lv* zone = e.val.get("zone");
    if (!name || name->kind != 's' || !placeName(name->s())) continue;
    if (!zone || zone->kind != 's' || !placeName(zone->s())) continue;
    auto [n, okN] = whole(e.val.get("n"));
    if (!okN || n <= 0) continue;
    std::string x = mapPos(e.val.get("x"));
    std::string y = mapPos(e.val.get("y"));
    if (x.empty() || y.empty()) x.clear(), y.clear();
    pre.end(pre.start()
                .num(id)
                .bar()
                .text(name->s())
                .bar()
                .text(zone->s())
                .bar()
                .text(x)
                .bar()
                .text(y)
                .bar());
    for (const lent& it : entsOf(tableField(&e.val, "items"))) {
      auto [item, okItem] = idOf(it);
      if (!okItem || it.val.kind != 't') continue;
      auto [price, okP] = whole(it.val.get("p"));
      if (!okP || price < 0) continue;
      const lv* lim = it.val.get("lim");
      const char flag = lim && lim->kind == 'b' && lim->b ? '1' : '0';
      t.put(pre, n, [&, item = item, price = price](keyText& k) {
        k.num(item).bar().num(price).bar().ch(flag);
      });
    }
  }
}

// Calls f(kind, zone, node name, value) for every node of a "nodes" or "nodespots" table.
template <class F>
void walkNodes(const lv* table, F f) {
  for (const lent& k : entsOf(table)) {
    std::string_view kind;
    if (!stringKey(k, kind) || k.val.kind != 't' || (kind != "herb" && kind != "mine")) continue;
    for (const lent& z : k.val.ents()) {
      std::string_view zone;
      if (!stringKey(z, zone) || z.val.kind != 't' || !placeName(zone)) continue;
      for (const lent& nd : z.val.ents()) {
        std::string_view node;
        if (stringKey(nd, node) && placeName(node)) f(kind, zone, node, nd.val);
      }
    }
  }
}

void nodes(const lv* ch, tally& t) {
  walkNodes(tableField(ch, "nodes"), [&](auto kind, auto zone, auto node, const lv& v) {
    auto [n, ok] = count(v);
    if (ok) t.put(t.room().text(kind).bar().text(zone).bar().text(node), n);
  });
}

void nodeSpots(const lv* ch, tally& t) {
  prefix pre;
  walkNodes(tableField(ch, "nodespots"), [&](auto kind, auto zone, auto node, const lv& v) {
    pre.end(pre.start().text(kind).bar().text(zone).bar().text(node).bar());
    for (const lent& c : v.ents()) {
      std::string_view cell, x, y;
      auto [n, ok] = count(c.val);
      if (!ok || n <= 0 || !stringKey(c, cell) || !cellKey(cell, x, y)) continue;
      t.put(pre, n, [&](keyText& k) { k.cell(x).bar().cell(y); });
    }
  });
}

const lv* tallyOf(const lv* ch) { return tableField(tableField(ch, "loot"), "tally"); }

// The item tallies: drops by creature into one map, drops by zone into the other, in one
// pass over the items.
void loot(const lv* ch, tally& drops, tally& zones) {
  prefix byCreature, byZone;
  for (const lent& e : entsOf(tallyOf(ch))) {
    auto [item, ok] = idOf(e);
    if (!ok || e.val.kind != 't') continue;
    if (const lv* from = tableField(&e.val, "fromId")) {
      byCreature.end(byCreature.start().num(item).ch(':'));
      for (const lent& c : from->ents()) {
        auto [creature, okC] = idOf(c);
        auto [n, okN] = count(c.val);
        if (okC && okN)
          drops.put(byCreature, n, [creature = creature](keyText& k) { k.num(creature); });
      }
    }
    if (const lv* zs = tableField(&e.val, "zones")) {
      byZone.end(byZone.start().num(item).bar());
      for (const lent& z : zs->ents()) {
        std::string_view zone;
        auto [n, okN] = count(z.val);
        if (!okN || n <= 0 || !stringKey(z, zone) || !placeName(zone)) continue;
        zones.put(byZone, n, [&](keyText& k) { k.text(zone); });
      }
    }
  }
}

// How many entries lie depth levels below the table t (depth 1: its own entries).
size_t below(const lv* t, int depth) {
  if (!t || t->kind != 't') return 0;
  if (depth == 1) return t->ents().size();
  size_t n = 0;
  for (const lent& e : t->ents()) n += below(&e.val, depth - 1);
  return n;
}

// Gives the maps of t room for that many keys each (in list order), from one store.
void reserveKeys(dropTotals& t, const std::array<size_t, kDropLists>& counts);

// Gives each map room for the most keys the characters can give it, so that no map grows
// while it is filled.
void reserveFor(const std::vector<const lv*>& counted, dropTotals& t) {
  std::array<size_t, kDropLists> n{};
  auto at = [&n](dropList l) -> size_t& { return n[listIndex(l)]; };
  for (const lv* ch : counted) {
    at(dropList::Kills) += below(tableField(ch, "kc"), 1);
    for (const lent& e : entsOf(tableField(ch, "tames")))
      at(dropList::Tames) += 1 + below(tableField(&e.val, "zones"), 1);
    at(dropList::Spots) += below(tableField(ch, "kpos"), 3);
    for (const lent& e : entsOf(tableField(ch, "vend")))
      at(dropList::Vendors) += below(tableField(&e.val, "items"), 1);
    at(dropList::Nodes) += below(tableField(ch, "nodes"), 3);
    at(dropList::NodeSpots) += below(tableField(ch, "nodespots"), 4);
    for (const lent& e : entsOf(tallyOf(ch))) {
      at(dropList::Drops) += below(tableField(&e.val, "fromId"), 1);
      at(dropList::Zones) += below(tableField(&e.val, "zones"), 1);
    }
  }
  reserveKeys(t, n);
}

}  // namespace

void reserveLike(dropTotals& t, const dropTotals& like) {
  std::array<size_t, kDropLists> n{};
  const auto maps = mapsOf(like);
  for (size_t i = 0; i < kDropLists; ++i) n[i] = maps[i]->size();
  reserveKeys(t, n);
}

namespace {

void reserveKeys(dropTotals& t, const std::array<size_t, kDropLists>& counts) {
  // All eight maps draw on one store, sized for their entries and slots and for texts of
  // about 32 bytes a key, so that it is a few large blocks.
  const auto maps = mapsOf(t);
  size_t bytes = 0;
  for (size_t n : counts) bytes += n * (sizeof(countMap::entry) + 4 * sizeof(uint64_t) + 32);
  auto mem = std::make_shared<blockArena>();
  mem->reserve(bytes);
  for (size_t i = 0; i < kDropLists; ++i) {
    *maps[i] = countMap(mem);
    maps[i]->reserve(counts[i]);
  }
}

// Runs walk(character, tally) over every counted character into one map.
template <class W>
void fill(countMap& m, const std::vector<const lv*>& counted, W walk) {
  auto t = std::make_unique<tally>(m);
  for (const lv* ch : counted) walk(ch, *t);
}

// A map of its own starts with small blocks; keys' texts are taken a piece at a time.
constexpr size_t kOwnBlock = 64 * 1024;
constexpr size_t kTextPiece = 16 * 1024;

}  // namespace

uint32_t countMap::hashOf(std::string_view k) { return keyHash(k); }

void countMap::prefetch(uint32_t h) const {
  if (slotCount_) plat::bytes::prefetch(&slots_[h & (slotCount_ - 1)]);
}

countMap::countMap(const countMap& o) {
  reserve(o.size());
  for (const entry& e : o) (*this)[e.first] = e.second;
}

countMap& countMap::operator=(const countMap& o) {
  if (this != &o) *this = countMap(o);
  return *this;
}

void countMap::swap(countMap& o) noexcept {
  std::swap(mem_, o.mem_);
  std::swap(items_, o.items_);
  std::swap(size_, o.size_);
  std::swap(cap_, o.cap_);
  std::swap(slots_, o.slots_);
  std::swap(slotCount_, o.slotCount_);
  std::swap(text_, o.text_);
  std::swap(textLeft_, o.textLeft_);
}

blockArena& countMap::mem() {
  if (!mem_) mem_ = std::make_shared<blockArena>(kOwnBlock);
  return *mem_;
}

std::string_view countMap::keep(std::string_view k) {
  if (k.empty()) return {};
  if (k.size() > textLeft_) {
    textLeft_ = std::max(k.size(), kTextPiece);
    text_ = static_cast<char*>(mem().take(textLeft_));
  }
  char* dst = text_;
  std::memcpy(dst, k.data(), k.size());
  text_ += k.size();
  textLeft_ -= k.size();
  return {dst, k.size()};
}

size_t countMap::slotOf(std::string_view k, uint32_t h) const {
  const size_t mask = slotCount_ - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    if (s == 0) return i;
    if (static_cast<uint32_t>(s >> 32) == h && items_[(s & 0xFFFFFFFFu) - 1].first == k) return i;
  }
}

// New slots; the old ones stay unused in the store.
void countMap::rehash(size_t slots) {
  uint64_t* old = slots_;
  const size_t oldCount = slotCount_;
  // The store's memory comes zeroed and is never handed out twice: the slots start free.
  slots_ = static_cast<uint64_t*>(mem().take(slots * sizeof(uint64_t)));
  slotCount_ = slots;
  const size_t mask = slots - 1;
  for (size_t k = 0; k < oldCount; ++k) {
    const uint64_t s = old[k];
    if (!s) continue;
    size_t i = static_cast<uint32_t>(s >> 32) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = s;
  }
  recycle(old, oldCount * sizeof(uint64_t));
}

// A map that grows leaves its old entries and slots behind in the store; they hold keys'
// texts from then on, so that growing takes little more memory than the final arrays.
void countMap::recycle(void* old, size_t bytes) {
  if (bytes <= textLeft_) return;
  text_ = static_cast<char*>(old);
  textLeft_ = bytes;
}

void countMap::growItems(size_t cap) {
  static_assert(std::is_trivially_destructible_v<entry>);
  auto* fresh = static_cast<entry*>(mem().take(cap * sizeof(entry)));
  std::uninitialized_copy(items_, items_ + size_, fresh);
  recycle(items_, cap_ * sizeof(entry));
  items_ = fresh;
  cap_ = cap;
}

void countMap::reserve(size_t n) {
  if (n > cap_) growItems(n);
  size_t want = 64;
  while (want < n * 2) want *= 2;
  if (want > slotCount_) rehash(want);
}

int64_t& countMap::at(std::string_view k, uint32_t h) {
  if ((size_ + 1) * 2 > slotCount_) rehash(slotCount_ ? slotCount_ * 2 : 64);
  size_t i = slotOf(k, h);
  if (slots_[i] == 0) {
    if (size_ == cap_) growItems(cap_ ? cap_ * 2 : 32);
    new (&items_[size_]) entry(keep(k), 0);
    ++size_;
    slots_[i] = (static_cast<uint64_t>(h) << 32) | size_;
  }
  return items_[(slots_[i] & 0xFFFFFFFFu) - 1].second;
}

int64_t& countMap::operator[](std::string_view k) { return at(k, hashOf(k)); }

void countMap::add(std::string_view k, uint32_t h, int64_t n) {
  // at() in one piece, for the walk's many new keys.
  if ((size_ + 1) * 2 > slotCount_) rehash(slotCount_ ? slotCount_ * 2 : 64);
  const size_t mask = slotCount_ - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint64_t s = slots_[i];
    if (s == 0) {
      if (size_ == cap_) growItems(cap_ ? cap_ * 2 : 32);
      new (&items_[size_]) entry(keep(k), n);
      ++size_;
      slots_[i] = (static_cast<uint64_t>(h) << 32) | size_;
      return;
    }
    if (static_cast<uint32_t>(s >> 32) == h) {
      entry& e = items_[(s & 0xFFFFFFFFu) - 1];
      if (e.first == k) {
        e.second = plat::addSat(e.second, n);
        return;
      }
    }
  }
}

const int64_t* countMap::find(std::string_view k) const {
  if (!slotCount_) return nullptr;
  uint64_t s = slots_[slotOf(k, hashOf(k))];
  return s ? &items_[(s & 0xFFFFFFFFu) - 1].second : nullptr;
}

bool placeName(std::string_view s) { return nameOf(s, kPlaceChars); }
bool familyName(std::string_view s) { return nameOf(s, kFamilyChars); }

bool cellKey(std::string_view s, std::string_view& x, std::string_view& y) {
  // "x,y" is 3 to 5 bytes, its comma the second or the third.
  const size_t n = s.size();
  if (n < 3 || n > 5) return false;
  const size_t comma = s[1] == ',' ? 1 : s[2] == ',' ? 2 : 0;
  if (comma == 0) return false;
  std::string_view a = s.substr(0, comma), b = s.substr(comma + 1);
  if (!cellNumber(a) || !cellNumber(b)) return false;
  x = a;
  y = b;
  return true;
}

std::pair<int64_t, bool> whole(const lv* v) {
  if (!v || v->kind != 'n' || !std::isfinite(v->n())) return {0, false};
  double r = std::round(v->n());
  // Beyond the signed 64-bit range the value is not taken.
  if (!(r > -9223372036854775808.0 && r < 9223372036854775808.0)) return {0, false};
  return {static_cast<int64_t>(r), true};
}

std::pair<int64_t, bool> positiveKey(const lv* key) {
  double d;
  if (!key) return {0, false};
  if (key->kind == 'n') {
    // keyStr gives a text only for whole numbers below 1e15, which read back as themselves.
    d = key->n();
    if (!(d > 0 && d < 1e15) || d != std::trunc(d)) return {0, false};
  } else if (key->kind == 's') {
    if (!readNumber(key->s(), d) || !(d > 0) || d != std::trunc(d)) return {0, false};
    if (!(d < 9223372036854775808.0)) return {0, false};
  } else {
    return {0, false};
  }
  return {static_cast<int64_t>(d), true};
}

std::string mapPos(const lv* v) {
  if (!v || v->kind != 'n') return {};
  double d = v->n();
  if (!(d > 0 && d < 100)) return {};
  // Tenths from 0 to 1000; the shortest plain form of tenths / 10 is its whole part and,
  // unless it is 0, the one digit after the point.
  const auto tenths = static_cast<int>(std::round(d * 10));
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10) {
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
  }
  return out;
}

std::vector<std::string_view> sortedKeys(const countMap& m) {
  std::vector<std::string_view> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.emplace_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

plat::Result<savedVars> readForDrops(std::string_view bytes) {
  // Characters that do not share their drops are read and checked, but not kept.
  return parseSaved(bytes, [](const lv& ch) { return ch.kind == 't' && shares(&ch, "drops"); });
}

plat::Result<countedTotals> dropTotalsOf(std::string_view bytes) {
  auto parsed = readForDrops(bytes);
  if (!parsed) return parsed.err();
  return dropTotalsOf(*parsed);
}

countedTotals dropTotalsOf(const savedVars& parsed) {
  countedTotals out;
  const charList list = charListOf(cindermothDB(parsed.vars));
  std::vector<const lv*> counted;
  for (const lent& e : list.entries())
    if (list.sharing(e, charKey(e), "drops")) counted.push_back(&e.val);
  out.chars = static_cast<int64_t>(counted.size());
  // One map at a time over all characters (the two of the item tallies together): each map
  // then sees its keys in the same order as character by character, and only its own
  // slots are in use meanwhile.
  dropTotals& t = out.totals;
  reserveFor(counted, t);
  fill(t.Kills, counted, [](const lv* ch, tally& m) { kills(tableField(ch, "kc"), m); });
  fill(t.Tames, counted, [](const lv* ch, tally& m) { tames(tableField(ch, "tames"), m); });
  fill(t.Spots, counted, [](const lv* ch, tally& m) { spots(tableField(ch, "kpos"), m); });
  fill(t.Vendors, counted, [](const lv* ch, tally& m) { vendors(tableField(ch, "vend"), m); });
  fill(t.Nodes, counted, nodes);
  fill(t.NodeSpots, counted, nodeSpots);
  {
    auto drops = std::make_unique<tally>(t.Drops);
    auto zones = std::make_unique<tally>(t.Zones);
    for (const lv* ch : counted) loot(ch, *drops, *zones);
  }
  return out;
}

}  // namespace cm

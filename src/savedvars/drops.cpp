#include "savedvars/drops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/unicode.h"
#include "savedvars/strip.h"

namespace cm {

namespace {

// A name: one letter, then letters, apostrophes, spaces and hyphens, maxChars characters
// at most in all.
struct namePattern {
  size_t maxChars;
  bool match(std::string_view s) const {
    size_t i = 0;
    char32_t c;
    if (!plat::nextUtf8(s, i, c) || !plat::isLetter(c)) return false;
    for (size_t count = 1; i < s.size(); ++count) {
      if (count == maxChars || !plat::nextUtf8(s, i, c)) return false;
      if (c != '\'' && c != ' ' && c != '-' && !plat::isLetter(c)) return false;
    }
    return true;
  }
};

const namePattern kPlace{48};
const namePattern kFamily{32};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One to two digits, the first not 0.
bool cellNumber(std::string_view s) {
  return (s.size() == 1 || s.size() == 2) && s[0] >= '1' && s[0] <= '9' &&
         (s.size() == 1 || isDigit(s[1]));
}

const lv* tableOf(const lv* v) { return v && v->kind == 't' ? v : nullptr; }
const lv* field(const lv* t, std::string_view name) { return t ? t->get(name) : nullptr; }
const lv* tableField(const lv* t, std::string_view name) { return tableOf(field(t, name)); }

bool stringKey(const lent& e, std::string_view& out) {
  if (e.key.kind != 's') return false;
  out = e.key.s();
  return true;
}

// Builds keys in one buffer and adds counts to maps.
struct adder {
  std::string key;
  adder& reset() {
    key.clear();
    return *this;
  }
  adder& num(int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    key.append(buf, r.ptr);
    return *this;
  }
  adder& text(std::string_view s) {
    key.append(s);
    return *this;
  }
  adder& bar() {
    key += '|';
    return *this;
  }
  void into(countMap& m, int64_t n) {
    if (n > 0) m[key] += n;
  }
};

void kills(const lv* kc, dropTotals& t, adder& a) {
  for (const lent& e : kc ? kc->ents() : std::span<const lent>{}) {
    auto [id, okId] = positiveKey(e.keyNode());
    auto [n, okN] = whole(&e.val);
    if (okId && okN) a.reset().num(id).into(t.Kills, n);
  }
}

void tames(const lv* tm, dropTotals& t, adder& a) {
  for (const lent& e : tm ? tm->ents() : std::span<const lent>{}) {
    auto [id, ok] = positiveKey(e.keyNode());
    if (!ok || e.val.kind != 't') continue;
    const lv* fam = e.val.get("fam");
    std::string_view family;
    if (fam && fam->kind == 's' && familyName(fam->s())) family = fam->s();
    int64_t sum = 0;
    if (const lv* zones = tableField(&e.val, "zones")) {
      for (const lent& z : zones->ents()) {
        std::string_view zone;
        auto [n, okN] = whole(&z.val);
        if (!stringKey(z, zone) || !placeName(zone) || !okN || n <= 0) continue;
        a.reset().num(id).bar().text(family).bar().text(zone).into(t.Tames, n);
        sum += n;
      }
    }
    auto [n, okN] = whole(e.val.get("n"));
    if (okN && n > sum) a.reset().num(id).bar().text(family).bar().into(t.Tames, n - sum);
  }
}

void spots(const lv* kpos, dropTotals& t, adder& a) {
  for (const lent& e : kpos ? kpos->ents() : std::span<const lent>{}) {
    auto [id, ok] = positiveKey(e.keyNode());
    if (!ok || e.val.kind != 't') continue;
    for (const lent& z : e.val.ents()) {
      std::string_view zone;
      if (!stringKey(z, zone) || z.val.kind != 't' || !placeName(zone)) continue;
      for (const lent& c : z.val.ents()) {
        std::string_view cell, x, y;
        auto [n, okN] = whole(&c.val);
        if (!stringKey(c, cell) || !okN || !cellKey(cell, x, y)) continue;
        a.reset().num(id).bar().text(zone).bar().text(x).bar().text(y).into(t.Spots, n);
      }
    }
  }
}

void vendors(const lv* vend, dropTotals& t, adder& a) {
  for (const lent& e : vend ? vend->ents() : std::span<const lent>{}) {
    auto [id, ok] = positiveKey(e.keyNode());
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
    const lv* items = tableField(&e.val, "items");
    for (const lent& it : items ? items->ents() : std::span<const lent>{}) {
      auto [item, okItem] = positiveKey(it.keyNode());
      if (!okItem || it.val.kind != 't') continue;
      auto [price, okP] = whole(it.val.get("p"));
      if (!okP || price < 0) continue;
      const lv* lim = it.val.get("lim");
      int64_t flag = lim && lim->kind == 'b' && lim->b ? 1 : 0;
      a.reset().num(id).bar().text(name->s()).bar().text(zone->s()).bar().text(x).bar();
      a.text(y).bar().num(item).bar().num(price).bar().num(flag).into(t.Vendors, n);
    }
  }
}

// Calls f(kind, zone, node name, value) for every node of a "nodes" or "nodespots" table.
template <class F>
void walkNodes(const lv* table, F f) {
  for (const lent& k : table ? table->ents() : std::span<const lent>{}) {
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

void nodes(const lv* ch, dropTotals& t, adder& a) {
  walkNodes(tableField(ch, "nodes"), [&](auto kind, auto zone, auto node, const lv& v) {
    auto [n, ok] = whole(&v);
    if (ok) a.reset().text(kind).bar().text(zone).bar().text(node).into(t.Nodes, n);
  });
  walkNodes(tableField(ch, "nodespots"), [&](auto kind, auto zone, auto node, const lv& v) {
    for (const lent& c : v.ents()) {
      std::string_view cell, x, y;
      auto [n, ok] = whole(&c.val);
      if (!stringKey(c, cell) || !ok || !cellKey(cell, x, y)) continue;
      a.reset().text(kind).bar().text(zone).bar().text(node).bar().text(x).bar().text(y);
      a.into(t.NodeSpots, n);
    }
  });
}

void loot(const lv* ch, dropTotals& t, adder& a) {
  const lv* tally = tableField(tableField(ch, "loot"), "tally");
  for (const lent& e : tally ? tally->ents() : std::span<const lent>{}) {
    auto [item, ok] = positiveKey(e.keyNode());
    if (!ok || e.val.kind != 't') continue;
    if (const lv* from = tableField(&e.val, "fromId")) {
      for (const lent& c : from->ents()) {
        auto [creature, okC] = positiveKey(c.keyNode());
        auto [n, okN] = whole(&c.val);
        if (!okC || !okN) continue;
        a.reset().num(item);
        a.key += ':';
        a.num(creature).into(t.Drops, n);
      }
    }
    if (const lv* zones = tableField(&e.val, "zones")) {
      for (const lent& z : zones->ents()) {
        std::string_view zone;
        auto [n, okN] = whole(&z.val);
        if (!stringKey(z, zone) || !okN || !placeName(zone)) continue;
        a.reset().num(item).bar().text(zone).into(t.Zones, n);
      }
    }
  }
}

}  // namespace

namespace {

// A quick hash of a short text, eight bytes at a time.
uint32_t hashOf(std::string_view k) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(k.data());
  size_t n = k.size();
  uint64_t h = 0x9E3779B97F4A7C15u ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    h = (h ^ w) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53u;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

constexpr size_t kTextBlock = 64 * 1024;

}  // namespace

countMap::countMap(const countMap& o) {
  for (const entry& e : o.items_) (*this)[e.first] = e.second;
}

countMap& countMap::operator=(const countMap& o) {
  if (this != &o) {
    countMap copy(o);
    *this = std::move(copy);
  }
  return *this;
}

std::string_view countMap::keep(std::string_view k) {
  if (k.empty()) return {};
  if (k.size() > textCap_ - textUsed_) {
    size_t size =
        std::max(k.size(), textCap_ ? std::min(textCap_ * 2, 16 * kTextBlock) : kTextBlock);
    texts_.emplace_back(new char[size]);
    textUsed_ = 0;
    textCap_ = size;
  }
  char* dst = texts_.back().get() + textUsed_;
  std::memcpy(dst, k.data(), k.size());
  textUsed_ += k.size();
  return {dst, k.size()};
}

size_t countMap::slotOf(std::string_view k, uint32_t h) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    if (s == 0) return i;
    if (static_cast<uint32_t>(s >> 32) == h && items_[(s & 0xFFFFFFFFu) - 1].first == k) return i;
  }
}

void countMap::grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint64_t s : old) {
    if (!s) continue;
    size_t i = static_cast<uint32_t>(s >> 32) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

int64_t& countMap::operator[](std::string_view k) {
  if ((items_.size() + 1) * 2 > slots_.size()) grow();
  uint32_t h = hashOf(k);
  size_t i = slotOf(k, h);
  if (slots_[i] == 0) {
    items_.emplace_back(keep(k), 0);
    slots_[i] = (static_cast<uint64_t>(h) << 32) | items_.size();
  }
  return items_[(slots_[i] & 0xFFFFFFFFu) - 1].second;
}

const int64_t* countMap::find(std::string_view k) const {
  if (slots_.empty()) return nullptr;
  uint64_t s = slots_[slotOf(k, hashOf(k))];
  return s ? &items_[(s & 0xFFFFFFFFu) - 1].second : nullptr;
}

bool placeName(std::string_view s) { return kPlace.match(s); }
bool familyName(std::string_view s) { return kFamily.match(s); }

bool cellKey(std::string_view s, std::string_view& x, std::string_view& y) {
  size_t comma = s.find(',');
  if (comma == std::string_view::npos) return false;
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
  double r = std::round(d * 10) / 10;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::vector<std::string_view> sortedKeys(const countMap& m) {
  std::vector<std::string_view> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.emplace_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

plat::Result<countedTotals> dropTotalsOf(std::string_view bytes) {
  auto parsed = parseSaved(bytes);
  if (!parsed) return parsed.err();
  countedTotals out;
  const lv* db = cindermothDB(parsed->vars);
  const lv* chars = tableField(db, "chars");
  const lv* skip = tableField(db, "skip");
  adder a;
  std::vector<const lv*> counted;
  for (const lent& e : chars ? chars->ents() : std::span<const lent>{}) {
    if (skip) {
      const lv* s = skip->get(charKey(e));
      if (s && s->kind == 'b' && s->b) continue;
    }
    if (e.val.kind != 't' || !shares(&e.val, "drops")) continue;
    counted.push_back(&e.val);
  }
  out.chars = static_cast<int64_t>(counted.size());
  // One kind of tally at a time over all characters: each map then sees its keys in the
  // same order as character by character, and only its own slots are in use meanwhile.
  dropTotals& t = out.totals;
  for (const lv* ch : counted) kills(tableField(ch, "kc"), t, a);
  for (const lv* ch : counted) tames(tableField(ch, "tames"), t, a);
  for (const lv* ch : counted) spots(tableField(ch, "kpos"), t, a);
  for (const lv* ch : counted) vendors(tableField(ch, "vend"), t, a);
  for (const lv* ch : counted) nodes(ch, t, a);
  for (const lv* ch : counted) loot(ch, t, a);
  return out;
}

}  // namespace cm

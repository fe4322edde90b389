#include "combat/store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "combat/logread.h"
#include "combat/paths.h"
#include "combat/split.h"
#include "platform/encoding.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/logline.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace cm {

namespace json = plat::json;

std::string combatPath(const std::string& dir) { return plat::fs::join(dir, "combat.json"); }
std::string combatStatePath(const std::string& dir) {
  return plat::fs::join(dir, "combat-state.json");
}

// ---- writing ----

std::string storeJSON(const combatStore& s, const std::vector<bool>* dropEvents,
                      size_t skipFights) {
  json::Writer w;
  // A store's text is tens of megabytes at most: room for more than it takes (rows come
  // to about three times their bytes, a fight's other members to a few kilobytes) costs
  // only address space, while growing would copy it and hold both copies for a moment.
  size_t room = 4096;
  for (size_t i = skipFights; i < s.Fights.size(); ++i) {
    room += 8192;
    if (!dropEvents || !(*dropEvents)[i]) room += 4 * s.Fights[i].Ev.bytes();
  }
  w.reserve(room);
  w.beginObject();
  w.key("format");
  w.integer(s.Format);
  w.key("made");
  w.integer(s.Made);
  w.key("chars");
  w.beginObject();
  for (const auto& [k, v] : s.Chars) {
    w.key(k);
    w.str(v);
  }
  w.endObject();
  w.key("fights");
  if (!s.everFights && s.Fights.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (size_t i = skipFights; i < s.Fights.size(); ++i)
      writeFight(w, s.Fights[i], !dropEvents || !(*dropEvents)[i]);
    w.endArray();
  }
  w.endObject();
  return w.take();
}

namespace {

constexpr std::string_view kHexKey = "hex:";

// A log's path as a key of the read state: as it stands when it is UTF-8 text, else its
// bytes in hexadecimal after "hex:", so that a name that is not text still matches itself.
std::string stateKey(std::string_view path) {
  size_t i = 0;
  char32_t c = 0;
  while (i < path.size() && plat::nextUtf8(path, i, c)) {
  }
  if (i == path.size() && path.substr(0, kHexKey.size()) != kHexKey) return std::string(path);
  return std::string(kHexKey) + plat::encoding::hex(path);
}

std::string pathOfKey(std::string_view key) {
  std::string out;
  if (key.substr(0, kHexKey.size()) == kHexKey && plat::encoding::unhex(key.substr(4), out))
    return out;
  return std::string(key);
}

// A log's identity as one text: volume and index in hexadecimal, the modification time,
// the length summed up and the sum in hexadecimal, parted by ":".
std::string idText(const logId& id) {
  return plat::format("%llx:%llx:%lld:%lld:%016llx", static_cast<unsigned long long>(id.volume),
                      static_cast<unsigned long long>(id.index), static_cast<long long>(id.mod),
                      static_cast<long long>(id.head), static_cast<unsigned long long>(id.sum));
}

}  // namespace

// The reverse of idText; false for a text of another form.
static bool idOfText(std::string_view t, logId& out) {
  uint64_t parts[5];
  bool hex[5] = {true, true, false, false, true};
  for (int i = 0; i < 5; ++i) {
    size_t end = i < 4 ? t.find(':') : t.size();
    if (end == std::string_view::npos || end == 0 || end > 20) return false;
    uint64_t v = 0;
    bool neg = !hex[i] && t[0] == '-';
    for (size_t j = neg ? 1 : 0; j < end; ++j) {
      char c = t[j];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (hex[i] && c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else
        return false;
      const uint64_t base = hex[i] ? 16 : 10;
      if (v > (UINT64_MAX - d) / base) return false;
      v = v * base + d;
    }
    if (!hex[i] && v > static_cast<uint64_t>(INT64_MAX)) return false;
    parts[i] = neg ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : v;
    t.remove_prefix(i < 4 ? end + 1 : end);
  }
  const auto head = static_cast<int64_t>(parts[3]);
  if (head < 0 || head > kLogHead) return false;
  out = logId{parts[0], parts[1], static_cast<int64_t>(parts[2]), head, parts[4]};
  return true;
}

namespace {

bool plainKey(std::string_view path) { return stateKey(path).size() == path.size(); }

// Calls fn(key as written, value) for each entry of m, in the byte order of the keys as
// written: the map's own order, unless a key had to be written another way.
template <typename Map, typename Fn>
void eachKey(const Map& m, Fn fn) {
  bool plain = true;
  for (const auto& e : m)
    if (!plainKey(e.first)) {
      plain = false;
      break;
    }
  if (plain) {
    for (const auto& [k, v] : m) fn(std::string_view(k), v);
    return;
  }
  std::vector<std::pair<std::string, const typename Map::mapped_type*>> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.emplace_back(stateKey(k), &v);
  std::sort(keys.begin(), keys.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [k, v] : keys) fn(std::string_view(k), *v);
}

}  // namespace

std::string stateJSON(const combatState& s) {
  json::Writer w;
  // Room for the whole text at once: a state of many logs is tens of megabytes, and
  // growing would hold two copies for a moment.
  size_t room = 256;
  for (const auto& [k, v] : s.Files) room += k.size() + 24;
  for (const auto& [k, v] : s.Zones) room += k.size() + v.size() + 8;
  for (const auto& [k, v] : s.Ids) room += k.size() + 80;
  for (const auto& [k, v] : s.Examined) room += k.size() + 24;
  w.reserve(room);
  w.beginObject();
  w.key("files");
  w.beginObject();
  eachKey(s.Files, [&](std::string_view k, int64_t v) {
    w.key(k);
    w.integer(v);
  });
  w.endObject();
  if (!s.Zones.empty()) {
    w.key("zones");
    w.beginObject();
    eachKey(s.Zones, [&](std::string_view k, const std::string& v) {
      w.key(k);
      w.str(v);
    });
    w.endObject();
  }
  if (!s.LastHash.empty()) {
    w.key("last_hash");
    w.str(s.LastHash);
  }
  if (s.LastSent != 0) {
    w.key("last_sent");
    w.integer(s.LastSent);
  }
  if (s.SentFights != 0) {
    w.key("sent_fights");
    w.integer(s.SentFights);
  }
  if (s.Hold != 0) {
    w.key("hold");
    w.integer(s.Hold);
  }
  if (!s.Ids.empty()) {
    w.key("ids");
    w.beginObject();
    eachKey(s.Ids, [&](std::string_view k, const logId& v) {
      w.key(k);
      w.str(idText(v));
    });
    w.endObject();
  }
  if (!s.Examined.empty()) {
    w.key("examined");
    w.beginObject();
    eachKey(s.Examined, [&](std::string_view k, int64_t v) {
      w.key(k);
      w.integer(v);
    });
    w.endObject();
  }
  w.endObject();
  return w.take();
}

// ---- reading ----

namespace {

// The memory a store being read may still take (see kStoreMemoryFactor): what its records
// hold beside the text they were read from, counted as they are read.
struct memoryBudget {
  size_t left;
  explicit memoryBudget(size_t textBytes)
      : left(textBytes > (SIZE_MAX - kStoreMemorySlack) / kStoreMemoryFactor
                 ? SIZE_MAX
                 : textBytes * kStoreMemoryFactor + kStoreMemorySlack) {}
  bool over = false;  // something was refused
  bool take(size_t n) {
    if (n > left) {
      over = true;
      return false;
    }
    left -= n;
    return true;
  }
};

// The room a text takes beside its record: none while it fits in the record itself.
size_t heapOf(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// Whether the number at pos of text is an integer literal within 64 bits.
bool intLiteral(std::string_view text, size_t pos) {
  size_t i = pos;
  if (i < text.size() && text[i] == '-') ++i;
  size_t d0 = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) return false;
  size_t nd = i - d0;
  // "-0" is the writer's form of the float -0.0, never of an integer: such a cell keeps
  // its form, so a row read and written again comes out the same.
  if (pos < text.size() && text[pos] == '-' && nd > 0 &&
      text.substr(d0, nd).find_first_not_of('0') == std::string_view::npos)
    return false;
  if (nd < 19) return true;
  return num(text.substr(pos, i - pos)) != 0 ||
         text.substr(d0, i - d0).find_first_not_of('0') == std::string_view::npos;
}

// Copies one value from the reader to the writer in compact form.
void copyValue(json::Reader& r, json::Writer& w, std::string_view text) {
  switch (r.peek()) {
    case json::Kind::Null:
      r.skip();
      w.null();
      return;
    case json::Kind::Bool: {
      bool b = false;
      r.boolean(b);
      w.boolean(b);
      return;
    }
    case json::Kind::Number:
      if (intLiteral(text, r.pos())) {
        int64_t v = 0;
        r.i64(v);
        w.integer(v);
      } else {
        double d = 0;
        r.num(d);
        w.number(d);
      }
      return;
    case json::Kind::String: {
      std::string_view s;
      r.str(s);
      w.str(s);
      return;
    }
    case json::Kind::Array:
      r.array();
      w.beginArray();
      while (r.element()) copyValue(r, w, text);
      w.endArray();
      return;
    case json::Kind::Object: {
      r.object();
      w.beginObject();
      std::string_view k;
      while (r.member(k)) {
        w.key(k);
        copyValue(r, w, text);
      }
      w.endObject();
      return;
    }
    default:
      r.skip();
      return;
  }
}

// The compact JSON of the value text[p0, p1).
std::string canonical(std::string_view value) {
  json::Reader sub(value);
  json::Writer w;
  copyValue(sub, w, value);
  return w.take();
}

// Cell readers give 1 for a cell of the usual kind (read), 0 for another cell that was
// read, -1 for another cell left unread.
int textOrNone(json::Reader& r, std::string_view text, bool& has, std::string& out) {
  json::Kind k = r.peek();
  if (k == json::Kind::String) {
    std::string_view v;
    if (!r.str(v)) return 0;
    out.assign(v.data(), v.size());
    has = true;
    return 1;
  }
  int64_t v = 0;
  if (k == json::Kind::Number && intLiteral(text, r.pos())) {
    if (!r.i64(v) || v != -1) return 0;
    has = false;
    return 1;
  }
  return -1;
}

int intOf(json::Reader& r, std::string_view text, int64_t& out) {
  if (r.peek() != json::Kind::Number || !intLiteral(text, r.pos())) return -1;
  return r.i64(out) ? 1 : 0;
}

int kindOf(json::Reader& r, char& out) {
  if (r.peek() != json::Kind::String) return -1;
  std::string_view v;
  if (!r.str(v)) return 0;
  if (v.size() != 1) return 0;
  out = v[0];
  return 1;
}

// Reads one row (an array) of the usual shape into row; false, with the row consumed,
// when it has another shape.
bool evCells(json::Reader& r, std::string_view text, evRow& row, std::string& spell,
             std::string& extra) {
  r.array();
  bool normal = true;
  size_t idx = 0;
  int64_t* ints[12] = {&row.ms,     nullptr,   &row.src,  &row.dst, &row.sid, nullptr,
                       &row.amount, &row.over, &row.crit, nullptr,  &row.hp,  &row.maxhp};
  while (r.element()) {
    int got = -1;
    if (normal && idx < 12) {
      if (idx == 1)
        got = kindOf(r, row.kind);
      else if (idx == 5)
        got = textOrNone(r, text, row.hasSpell, spell);
      else if (idx == 9)
        got = textOrNone(r, text, row.hasExtra, extra);
      else
        got = intOf(r, text, *ints[idx]);
    }
    if (got != 1) normal = false;
    if (got == -1) r.skip();
    ++idx;
  }
  return normal && idx == 12;
}

// The event rows straight from the text, for the shape the program writes: compact rows
// of integers and plain ASCII texts. A row of another shape is read by a reader of its
// own and kept as its compact JSON. Gives false (nothing kept) when the array holds
// something this cannot follow; the caller then reads it the slow way.
struct fastText {
  std::string_view t;
  size_t p;
  void ws() {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\n' || t[p] == '\r' || t[p] == '\t')) ++p;
  }
  bool eat(char c) {
    if (p < t.size() && t[p] == c) {  // compact text: no white space to pass
      ++p;
      return true;
    }
    ws();
    if (p < t.size() && t[p] == c) {
      ++p;
      return true;
    }
    return false;
  }
  bool integer(int64_t& out) {
    if (t.size() - p > 20) {
      // Away from the end of the text, a number that starts at once (compact text): no
      // bounds to test. Anything else goes the general way below.
      const char* s = t.data() + p;
      const bool neg = *s == '-';
      const size_t d0 = neg ? 1 : 0;
      const char* digits = s + d0;
      size_t k = 0;
      uint64_t v = 0;
      // Two digits a turn, at most eighteen in all (the text holds them: see above).
      while (k < 18) {
        auto d = static_cast<unsigned>(static_cast<unsigned char>(digits[k])) - unsigned{'0'};
        if (d > 9) break;
        auto e = static_cast<unsigned>(static_cast<unsigned char>(digits[k + 1])) - unsigned{'0'};
        if (e > 9) {
          v = v * 10 + d;
          ++k;
          break;
        }
        v = v * 100 + d * 10 + e;
        k += 2;
      }
      const size_t q = d0 + k;
      if (q > d0) {
        if ((q - d0 > 1 && s[d0] == '0') || (neg && v == 0)) return false;
        char c = s[q];
        if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E') return false;
        out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
        p += q;
        return true;
      }
    }
    return integerAnywhere(out);
  }
  bool integerAnywhere(int64_t& out) {
    ws();
    const char* s = t.data();
    const size_t n = t.size();
    size_t q = p;
    bool neg = q < n && s[q] == '-';
    if (neg) ++q;
    const size_t d0 = q;
    uint64_t v = 0;
    if (n - d0 > 18) {
      // Away from the end of the text: only the digit test bounds the loop.
      const size_t lim = d0 + 18;
      for (;;) {
        auto d = static_cast<unsigned>(static_cast<unsigned char>(s[q])) - unsigned{'0'};
        if (d > 9 || q == lim) break;
        v = v * 10 + d;
        ++q;
      }
    } else {
      for (; q < n && q - d0 < 18; ++q) {
        auto d = static_cast<unsigned>(static_cast<unsigned char>(s[q])) - unsigned{'0'};
        if (d > 9) break;
        v = v * 10 + d;
      }
    }
    if (q == d0 || (q - d0 > 1 && t[d0] == '0') || (neg && v == 0)) return false;
    if (q < t.size() && ((t[q] >= '0' && t[q] <= '9') || t[q] == '.' || t[q] == 'e' || t[q] == 'E'))
      return false;
    out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    p = q;
    return true;
  }
  bool plain(std::string_view& out) {
    ws();
    if (p >= t.size() || t[p] != '"') return false;
    size_t q = p + 1;
    while (q < t.size()) {
      auto c = static_cast<unsigned char>(t[q]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20 || c >= 0x7f) return false;
      ++q;
    }
    if (q >= t.size()) return false;
    out = t.substr(p + 1, q - p - 1);
    p = q + 1;
    return true;
  }
  bool textOrNone(bool& has, std::string_view& out) {
    int64_t v = 0;
    size_t save = p;
    if (plain(out)) {
      has = true;
      return true;
    }
    p = save;
    if (integer(v) && v == -1) {
      has = false;
      return true;
    }
    p = save;
    return false;
  }
  // An aggregate row of the usual shape: [a, sid, "spell", hits, crits, miss, total, big].
  bool aggRow(agg& g, std::string_view& spell) {
    return eat('[') && integer(g.a) && eat(',') && integer(g.sid) && eat(',') && plain(spell) &&
           eat(',') && integer(g.hits) && eat(',') && integer(g.crits) && eat(',') &&
           integer(g.miss) && eat(',') && integer(g.total) && eat(',') && integer(g.big) &&
           eat(']');
  }
  bool row(evRow& r) {
    size_t save = p;
    std::string_view k;
    bool ok = eat('[') && integer(r.ms) && eat(',') && plain(k) && k.size() == 1 && eat(',') &&
              integer(r.src) && eat(',') && integer(r.dst) && eat(',') && integer(r.sid) &&
              eat(',') && textOrNone(r.hasSpell, r.spell) && eat(',') && integer(r.amount) &&
              eat(',') && integer(r.over) && eat(',') && integer(r.crit) && eat(',') &&
              textOrNone(r.hasExtra, r.extra) && eat(',') && integer(r.hp) && eat(',') &&
              integer(r.maxhp) && eat(']');
    if (ok) {
      r.kind = k[0];
      return true;
    }
    p = save;
    return false;
  }
};

// end: where the array ends; raw: whether a row of another shape was met.
bool fastEv(std::string_view text, size_t pos, evList& ev, size_t& end, bool& raw) {
  fastText f{text, pos};
  raw = false;
  if (!f.eat('[')) return false;
  if (f.eat(']')) {
    end = f.p;
    return true;
  }
  for (;;) {
    evRow row;
    if (f.row(row)) {
      ev.add(row);
    } else {
      f.ws();
      if (f.p >= text.size() || text[f.p] != '[') return false;
      json::Reader sub(text.substr(f.p));
      sub.skip();
      if (sub.failed()) return false;
      ev.addRaw(canonical(text.substr(f.p, sub.pos())));
      f.p += sub.pos();
      raw = true;
    }
    if (f.eat(',')) continue;
    if (f.eat(']')) {
      end = f.p;
      return true;
    }
    return false;
  }
}

void readEv(json::Reader& r, std::string_view text, evList& ev) {
  ev.clear();
  if (r.peek() == json::Kind::Array) {
    size_t end = 0;
    bool raw = false;
    // Rows go to a scratch list first, so that the fight's list is made once at its size.
    thread_local evList scratch = evList::scratch();
    scratch.reset();
    if (fastEv(text, r.pos(), scratch, end, raw)) {
      ev = scratch;
      ev.seal();
      // The reader goes on after the array: the rows read here are sound JSON (an array of
      // arrays), a row of another shape was only checked on its own and is checked again.
      if (raw)
        r.skip();
      else
        r.skipChecked(end, 2);
      return;
    }
    ev.clear();
  }
  if (!r.array()) return;
  std::string spell, extra;
  while (r.element()) {
    if (r.peek() != json::Kind::Array) {
      r.typeError("an array");
      continue;
    }
    size_t p0 = r.pos();
    evRow row;
    if (evCells(r, text, row, spell, extra)) {
      row.spell = spell;
      row.extra = extra;
      ev.add(row);
    } else {
      if (r.failed()) return;
      ev.addRaw(canonical(text.substr(p0, r.pos() - p0)));
    }
  }
  ev.seal();
}

void readAggs(json::Reader& r, std::string_view text, aggList& out) {
  out = aggList();
  if (!r.array()) return;
  while (r.element()) {
    if (r.peek() != json::Kind::Array) {
      r.typeError("an array");
      continue;
    }
    size_t p0 = r.pos();
    {
      // The usual shape straight from the text; the reader then goes on after the row.
      fastText f{text, p0};
      agg g;
      std::string_view spell;
      if (f.aggRow(g, spell)) {
        g.spell.assign(spell.data(), spell.size());
        out.add(g);
        r.skipChecked(f.p, 1);
        continue;
      }
    }
    r.array();
    agg g;
    int64_t* ints[8] = {&g.a, &g.sid, nullptr, &g.hits, &g.crits, &g.miss, &g.total, &g.big};
    bool normal = true;
    size_t idx = 0;
    while (r.element()) {
      int got = -1;
      if (normal && idx < 8) {
        if (idx == 2) {
          std::string_view v;
          if (r.peek() == json::Kind::String) {
            got = r.str(v) ? 1 : 0;
            g.spell.assign(v.data(), v.size());
          }
        } else {
          got = intOf(r, text, *ints[idx]);
        }
      }
      if (got != 1) normal = false;
      if (got == -1) r.skip();
      ++idx;
    }
    if (r.failed()) return;
    if (!normal || idx != 8) {
      g = agg{};
      g.raw = canonical(text.substr(p0, r.pos() - p0));
    }
    out.add(g);
  }
  out.seal();
}

void pooledStr(json::Reader& r, std::string_view& out) {
  std::string_view v;
  if (r.str(v)) out = pooled(v);
}

void readActors(json::Reader& r, std::vector<actor>& out, memoryBudget& budget) {
  out.clear();
  if (!r.array()) return;
  while (r.element()) {
    if (!budget.take(sizeof(actor))) {  // the caller refuses the store
      r.skip();
      continue;
    }
    actor a;
    std::string_view k;
    if (r.object()) {
      while (r.member(k)) {
        if (json::keyIs(k, "k"))
          pooledStr(r, a.K);
        else if (json::keyIs(k, "n"))
          pooledStr(r, a.Name);
        else if (json::keyIs(k, "npc"))
          r.i64(a.NPC);
        else
          r.skip();
      }
    }
    out.push_back(a);
  }
  out.shrink_to_fit();
}

// The members of a fight record, in the order of the cases below.
constexpr std::string_view kFightKeys[] = {
    "id",    "char", "start",  "end",    "zone",   "done", "taken", "heal_in", "heal_out",
    "kills", "died", "low_hp", "max_hp", "actors", "out",  "in",    "heals",   "ev"};

// Which member a key names: the spelling the program writes is found by plain comparison,
// any other goes through keyIs as the names stand in order.
size_t fightKey(std::string_view k) {
  constexpr size_t n = sizeof kFightKeys / sizeof kFightKeys[0];
  for (size_t i = 0; i < n; ++i)
    if (k == kFightKeys[i]) return i;
  for (size_t i = 0; i < n; ++i)
    if (json::keyIs(k, kFightKeys[i])) return i;
  return n;
}

void readFight(json::Reader& r, std::string_view text, Fight& f, memoryBudget& budget) {
  std::string_view k;
  if (!r.object()) return;
  while (r.member(k)) {
    switch (fightKey(k)) {
      case 0:
        r.str(f.ID);
        break;
      case 1:
        r.str(f.Char);
        break;
      case 2:
        r.num(f.Start);
        break;
      case 3:
        r.num(f.End);
        break;
      case 4:
        r.str(f.Zone);
        break;
      case 5:
        r.i64(f.Done);
        break;
      case 6:
        r.i64(f.Taken);
        break;
      case 7:
        r.i64(f.HealIn);
        break;
      case 8:
        r.i64(f.HealOut);
        break;
      case 9:
        r.i64(f.Kills);
        break;
      case 10:
        r.boolean(f.Died);
        break;
      case 11:
        r.i64(f.LowHP);
        break;
      case 12:
        r.i64(f.MaxHP);
        break;
      case 13:
        readActors(r, f.Actors, budget);
        break;
      case 14:
        readAggs(r, text, f.Out);
        break;
      case 15:
        readAggs(r, text, f.In);
        break;
      case 16:
        readAggs(r, text, f.Heals);
        break;
      case 17:
        readEv(r, text, f.Ev);
        break;
      default:
        r.skip();
        break;
    }
  }
}

}  // namespace

namespace {
plat::Status readStoreRecords(std::string_view text, combatStore& out);
}  // namespace

plat::Status readStore(std::string_view text, combatStore& out) {
  // Read into a record of its own and kept only when the whole text was JSON, which
  // spares a separate checking pass over a large store.
  try {
    return readStoreRecords(text, out);
  } catch (const std::bad_alloc&) {
    return plat::Err{"not enough memory to read the combat store"};
  }
}

namespace {

// A store whose records would take more memory than its size allows.
plat::Status outOfProportion() {
  return plat::Err{"the combat store holds more records than its size allows"};
}

size_t heapOf(const Fight& f) {
  // Its actors are counted as they are read.
  return heapOf(f.ID) + heapOf(f.Char) + heapOf(f.Zone) + f.Out.bytes() + f.In.bytes() +
         f.Heals.bytes() + f.Ev.bytes();
}

plat::Status readStoreRecords(std::string_view text, combatStore& out) {
  json::Reader r(text);
  combatStore s = out;
  memoryBudget budget(text.size());
  std::string_view k;
  if (!r.object()) return r.failed() ? r.status() : plat::Status{};
  while (r.member(k)) {
    if (json::keyIs(k, "format")) {
      r.i64(s.Format);
    } else if (json::keyIs(k, "made")) {
      r.i64(s.Made);
    } else if (json::keyIs(k, "chars")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          std::string v;
          if (r.str(v)) {
            // A map entry: its node and both texts.
            if (!budget.take(96 + key.size() + v.size())) return outOfProportion();
            s.Chars[key] = std::move(v);
          }
        }
      }
    } else if (json::keyIs(k, "fights")) {
      if (r.peek() == json::Kind::Null) {
        r.skip();
      } else if (r.array()) {
        s.everFights = true;
        s.Fights.clear();
        while (r.element()) {
          if (r.peek() != json::Kind::Object) {
            r.typeError("an object");
            continue;
          }
          if (s.Fights.size() == s.Fights.capacity()) {
            // While the list grows, the old room (already counted) and the new are both held.
            const size_t cap = s.Fights.capacity(), next = cap < 8 ? 8 : cap * 2;
            if (!budget.take(next * sizeof(Fight))) return outOfProportion();
            s.Fights.reserve(next);
            budget.left += cap * sizeof(Fight);
          }
          s.Fights.emplace_back();
          readFight(r, text, s.Fights.back(), budget);
          if (!budget.take(heapOf(s.Fights.back())) || budget.over) return outOfProportion();
          // A fight that starts at a time no log can give (see saneStamp) is passed over:
          // it would be kept for ever, or its id would not follow from its start.
          if (!saneStamp(s.Fights.back().Start)) s.Fights.pop_back();
        }
      }
    } else {
      r.skip();
    }
  }
  if (r.failed()) return r.status();
  if (r.peek() != json::Kind::None || r.failed())
    return plat::Err{"invalid JSON: text after the value"};
  out = std::move(s);
  return r.status();
}

}  // namespace

plat::Status readState(std::string_view text, combatState& s) {
  json::Reader r(text);
  if (auto v = r.validate(); !v) return v;
  std::string_view k;
  if (!r.object()) return r.status();
  while (r.member(k)) {
    if (json::keyIs(k, "files")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          int64_t v = 0;
          if (r.i64(v)) s.Files[pathOfKey(key)] = v;
        }
      }
    } else if (json::keyIs(k, "zones")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          std::string v;
          if (r.str(v)) s.Zones[pathOfKey(key)] = std::move(v);
        }
      }
    } else if (json::keyIs(k, "ids")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          std::string_view v;
          logId id;
          // One of another form is passed over: the offset is then trusted.
          if (r.peek() != json::Kind::String)
            r.skip();
          else if (r.str(v) && idOfText(v, id))
            s.Ids[pathOfKey(key)] = id;
        }
      }
    } else if (json::keyIs(k, "examined")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          int64_t v = 0;
          if (r.i64(v) && v > 0) s.Examined[pathOfKey(key)] = v;
        }
      }
    } else if (json::keyIs(k, "last_hash")) {
      r.str(s.LastHash);
    } else if (json::keyIs(k, "last_sent")) {
      r.i64(s.LastSent);
    } else if (json::keyIs(k, "sent_fights")) {
      r.i64(s.SentFights);
    } else if (json::keyIs(k, "hold")) {
      r.i64(s.Hold);
    } else {
      r.skip();
    }
  }
  return r.status();
}

storeLoad loadStore(const std::string& dir, combatStore& out) {
  const std::string path = combatPath(dir);
  storeLoad got;
  plat::fs::Refusal why;
  auto text = plat::fs::readKept(path, kMaxStoreBytes, &why);
  if (text) {
    combatStore s;
    plat::Status read = readStore(*text, s);
    if (read) {
      out = std::move(s);
      got.kind = storeFile::read;
      return got;
    }
    got.why = read.error();
  } else if (why.missing) {
    return got;
  } else if (!why) {
    // There, but the read failed: it may read well next time, so it is neither kept
    // aside nor taken as empty.
    got.kind = storeFile::unreadable;
    got.why = text.error();
    return got;
  } else {
    got.why = text.error();
  }
  got.kind = storeFile::damaged;
  // One of another user was set aside, and logged, by readKept.
  got.keptAside = why.foreign;
  if (why.foreign) return got;
  auto kept = plat::fs::keepAside(path, "damaged");
  got.keptAside = kept.ok();
  if (kept)
    plat::logLine(
        "combat.json cannot be read as the fight store (%s): kept as %s; the combat "
        "logs are read again from their start",
        plat::visible(got.why).c_str(), plat::visible(plat::fs::baseName(*kept)).c_str());
  else
    plat::logLine(
        "combat.json cannot be read as the fight store (%s) and could not be kept "
        "aside: %s",
        plat::visible(got.why).c_str(), plat::visible(kept.error()).c_str());
  return got;
}

// ---- pruning ----

void prune(combatStore& s, int64_t now) {
  const double yearAgo = static_cast<double>(now - 31536000);
  const double monthAgo = static_cast<double>(now - 2592000);
  std::vector<Fight> kept;
  kept.reserve(s.Fights.size());
  for (Fight& f : s.Fights) {
    if (s.Chars.find(f.Char) == s.Chars.end() || f.Start < yearAgo) continue;
    if (f.Start < monthAgo) f.Ev.clear();
    kept.push_back(std::move(f));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Fight& a, const Fight& b) { return a.Start < b.Start; });
  s.Fights = std::move(kept);
}

// ---- zones ----

namespace {

struct zc {
  double t;
  std::string zone;
};

// What the process knows of one log's zone changes: those of its complete lines up to
// `done`, for the size and modification time it had then.
struct zoneMemory {
  int64_t size = -1;
  plat::fs::fileTime mtime;
  int64_t done = 0;
  std::vector<zc> changes;
};

std::map<std::string, zoneMemory>& zoneMemories() {
  static std::map<std::string, zoneMemory> m;
  return m;
}
int64_t gZoneBytes = 0;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kZoneMark = "  ZONE_CHANGE,";

void zoneLine(std::string_view line, std::vector<zc>& out, splitBuf& buf) {
  if (line.substr(0, 3) == kBom) line.remove_prefix(3);
  decoded d = decode(line, buf);
  if (!d.ok || d.ev.kind != kind::zone || d.ev.extra.empty() || d.ev.extra == "UNKNOWN AREA")
    return;
  out.push_back({d.ev.t, std::string(d.ev.extra)});
}

// The next line holding the zone mark at or after pos, found through its rare "Z".
size_t findZoneMark(std::string_view block, size_t pos) {
  const char* b = block.data();
  while (pos < block.size()) {
    const void* z = std::memchr(b + pos, 'Z', block.size() - pos);
    if (!z) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(z) - b);
    if (at >= 2 && block.substr(at - 2, kZoneMark.size()) == kZoneMark) return at - 2;
    pos = at + 1;
  }
  return std::string_view::npos;
}

void zonesOf(std::string_view block, std::vector<zc>& out, splitBuf& fields) {
  size_t pos = 0;
  while ((pos = findZoneMark(block, pos)) != std::string_view::npos) {
    size_t ls = block.rfind('\n', pos);
    ls = ls == std::string_view::npos ? 0 : ls + 1;
    size_t le = block.find('\n', pos);
    le = le == std::string_view::npos ? block.size() : le + 1;
    zoneLine(block.substr(ls, le - ls), out, fields);
    pos = le;
  }
}

// Scans the log from `from` for lines holding the zone mark. Complete lines go to
// `complete` and move `done` past them; a last line without a line feed goes to `partial`.
// A line longer than the buffer is passed over: a zone change is never that long.
void scanZones(plat::fs::InFile& in, int64_t from, int64_t& done, std::vector<zc>& complete,
               std::vector<zc>& partial, char* buf) {
  size_t end = 0;
  int64_t base = from;  // file offset of buf[0]
  bool skipping = false;
  splitBuf fields;
  done = from;
  for (;;) {
    auto got = in.read(buf + end, kLogBuffer - end);
    size_t n = got ? *got : 0;
    gZoneBytes += static_cast<int64_t>(n);
    end += n;
    bool eof = n == 0;
    if (skipping) {
      const void* nl = std::memchr(buf, '\n', end);
      if (!nl) {
        if (eof) return;
        base += static_cast<int64_t>(end);
        end = 0;
        continue;
      }
      size_t k = static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1;
      std::memmove(buf, buf + k, end - k);
      base += static_cast<int64_t>(k);
      end -= k;
      done = base;
      skipping = false;
    }
    size_t lastNl = 0;
    for (size_t i = end; i > 0; --i)
      if (buf[i - 1] == '\n') {
        lastNl = i;
        break;
      }
    zonesOf(std::string_view(buf, lastNl), complete, fields);
    done = base + static_cast<int64_t>(lastNl);
    if (eof) {
      zonesOf(std::string_view(buf + lastNl, end - lastNl), partial, fields);
      return;
    }
    std::memmove(buf, buf + lastNl, end - lastNl);
    base += static_cast<int64_t>(lastNl);
    end -= lastNl;
    if (end == kLogBuffer) {
      skipping = true;
      base += static_cast<int64_t>(end);
      end = 0;
    }
  }
}

}  // namespace

int64_t fixZonesBytesRead() { return gZoneBytes; }
void forgetZoneMemory() { zoneMemories().clear(); }

int64_t fixZones(combatStore& s, const std::vector<std::string>& logs) {
  bool any = false;
  for (const Fight& f : s.Fights)
    if (f.Zone.empty()) any = true;
  if (!any) return 0;
  std::vector<zc> all;
  std::unique_ptr<char[]> buf;  // kLogBuffer bytes, one for every log
  for (const std::string& path : logs) {
    auto in = plat::fs::openRead(path);
    if (!in) continue;
    auto info = (*in)->info();
    if (!info) continue;
    zoneMemory& m = zoneMemories()[path];
    std::vector<zc> partial;
    bool same = m.size == info->size && m.mtime == info->mtime;
    if (!same || m.done < info->size) {
      // Grown: read on from the last complete line. Shorter, or rewritten at the same
      // size: read again from the start.
      int64_t from = m.done;
      if (m.size < 0 || info->size < m.done || (m.size == info->size && !same)) {
        m.changes.clear();
        from = 0;
      }
      if (from > 0 && !(*in)->seek(from)) {
        m.changes.clear();
        from = 0;
        (void)(*in)->seek(0);
      }
      int64_t done = from;
      if (!buf) buf.reset(new char[kLogBuffer]);
      scanZones(**in, from, done, m.changes, partial, buf.get());
      m.done = done;
      m.size = info->size;
      m.mtime = info->mtime;
    }
    all.insert(all.end(), m.changes.begin(), m.changes.end());
    all.insert(all.end(), partial.begin(), partial.end());
  }
  std::stable_sort(all.begin(), all.end(), [](const zc& a, const zc& b) { return a.t < b.t; });
  int64_t given = 0;
  for (Fight& f : s.Fights) {
    if (!f.Zone.empty()) continue;
    auto it = std::upper_bound(all.begin(), all.end(), f.Start,
                               [](double t, const zc& z) { return t < z.t; });
    if (it == all.begin()) continue;
    const zc& z = *(it - 1);
    if (f.Start - z.t < 86400) {
      f.Zone = z.zone;
      ++given;
    }
  }
  return given;
}

// ---- the catch-up ----

namespace {

// Hash and equality of fights by id, the fights named by their place in a list; a bare id
// is looked up among them as it stands.
struct idAtPlace {
  using is_transparent = void;
  const std::vector<Fight>* fights;
  std::string_view id(size_t i) const { return (*fights)[i].ID; }
  static std::string_view id(std::string_view s) { return s; }
  template <typename K>
  size_t operator()(const K& k) const {
    return std::hash<std::string_view>{}(id(k));
  }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return id(a) == id(b);
  }
};

}  // namespace

namespace {

// The logs the catch-up will read and the bytes they gained, for the progress report.
logProgress toRead(const std::vector<std::string>& logs, const combatState& rs, int64_t now) {
  logProgress p;
  for (const std::string& path : logs) {
    auto info = plat::fs::stat(path);
    if (!info) continue;
    auto have = rs.Files.find(path);
    if (have == rs.Files.end() && info->mtime.sec < now - 2592000) continue;
    if (have != rs.Files.end() && have->second == info->size) continue;
    int64_t from = have == rs.Files.end() || have->second > info->size ? 0 : have->second;
    p.bytesTotal += info->size - from;
    ++p.logsTotal;
  }
  return p;
}

// readLogFrom, telling progress how far it got: the bytes of this log read so far added to
// those of the logs before it (capped: a log may grow while it is read), then one log more.
logRead readCounted(const std::string& path, int64_t from, const std::string& zone,
                    const charMap& chars, int64_t now, int64_t size, const progressFn& progress,
                    logProgress& shown, const logMark& mark, lineReader& lr) {
  if (!progress) return readLogFrom(path, from, zone, chars, now, mark, lr);
  const int64_t before = shown.bytesDone, start = from >= 0 && from <= size ? from : 0;
  auto upTo = [&](int64_t offset) {
    shown.bytesDone = std::min(shown.bytesTotal, before + std::max<int64_t>(0, offset - start));
  };
  logRead r = readLogFrom(path, from, zone, chars, now, mark, lr, [&](int64_t offset) {
    upTo(offset);
    progress(shown);
  });
  upTo(size);
  shown.logsDone = std::min(shown.logsTotal, shown.logsDone + 1);
  progress(shown);
  return r;
}

}  // namespace

catchUp updateCombat(const std::string& dir, const std::string& savedPath, charMap allowed,
                     int64_t now, const progressFn& progress) {
  catchUp c;
  combatStore& st = c.store;
  combatState& rs = c.state;
  const storeLoad loaded = loadStore(dir, st);
  // A file that is there but could not be read (a failing disk, a file another program
  // holds) is not taken as empty: nothing of this catch-up may be saved over it.
  if (loaded.kind == storeFile::unreadable) c.readFailed = plat::Err{loaded.why};
  plat::fs::Refusal why;
  if (auto text = plat::fs::readKept(combatStatePath(dir), kMaxStateBytes, &why); text)
    (void)readState(*text, rs);
  else if (!why.missing && !why)
    c.readFailed = text.err();
  if (loaded.kind == storeFile::damaged) {
    // The offsets lie past fights the store no longer holds: every log is read again from
    // its start (ids already held are not doubled), and the site keeps the fights it holds
    // until an upload has as many.
    c.damagedStore = true;
    c.mustNotWrite = !loaded.keptAside;
    rs.Files.clear();
    rs.Hold = std::max(rs.Hold, rs.SentFights);
  }
  st.Format = 1;
  st.Chars = std::move(allowed);

  std::vector<std::string> logs;
  std::string ldir = logsDir(savedPath);
  if (auto names = plat::fs::list(ldir); names) {
    for (const std::string& n : *names) {
      if (n.size() >= 16 && n.compare(0, 12, "WoWCombatLog") == 0 &&
          n.compare(n.size() - 4, 4, ".txt") == 0)
        logs.push_back(plat::fs::join(ldir, n));
    }
  }
  std::sort(logs.begin(), logs.end());

  // The fights already held, kept as their places in st.Fights and looked up by id: views
  // of the ids would not last, as the fights (short ids within them) move when the list
  // grows, and a fight moved into the list leaves an empty string behind.
  const idAtPlace by{&st.Fights};
  std::unordered_set<size_t, idAtPlace, idAtPlace> known(st.Fights.size() * 2, by, by);
  for (size_t i = 0; i < st.Fights.size(); ++i) known.insert(i);

  logProgress shown;
  if (progress) {
    shown = toRead(logs, rs, now);
    progress(shown);
  }
  // A clock well past every file the program reads (a clock set a year ahead) must not
  // age what is stored: then nothing is pruned and no log is passed over as old.
  std::vector<std::pair<const std::string*, plat::fs::Info>> found;
  found.reserve(logs.size());
  int64_t newest = 0;
  if (auto saved = plat::fs::stat(savedPath); saved) newest = saved->mtime.sec;
  for (const std::string& path : logs) {
    auto info = plat::fs::stat(path);
    if (!info) continue;
    newest = std::max(newest, info->mtime.sec);
    found.emplace_back(&path, *info);
  }
  const bool clockAhead = newest > 0 && now - newest > 86400;
  if (clockAhead)
    plat::logLine(
        "the clock is %lld days past the newest game file: no fight pruned and no log passed "
        "over as old this time",
        static_cast<long long>((now - newest) / 86400));

  lineReader lr;  // one buffer for every log
  for (const auto& [at, info] : found) {
    const std::string& path = *at;
    auto have = rs.Files.find(path);
    if (have == rs.Files.end() && !clockAhead && info.mtime.sec < now - 2592000) {
      rs.Files[path] = info.size;
      continue;
    }
    auto id = rs.Ids.find(path);
    auto ex = rs.Examined.find(path);
    const int64_t seen = ex == rs.Examined.end() ? 0 : ex->second;
    // Unchanged: the same size (or the same end of a long line), and the file as read
    // before, when that is known.
    if (have != rs.Files.end() && (have->second == info.size || seen == info.size) &&
        have->second >= 0 && id != rs.Ids.end() && id->second.mod == plat::fs::nsOf(info.mtime))
      continue;
    int64_t from = have == rs.Files.end() ? 0 : have->second;
    auto z = rs.Zones.find(path);
    std::string zone = z == rs.Zones.end() ? std::string() : z->second;
    logMark mark;
    mark.id = id == rs.Ids.end() ? nullptr : &id->second;
    mark.examined = seen;
    logRead r = readCounted(path, from, zone, st.Chars, now, info.size, progress, shown, mark, lr);
    if (!r.error.ok()) {
      plat::logLine("combat log %s not read: %s", plat::visible(plat::fs::baseName(path)).c_str(),
                    plat::visible(r.error.error()).c_str());
      continue;
    }
    if (r.cut > 0)
      plat::logLine("combat log %s: %lld names longer than %llu bytes cut",
                    plat::visible(plat::fs::baseName(path)).c_str(), static_cast<long long>(r.cut),
                    static_cast<unsigned long long>(kMaxLogText));
    rs.Files[path] = r.offset;
    rs.Zones[path] = r.zone;
    rs.Ids[path] = std::move(r.id);
    if (r.examined > r.offset)
      rs.Examined[path] = r.examined;
    else
      rs.Examined.erase(path);
    c.unreadable += r.unreadable;
    for (Fight& f : r.fights) {
      if (known.find(std::string_view(f.ID)) != known.end()) continue;
      st.Fights.push_back(std::move(f));
      known.insert(st.Fights.size() - 1);
      st.everFights = true;
    }
  }
  for (auto it = rs.Files.begin(); it != rs.Files.end();) {
    // Only a log that is gone is forgotten; one whose look-up failed keeps its place.
    bool gone = false;
    if (!plat::fs::stat(it->first, &gone) && gone) {
      rs.Zones.erase(it->first);
      rs.Ids.erase(it->first);
      rs.Examined.erase(it->first);
      it = rs.Files.erase(it);
    } else {
      ++it;
    }
  }
  for (auto* m : {&rs.Ids}) {
    for (auto it = m->begin(); it != m->end();)
      it = rs.Files.count(it->first) ? std::next(it) : m->erase(it);
  }
  for (auto it = rs.Examined.begin(); it != rs.Examined.end();)
    it = rs.Files.count(it->first) ? std::next(it) : rs.Examined.erase(it);
  fixZones(st, logs);
  if (clockAhead)
    prune(st, std::numeric_limits<int64_t>::min() / 2);  // the characters only
  else
    prune(st, now);
  return c;
}

}  // namespace cm

#include "combat/store.h"

#include <new>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/logline.h"
#include "platform/text.h"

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

// A text cell, or -1 for none, straight from the text; false (f left as it was) for a
// cell of another kind.
bool textOrNone(json::RowReader& f, bool& has, std::string_view& out) {
  int64_t v = 0;
  const size_t save = f.pos();
  if (f.plain(out)) {
    has = true;
    return true;
  }
  f.setPos(save);
  if (f.integer(v) && v == -1) {
    has = false;
    return true;
  }
  f.setPos(save);
  return false;
}

// An aggregate row of the usual shape: [a, sid, "spell", hits, crits, miss, total, big].
bool aggRow(json::RowReader& f, agg& g, std::string_view& spell) {
  return f.eat('[') && f.integer(g.a) && f.eat(',') && f.integer(g.sid) && f.eat(',') &&
         f.plain(spell) && f.eat(',') && f.integer(g.hits) && f.eat(',') && f.integer(g.crits) &&
         f.eat(',') && f.integer(g.miss) && f.eat(',') && f.integer(g.total) && f.eat(',') &&
         f.integer(g.big) && f.eat(']');
}

// An event row of the usual shape (see evCells).
bool evRowOf(json::RowReader& f, evRow& r) {
  std::string_view k;
  bool ok = f.eat('[') && f.integer(r.ms) && f.eat(',') && f.plain(k) && k.size() == 1 &&
            f.eat(',') && f.integer(r.src) && f.eat(',') && f.integer(r.dst) && f.eat(',') &&
            f.integer(r.sid) && f.eat(',') && textOrNone(f, r.hasSpell, r.spell) && f.eat(',') &&
            f.integer(r.amount) && f.eat(',') && f.integer(r.over) && f.eat(',') &&
            f.integer(r.crit) && f.eat(',') && textOrNone(f, r.hasExtra, r.extra) && f.eat(',') &&
            f.integer(r.hp) && f.eat(',') && f.integer(r.maxhp) && f.eat(']');
  if (!ok) return false;
  r.kind = k[0];
  return true;
}

// The event rows straight from the text, for the shape the program writes: compact rows
// of integers and plain ASCII texts. A row of another shape is read by a reader of its
// own and kept as its compact JSON. Gives false (nothing kept) when the array holds
// something this cannot follow; the caller then reads it the slow way.
// end: where the array ends; raw: whether a row of another shape was met.
bool fastEv(std::string_view text, size_t pos, evList& ev, size_t& end, bool& raw) {
  raw = false;
  return json::readRows(
      text, pos, end,
      [&](json::RowReader& f) {
        evRow row;
        if (!evRowOf(f, row)) return false;
        ev.add(row);
        return true;
      },
      [&](std::string_view other) {
        ev.addRaw(canonical(other));
        raw = true;
      });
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
      json::RowReader f(text, p0);
      agg g;
      std::string_view spell;
      if (aggRow(f, g, spell)) {
        g.spell.assign(spell.data(), spell.size());
        out.add(g);
        r.skipChecked(f.pos(), 1);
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

}  // namespace cm

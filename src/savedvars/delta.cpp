#include "savedvars/delta.h"

#include <array>
#include <charconv>
#include <unordered_map>

#include "platform/json.h"
#include "platform/saturate.h"

namespace cm {

cell cell::integer(int64_t v) {
  cell c;
  c.t = type::integer;
  c.i = v;
  return c;
}
cell cell::text(std::string_view v) {
  cell c;
  c.t = type::text;
  c.s = v;
  return c;
}
cell cell::number(double v) {
  cell c;
  c.t = type::number;
  c.d = v;
  return c;
}
cell cell::null() { return cell{}; }
cell cell::flag(bool v) {
  cell c;
  c.t = type::flag;
  c.b = v;
  return c;
}

namespace {

// Splits key at sep into at most n parts, the last keeping any further separators;
// missing parts are empty.
std::vector<std::string_view> split(std::string_view key, char sep, size_t n) {
  // With '|' and 3 parts, "12|a|b|c" gives "12", "a" and "b|c", while "12" gives "12" and two
  // empty parts. The parts are views into key and must not outlive it.
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < n) {
    size_t at = key.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(key.substr(0, at));
    key.remove_prefix(at + 1);
  }
  parts.push_back(key);
  parts.resize(n);
  return parts;
}

// Never fails: text without leading digits, or a number too large, gives 0, and anything after the
// digits is ignored, so "12x" gives 12.
int64_t toInt(std::string_view s) {
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}
double toNum(std::string_view s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

enum class col { integer, text, number, numberOrNull, flag };

// How each list makes its columns from a key.
struct rowShape {
  char sep;
  // One entry for each part of the key. Only the last part can contain the separator, so free text
  // belongs there.
  std::vector<col> cols;
};

const rowShape kKills{'|', {col::integer}};
const rowShape kDrops{':', {col::integer, col::integer}};
const rowShape kZones{'|', {col::integer, col::text}};
const rowShape kTames{'|', {col::integer, col::text, col::text}};
const rowShape kSpots{'|', {col::integer, col::text, col::number, col::number}};
const rowShape kVendors{'|',
                        {col::integer, col::text, col::text, col::numberOrNull, col::numberOrNull,
                         col::integer, col::integer, col::flag}};
const rowShape kNodes{'|', {col::text, col::text, col::text}};
const rowShape kNodeSpots{'|', {col::text, col::text, col::text, col::integer, col::integer}};

row makeRow(const rowShape& shape, std::string_view key, int64_t delta) {
  // The split gives exactly as many parts as there are columns, so both can share an index. For a
  // drops key "15:300" that grew by 2, the row is 15, 300, 2.
  auto parts = split(key, shape.sep, shape.cols.size());
  row r;
  r.reserve(parts.size() + 1);
  for (size_t i = 0; i < parts.size(); ++i) {
    switch (shape.cols[i]) {
      case col::integer:
        r.push_back(cell::integer(toInt(parts[i])));
        break;
      case col::text:
        r.push_back(cell::text(parts[i]));
        break;
      case col::number:
        r.push_back(cell::number(toNum(parts[i])));
        break;
      case col::numberOrNull:
        // An empty or missing part becomes null, which keeps it apart from a real 0.
        r.push_back(parts[i].empty() ? cell::null() : cell::number(toNum(parts[i])));
        break;
      case col::flag:
        r.push_back(cell::flag(parts[i] == "1"));
        break;
    }
  }
  r.push_back(cell::integer(delta));
  return r;
}

int64_t countOf(const countMap& m, std::string_view key) {
  const int64_t* c = m.find(key);
  return c ? *c : 0;
}

// Calls f(key, delta) for each key of now that grew, in ascending byte order.
template <class F>
void grown(const countMap& now, const countMap& old, F f) {
  for (std::string_view k : sortedKeys(now)) {
    int64_t d = plat::subSat(countOf(now, k), countOf(old, k));
    if (d > 0) f(k, d);
  }
}

constexpr size_t kNodeSpotList = listIndex(dropList::NodeSpots);

// Each list's row shape, in list order.
#define CM_DROP_LIST_SHAPE(member, name, always) &k##member,
const rowShape* const kShapes[kDropLists] = {CM_DROP_LISTS(CM_DROP_LIST_SHAPE)};
#undef CM_DROP_LIST_SHAPE

// The row lists of b in list order.
std::array<std::vector<row>*, kDropLists> listsOf(dropBody& b) {
#define CM_DROP_LIST_ROWS(member, name, always) &b.member,
  return {CM_DROP_LISTS(CM_DROP_LIST_ROWS)};
#undef CM_DROP_LIST_ROWS
}
std::array<const std::vector<row>*, kDropLists> listsOf(const dropBody& b) {
#define CM_DROP_LIST_ROWS(member, name, always) &b.member,
  return {CM_DROP_LISTS(CM_DROP_LIST_ROWS)};
#undef CM_DROP_LIST_ROWS
}

// Walks the delta list by list, in list order: begin(i) and end(i) around the rows
// of list i, row(i, shape, key, delta) for each row. Rows past kMaxRows are never made: a
// first share of a large file grows every key.
template <class Begin, class Row, class End>
void walkDelta(const dropTotals& now, const dropTotals& shared, Begin begin, Row row, End end) {
  const auto nowMaps = mapsOf(now), sharedMaps = mapsOf(shared);
  // The growth of each node bounds the growth of its cells in the same body.
  std::unordered_map<std::string, int64_t> budget, used;
  for (size_t i = 0; i < kDropLists; ++i) {
    size_t made = 0;
    auto add = [&](std::string_view k, int64_t d) {
      if (made < kMaxRows) {
        ++made;
        row(i, *kShapes[i], k, d);
      }
    };
    begin(i);
    if (i == kNodeSpotList) {
      grown(now.NodeSpots, shared.NodeSpots, [&](std::string_view k, int64_t d) {
        auto p = split(k, '|', 4);
        std::string node = std::string(p[0]) + "|" + std::string(p[1]) + "|" + std::string(p[2]);
        auto it = budget.find(node);
        int64_t have = it == budget.end() ? 0 : it->second;
        int64_t& u = used[node];
        if (have >= plat::addSat(u, d)) {
          u = plat::addSat(u, d);
          add(k, d);
        }
      });
    } else {
      grown(*nowMaps[i], *sharedMaps[i], [&](std::string_view k, int64_t d) {
        add(k, d);
        if (i == listIndex(dropList::Nodes)) {
          auto p = split(k, '|', 3);
          budget[std::string(p[0]) + "|" + std::string(p[1]) + "|" + std::string(p[2])] = d;
        }
      });
    }
    end(i);
  }
}

void writeRow(plat::json::Writer& w, const row& r) {
  w.beginArray();
  for (const cell& c : r) {
    switch (c.t) {
      case cell::type::integer:
        w.integer(c.i);
        break;
      case cell::type::text:
        w.str(c.s);
        break;
      case cell::type::number:
        w.number(c.d);
        break;
      case cell::type::null:
        w.null();
        break;
      case cell::type::flag:
        w.boolean(c.b);
        break;
    }
  }
  w.endArray();
}

void writeRows(plat::json::Writer& w, std::string_view name, const std::vector<row>& list,
               bool always) {
  if (list.empty() && !always) return;
  w.key(name);
  w.beginArray();
  for (const row& r : list) writeRow(w, r);
  w.endArray();
}

void writeMap(plat::json::Writer& w, std::string_view name, const countMap& m, bool always) {
  if (m.empty() && !always) return;
  w.key(name);
  w.beginObject();
  for (std::string_view k : sortedKeys(m)) {
    w.key(k);
    w.integer(countOf(m, k));
  }
  w.endObject();
}

}  // namespace

bool dropBody::empty() const {
  const auto lists = listsOf(*this);
  for (size_t i = 0; i < kDropLists; ++i)
    if (i != kNodeSpotList && !lists[i]->empty()) return false;
  return true;
}

std::string dropBody::json() const {
  plat::json::Writer w;
  w.beginObject();
  w.key("format");
  w.integer(Format);
  const auto lists = listsOf(*this);
  for (size_t i = 0; i < kDropLists; ++i)
    writeRows(w, kDropListNames[i].name, *lists[i], kDropListNames[i].always);
  w.endObject();
  return w.take();
}

dropBody dropDelta(const dropTotals& now, const dropTotals& shared) {
  dropBody b;
  const auto lists = listsOf(b);
  walkDelta(
      now, shared, [](size_t) {},
      [&](size_t i, const rowShape& shape, std::string_view k, int64_t d) {
        lists[i]->push_back(makeRow(shape, k, d));
      },
      [](size_t) {});
  return b;
}

deltaJson dropDeltaJson(const dropTotals& now, const dropTotals& shared) {
  deltaJson out;
  plat::json::Writer w;
  w.beginObject();
  w.key("format");
  w.integer(dropBody{}.Format);
  row r;
  walkDelta(
      now, shared, [](size_t) {},
      [&](size_t i, const rowShape& shape, std::string_view k, int64_t d) {
        if (out.rows[i]++ == 0) {
          w.key(kDropListNames[i].name);
          w.beginArray();
        }
        r = makeRow(shape, k, d);
        writeRow(w, r);
      },
      [&](size_t i) {
        if (out.rows[i] > 0) {
          w.endArray();
        } else if (kDropListNames[i].always) {
          w.key(kDropListNames[i].name);
          w.beginArray();
          w.endArray();
        }
      });
  w.endObject();
  out.json = w.take();
  return out;
}

bool deltaJson::empty() const {
  for (size_t i = 0; i < kNodeSpotList; ++i)
    if (rows[i]) return false;
  return true;
}

std::string dropTotalsJson(const dropTotals& t) {
  // Sized up front, from the keys: growing the text as it is written would copy it and
  // hold both copies for a moment. Each member takes its key, two quotes, a colon, a comma
  // and at most 20 digits; keys with characters to escape may still make it grow.
  size_t room = 256;
  const auto maps = mapsOf(t);
  for (const countMap* m : maps)
    for (const auto& e : *m) room += e.first.size() + 24;
  plat::json::Writer w;
  w.reserve(room);
  w.beginObject();
  for (size_t i = 0; i < kDropLists; ++i)
    writeMap(w, kDropListNames[i].name, *maps[i], kDropListNames[i].always);
  w.endObject();
  return w.take();
}

plat::Status readDropTotals(std::string_view json, dropTotals& t) {
  plat::json::Reader r(json);
  if (auto v = r.validate(); !v) return v;
  const auto maps = mapsOf(t);
  std::string key, inner;
  if (r.object()) {
    while (r.member(key)) {
      countMap* m = nullptr;
      for (size_t i = 0; i < kDropLists; ++i)
        if (plat::json::keyIs(key, kDropListNames[i].name)) m = maps[i];
      if (!m) {
        r.skip();
        continue;
      }
      if (r.peek() == plat::json::Kind::Null) {
        r.skip();
        continue;
      }
      if (!r.object()) continue;
      while (r.member(inner)) {
        int64_t v = 0;
        if (r.peek() == plat::json::Kind::Null) {
          r.skip();
          continue;
        }
        // A count no tally reaches (below 0 or above kMaxCount) is passed over: the key
        // then counts as never shared.
        if (r.i64(v) && v >= 0 && v <= kMaxCount) (*m)[inner] = v;
      }
    }
  }
  if (std::string e = r.error(); !e.empty()) return plat::Err{e};
  return {};
}

}  // namespace cm

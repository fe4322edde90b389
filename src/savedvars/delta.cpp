#include "savedvars/delta.h"

#include <charconv>
#include <unordered_map>

#include "platform/json.h"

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
    int64_t d = countOf(now, k) - countOf(old, k);
    if (d > 0) f(k, d);
  }
}

void rows(std::vector<row>& out, const rowShape& shape, const countMap& now, const countMap& old) {
  grown(now, old, [&](std::string_view k, int64_t d) { out.push_back(makeRow(shape, k, d)); });
}

void writeRows(plat::json::Writer& w, std::string_view name, const std::vector<row>& list,
               bool always) {
  if (list.empty() && !always) return;
  w.key(name);
  w.beginArray();
  for (const row& r : list) {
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
  return Kills.empty() && Drops.empty() && Zones.empty() && Tames.empty() && Spots.empty() &&
         Vendors.empty() && Nodes.empty();
}

std::string dropBody::json() const {
  plat::json::Writer w;
  w.beginObject();
  w.key("format");
  w.integer(Format);
  writeRows(w, "kills", Kills, true);
  writeRows(w, "drops", Drops, true);
  writeRows(w, "zones", Zones, true);
  writeRows(w, "tames", Tames, false);
  writeRows(w, "spots", Spots, false);
  writeRows(w, "vendors", Vendors, false);
  writeRows(w, "nodes", Nodes, false);
  writeRows(w, "nodespots", NodeSpots, false);
  w.endObject();
  return w.take();
}

dropBody dropDelta(const dropTotals& now, const dropTotals& shared) {
  dropBody b;
  rows(b.Kills, kKills, now.Kills, shared.Kills);
  rows(b.Drops, kDrops, now.Drops, shared.Drops);
  rows(b.Zones, kZones, now.Zones, shared.Zones);
  rows(b.Tames, kTames, now.Tames, shared.Tames);
  rows(b.Spots, kSpots, now.Spots, shared.Spots);
  rows(b.Vendors, kVendors, now.Vendors, shared.Vendors);

  // The growth of each node bounds the growth of its cells in the same body.
  std::unordered_map<std::string, int64_t> budget, used;
  grown(now.Nodes, shared.Nodes, [&](std::string_view k, int64_t d) {
    b.Nodes.push_back(makeRow(kNodes, k, d));
    auto p = split(k, '|', 3);
    budget[std::string(p[0]) + "|" + std::string(p[1]) + "|" + std::string(p[2])] = d;
  });
  grown(now.NodeSpots, shared.NodeSpots, [&](std::string_view k, int64_t d) {
    auto p = split(k, '|', 4);
    std::string node = std::string(p[0]) + "|" + std::string(p[1]) + "|" + std::string(p[2]);
    auto it = budget.find(node);
    int64_t have = it == budget.end() ? 0 : it->second;
    int64_t& u = used[node];
    if (have >= u + d) {
      u += d;
      b.NodeSpots.push_back(makeRow(kNodeSpots, k, d));
    }
  });

  for (auto* list :
       {&b.Kills, &b.Drops, &b.Zones, &b.Tames, &b.Spots, &b.Vendors, &b.Nodes, &b.NodeSpots})
    if (list->size() > kMaxRows) list->resize(kMaxRows);
  return b;
}

std::string dropTotalsJson(const dropTotals& t) {
  plat::json::Writer w;
  w.beginObject();
  writeMap(w, "kills", t.Kills, true);
  writeMap(w, "drops", t.Drops, true);
  writeMap(w, "zones", t.Zones, true);
  writeMap(w, "tames", t.Tames, false);
  writeMap(w, "spots", t.Spots, false);
  writeMap(w, "vendors", t.Vendors, false);
  writeMap(w, "nodes", t.Nodes, false);
  writeMap(w, "nodespots", t.NodeSpots, false);
  w.endObject();
  return w.take();
}

plat::Status readDropTotals(std::string_view json, dropTotals& t) {
  plat::json::Reader r(json);
  if (auto v = r.validate(); !v) return v;
  struct named {
    const char* name;
    countMap* map;
  };
  const named maps[] = {{"kills", &t.Kills}, {"drops", &t.Drops},        {"zones", &t.Zones},
                        {"tames", &t.Tames}, {"spots", &t.Spots},        {"vendors", &t.Vendors},
                        {"nodes", &t.Nodes}, {"nodespots", &t.NodeSpots}};
  std::string key, inner;
  if (r.object()) {
    while (r.member(key)) {
      countMap* m = nullptr;
      for (const named& n : maps)
        if (plat::json::keyIs(key, n.name)) m = n.map;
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
        if (r.i64(v)) (*m)[inner] = v;
      }
    }
  }
  if (std::string e = r.error(); !e.empty()) return plat::Err{e};
  return {};
}

}  // namespace cm

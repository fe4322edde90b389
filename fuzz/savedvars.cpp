// Reads any bytes as a saved file and strips them. Checks that reading never crashes,
// that every span lies inside the file, that the entries of a table come in order without
// overlapping and inside the range of the entry or assignment holding the table, and that
// stripping cuts whole entries of "chars" and "skip", keeps every other byte and gives a
// file that reads again; that the drop totals of a readable file hold only positive counts,
// and that those of an unreadable one fail with the reader's error.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "savedvars/delta.h"
#include "savedvars/drops.h"
#include "savedvars/lua.h"
#include "savedvars/strip.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkTable(const cm::lv& t, int64_t lo, int64_t hi, int depth) {
  check(depth <= 65);
  int64_t at = lo;
  for (const cm::lent& e : t.ents()) {
    check(e.start >= at && e.start <= e.end && e.end <= hi);
    at = e.end;
    if (e.key.kind == 't') checkTable(e.key, e.start, e.end, depth + 1);
    if (e.val.kind == 't') checkTable(e.val, e.start, e.end, depth + 1);
  }
}

bool isEntryOf(const cm::lv* t, const cm::span& c) {
  if (!t || t->kind != 't') return false;
  for (const cm::lent& e : t->ents())
    if (e.start == c.a && e.end == c.b) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto parsed = cm::parseSaved(in);
  if (!parsed) {
    check(parsed.error().rfind("not a SavedVariables file: ", 0) == 0);
    auto s = cm::stripFile(in);
    check(!s.ok() && s.error() == parsed.error());
    // The totals read the characters they do not keep all the same: the same error.
    auto t = cm::dropTotalsOf(in);
    check(!t.ok() && t.error() == parsed.error());
    return 0;
  }
  int64_t at = 0;
  for (const cm::svar& v : parsed->vars) {
    check(v.start >= at && v.start < v.end && v.end <= static_cast<int64_t>(size));
    check(in.substr(static_cast<size_t>(v.start), v.name.size()) == v.name);
    at = v.end;
    if (v.val.kind == 't') checkTable(v.val, v.start, v.end, 0);
  }

  // The drop totals of the same bytes: never an error once the file reads, and only
  // positive counts; the delta against nothing sends each of them.
  auto totals = cm::dropTotalsOf(in);
  check(totals.ok() && totals->chars >= 0);
  for (const cm::countMap* m :
       {&totals->totals.Kills, &totals->totals.Drops, &totals->totals.Zones, &totals->totals.Tames,
        &totals->totals.Spots, &totals->totals.Vendors, &totals->totals.Nodes,
        &totals->totals.NodeSpots})
    for (const auto& [k, n] : *m) check(n > 0 && !k.empty());
  cm::dropBody body = cm::dropDelta(totals->totals, cm::dropTotals{});
  check(body.Kills.size() == std::min(totals->totals.Kills.size(), cm::kMaxRows));

  auto s = cm::stripFile(in);
  const cm::lv* db = cm::cindermothDB(parsed->vars);
  if (!s) {
    check(s.error() == "that file has no CindermothDB" && db == nullptr);
    return 0;
  }
  check(db != nullptr);
  // Each cut is a whole entry of chars or skip; they are ascending and disjoint.
  int64_t prev = 0;
  for (const cm::span& c : s->cuts) {
    check(c.a >= prev && c.a <= c.b);
    prev = c.b;
    check(isEntryOf(db->get("chars"), c) || isEntryOf(db->get("skip"), c));
  }
  // The result equals removing the cuts one by one from the highest offset down.
  std::string want(in);
  std::vector<cm::span> down = s->cuts;
  std::sort(down.begin(), down.end(),
            [](const cm::span& x, const cm::span& y) { return x.a > y.a; });
  for (const cm::span& c : down)
    want.erase(static_cast<size_t>(c.a), static_cast<size_t>(c.b - c.a));
  check(s->bytes == want);
  check(cm::parseSaved(s->bytes).ok());
  check(s->left >= 0 && static_cast<size_t>(s->left) <= s->cuts.size());
  return 0;
}

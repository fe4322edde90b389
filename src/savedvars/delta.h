// What grew since the last drop share: the request body of rows, and the JSON form of
// the totals kept in "drops-shared.json".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "savedvars/drops.h"

namespace cm {

// One value of a row: a whole number, a text, a floating-point number, null or a flag.
struct cell {
  enum class type : uint8_t { integer, text, number, null, flag };
  type t = type::null;
  int64_t i = 0;
  double d = 0;
  bool b = false;
  std::string s;

  static cell integer(int64_t v);
  static cell text(std::string_view v);
  static cell number(double v);
  static cell null();
  static cell flag(bool v);
  bool operator==(const cell&) const = default;
};
using row = std::vector<cell>;

// Rows per list are cut to this many.
inline constexpr size_t kMaxRows = 5000;

struct dropBody {
  int64_t Format = 1;
#define CM_DROP_LIST_ROWS(member, name, always) std::vector<row> member;
  CM_DROP_LISTS(CM_DROP_LIST_ROWS)
#undef CM_DROP_LIST_ROWS

  // True when no list but NodeSpots holds a row.
  bool empty() const;
  // The compact JSON of the body.
  std::string json() const;
};

// The rows of every count that grew from shared to now, in ascending byte order of the
// keys, the node-spot rows within the growth of their node, each list cut to kMaxRows.
dropBody dropDelta(const dropTotals& now, const dropTotals& shared);

// dropDelta's body written straight to its JSON (dropBody::json), without holding its
// rows: in a first share of a large file the rows take ten times the size of their JSON.
struct deltaJson {
  std::string json;
  size_t rows[kDropLists] = {};  // per list, in list order (CM_DROP_LISTS)
  // As dropBody::empty.
  bool empty() const;
};
deltaJson dropDeltaJson(const dropTotals& now, const dropTotals& shared);

// The compact JSON form of totals: "kills", "drops" and "zones" always, the other five
// when not empty; keys in ascending byte order.
std::string dropTotalsJson(const dropTotals& t);
// Reads that form into t (member names matched without regard to case, others passed
// over, and so are counts below 0 or above kMaxCount). Whatever decoded before an error
// stays in t; the error is given back.
plat::Status readDropTotals(std::string_view json, dropTotals& t);
// The largest count read back: far above any tally of the game's kills and drops (millions
// at most), far below the end of the 64-bit range, so that differences never wrap.
inline constexpr int64_t kMaxCount = 1000000000000000;  // 1e15

}  // namespace cm

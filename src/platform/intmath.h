// Whole-number division rounded down, toward minus infinity: C++'s own rounds toward
// zero, which is wrong by one for times before 1970 and for negative offsets.
#pragma once

#include <cstdint>

namespace plat {

inline int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Whole seconds of a count of nanoseconds, rounded down.
inline int64_t floorSeconds(int64_t ns) { return floorDiv(ns, 1000000000); }

}  // namespace plat

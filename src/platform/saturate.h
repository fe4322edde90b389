// Sums and differences of 64-bit counts and amounts that stop at the ends of the range
// instead of wrapping: a total that would pass INT64_MAX stays at INT64_MAX.
#pragma once

#include <cstdint>
#include <limits>

namespace plat {

inline int64_t addSat(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

inline int64_t subSat(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace plat

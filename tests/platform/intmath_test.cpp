/*
 * Checks integer division that rounds down instead of toward zero, over signs, exact multiples and
 * the int64_t limits.
 */
#include "platform/intmath.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(FloorDiv, RoundsTowardMinusInfinityOnEverySign) {
  struct Case {
    // q is the floor of a / b: -7 / 2 is -3.5, so -4, where C++ division gives -3.
    int64_t a, b, q;
  } cases[] = {
      {7, 2, 3},
      {-7, 2, -4},
      {7, -2, -4},
      {-7, -2, 3},
      {6, 3, 2},
      {-6, 3, -2},
      {0, 5, 0},
      {-1, 3600, -1},
      {-3600, 3600, -1},
      {-3601, 3600, -2},
      {INT64_MIN, 1, INT64_MIN},
      {INT64_MAX, 1000000000, INT64_MAX / 1000000000},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::floorDiv(c.a, c.b), c.q) << c.a << " / " << c.b;
}

TEST(FloorSeconds, WholeSecondsBeforeAndAfter1970) {
  EXPECT_EQ(plat::floorSeconds(0), 0);
  EXPECT_EQ(plat::floorSeconds(999999999), 0);
  EXPECT_EQ(plat::floorSeconds(1000000000), 1);
  EXPECT_EQ(plat::floorSeconds(-1), -1);
  EXPECT_EQ(plat::floorSeconds(-1000000000), -1);
  EXPECT_EQ(plat::floorSeconds(-1000000001), -2);
  // INT64_MIN is no multiple of 1000000000, so the truncated quotient -9223372036 lies one above
  // the floor.
  EXPECT_EQ(plat::floorSeconds(INT64_MIN), INT64_MIN / 1000000000 - 1);
}

}  // namespace

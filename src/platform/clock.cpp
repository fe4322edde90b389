#include "platform/clock.h"

#include "platform/intmath.h"

namespace plat {

int64_t Clock::nowSec() { return floorSeconds(nowNs()); }

// Howard Hinnant's days-from-civil algorithm, with the month carried into the year first.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  int64_t m = m0 - floorDiv(m0, 12) * 12 + 1;  // 1..12
  year -= m <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t mp = (m + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + 1 - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

Civil civilFromSeconds(int64_t secs) {
  int64_t days = floorDiv(secs, 86400);
  int64_t rem = secs - days * 86400;
  int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  Civil c;
  c.year = yoe + era * 400 + (m <= 2);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  return c;
}

Civil localTime(int64_t utcSec) { return civilFromSeconds(utcSec + utcOffsetAt(utcSec)); }

int64_t localToUtc(int64_t localWallSec) {
  // Two rounds find the offset in force at the resulting instant; in a gap or an
  // overlap this settles on one of the two candidate instants.
  int64_t guess = localWallSec - utcOffsetAt(localWallSec);
  int64_t off = utcOffsetAt(guess);
  int64_t utc = localWallSec - off;
  int64_t off2 = utcOffsetAt(utc);
  if (off2 != off) utc = localWallSec - off2;
  return utc;
}

}  // namespace plat

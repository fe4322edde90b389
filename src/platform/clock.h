// The present time, sleeping, and local calendar time.
#pragma once

#include <cstdint>

namespace plat {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowNs() = 0;  // nanoseconds since 1970-01-01 UTC
  virtual void sleepNs(int64_t ns) = 0;
  int64_t nowSec();  // whole seconds, rounded down
};
Clock& systemClock();

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour, minute, second;
};

// Days since 1970-01-01 of a proleptic Gregorian date; month and day may lie outside
// their ranges and are carried over (month 13 is January of the next year, day 0 the
// last day of the month before).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
Civil civilFromSeconds(int64_t secs);  // secs since 1970 of a UTC wall clock

// Offset of local time from UTC, in seconds, at the instant utcSec.
int64_t utcOffsetAt(int64_t utcSec);
// The local calendar time of an instant.
Civil localTime(int64_t utcSec);
// The instant of a local wall-clock time given as seconds since 1970 of that wall clock
// (daysFromCivil * 86400 + time of day).
int64_t localToUtc(int64_t localWallSec);

}  // namespace plat

/*
 * Gives the time in nanoseconds since 1970, sleeps, and finds the local offset from UTC at a given
 * second, converting through FILETIME's 100 ns steps since 1601.
 */
#include <windows.h>

#include "platform/clock.h"

namespace plat {

namespace {
constexpr int64_t kEpochDiff100ns = 116444736000000000LL;  // 1601 to 1970

class SystemClock : public Clock {
 public:
  int64_t nowNs() override {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (t - kEpochDiff100ns) * 100;
  }
  void sleepNs(int64_t ns) override {
    // Rounds up to whole milliseconds, so 1 ns sleeps for 1 ms, not 0.
    if (ns > 0) Sleep(static_cast<DWORD>((ns + 999999) / 1000000));
  }
};

// SYSTEMTIME reaches from 1601 to 30827; instants outside use the nearest edge's offset.
constexpr int64_t kMinUtc = -11644473600LL;  // 1601-01-01
constexpr int64_t kMaxUtc = 910692730085LL;  // 30827-12-31
}  // namespace

Clock& systemClock() {
  static SystemClock c;
  return c;
}

int64_t utcOffsetAt(int64_t utcSec) {
  // A day's margin keeps the local time in range too, and the upper limit keeps the product below
  // within int64_t.
  if (utcSec < kMinUtc + 86400) utcSec = kMinUtc + 86400;
  if (utcSec > kMaxUtc - 86400) utcSec = kMaxUtc - 86400;
  int64_t t = utcSec * 10000000 + kEpochDiff100ns;
  FILETIME ft{static_cast<DWORD>(t & 0xffffffff), static_cast<DWORD>(t >> 32)};
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return 0;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  FILETIME lft;
  if (!SystemTimeToFileTime(&local, &lft)) return 0;
  int64_t l = (static_cast<int64_t>(lft.dwHighDateTime) << 32) | lft.dwLowDateTime;
  // One hour ahead is 36000000000 steps, which gives 3600.
  return (l - t) / 10000000;
}

}  // namespace plat

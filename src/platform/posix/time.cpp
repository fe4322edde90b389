/*
 * Reads the wall clock, puts the calling thread to sleep and looks up the local zone's offset from
 * UTC.
 */
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace plat {

namespace {
class SystemClock : public Clock {
 public:
  int64_t nowNs() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  void sleepNs(int64_t ns) override {
    if (ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  }
};
}  // namespace

Clock& systemClock() {
  static SystemClock c;
  return c;
}

int64_t utcOffsetAt(int64_t utcSec) {
  time_t t = static_cast<time_t>(utcSec);
  struct tm tm;
  // A time that has no local calendar form is treated as UTC, with offset 0.
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace plat

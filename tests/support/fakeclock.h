// A clock that tests move by hand; sleeping moves it forward at once.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace cmtest {

class FakeClock : public plat::Clock {
 public:
  explicit FakeClock(int64_t startNs) : now_(startNs) {}
  int64_t nowNs() override { return now_; }
  void sleepNs(int64_t ns) override { now_ += ns; }
  void setSec(int64_t s) { now_ = s * 1000000000; }
  void advanceSec(double s) { now_ += static_cast<int64_t>(s * 1e9); }

 private:
  int64_t now_;
};

}  // namespace cmtest

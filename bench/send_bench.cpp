// One send as `--now` makes it, with the settings of the program folder under APPDATA, on a
// clock stopped at a given time: the whole-process figures of a send with fights, whose
// generated logs are of September 2025 and would be pruned by today's clock.
//   send_bench NOW-SECONDS
#include <cstdio>
#include <cstdlib>

#include "main/config.h"
#include "main/send.h"
#include "platform/clock.h"
#include "platform/pages.h"

namespace {

class stoppedClock : public plat::Clock {
 public:
  explicit stoppedClock(int64_t sec) : now_(sec * 1'000'000'000) {}
  int64_t nowNs() override { return now_; }
  void sleepNs(int64_t ns) override { now_ += ns; }

 private:
  int64_t now_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: send_bench NOW-SECONDS\n");
    return 2;
  }
  plat::largeBlocksFromSystem();  // as the program does
  cm::config c;
  if (plat::Status s = cm::load(c); !s) {
    std::fprintf(stderr, "no settings: %s\n", s.error().c_str());
    return 1;
  }
  stoppedClock clock(std::strtoll(argv[1], nullptr, 10));
  if (plat::Status s = cm::send(c, clock); !s) {
    std::fprintf(stderr, "not sent: %s\n", s.error().c_str());
    return 1;
  }
  return 0;
}

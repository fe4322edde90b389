// A watcher left running for a simulated week of game sessions, on a clock moved by hand:
// the game rewrites the saved file after every session (every three hours, 56 sessions),
// every send goes the whole way (read, drop totals, strip, seal, request) to an address with
// nothing behind it, so each attempt fails and is retried under the spacing rule. The peak
// resident memory after the first day and after the week should be the same.
//   watch_bench SAVE-FILE   (a saved file such as gen_savedvars writes)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "main/config.h"
#include "main/log.h"
#include "main/send.h"
#include "main/watch.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace {

class handClock : public plat::Clock {
 public:
  int64_t now = 1'760'000'000LL * 1'000'000'000;
  int64_t nowNs() override { return now; }
  void sleepNs(int64_t ns) override { now += ns; }
};

double peakMiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024;
}

// The resident memory now (Linux), in MiB.
double residentMiB() {
  auto statm = plat::fs::readFile("/proc/self/statm");
  if (!statm) return 0;
  long long pages = 0, resident = 0;
  std::sscanf(statm->c_str(), "%lld %lld", &pages, &resident);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void quiet(const std::string&) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: watch_bench SAVE-FILE\n");
    return 2;
  }
  auto save = plat::fs::readFile(argv[1]);
  if (!save) return 1;
  std::string home = plat::fs::join(plat::fs::dirName(argv[1]), "watch-bench");
  (void)plat::fs::mkdirAll(home);
  setenv("APPDATA", home.c_str(), 1);
  std::string file = plat::fs::join(home, "Cindermoth.lua");

  cm::config c;
  c.Code =
      "cmv1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  c.File = file;
  c.Server = "http://127.0.0.1:9";  // the discard port: nothing listens
  (void)cm::save(c);
  plat::setLogSink(quiet);

  handClock clock;
  int sends = 0;
  cm::watcher w{c, clock,
                [&](cm::config& rec) {
                  ++sends;
                  return cm::send(rec, clock);
                },
                std::nullopt};
  const int64_t kSession = 3LL * 3600 * 1'000'000'000;
  double dayOne = 0;
  for (int session = 0; session < 56; ++session) {
    (void)plat::fs::writeFile(file, *save);
    (void)plat::fs::setMtime(file, clock.now);
    for (int64_t end = clock.now + kSession; clock.now < end; clock.sleepNs(cm::kPollNs)) w.pass();
    if (session == 7) dayOne = residentMiB();
  }
  std::printf(
      "watcher, a simulated week: %d sends attempted; resident memory after the first "
      "day %.1f MiB, after the week %.1f MiB; peak %.1f MiB\n",
      sends, dayOne, residentMiB(), peakMiB());
  return 0;
}

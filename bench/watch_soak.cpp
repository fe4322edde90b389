// One watcher through many game sessions, on a clock moved by hand: before each session a
// new combat log appears (its name differs from session to session) and the game rewrites
// the saved file; the watcher then sends the save, the fight summaries and the creature
// counts to a real site over loopback, as `--run` does. After each session it prints the
// process's resident memory (idle, between sessions), the most it held during that
// session's send, and the size of combat.json.
//   watch_soak HOME SERVER CODE LOG...
// HOME is made into a program folder and a game folder; each LOG (a generated log, of a
// later night than the one before) is moved into the game's Logs folder at the start of
// its session. Linux and Windows (the memory is the working set there).
#ifdef _WIN32
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "combat/store.h"
#include "main/config.h"
#include "main/send.h"
#include "main/watch.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "platform/pages.h"
#include "platform/text.h"

namespace {

class handClock : public plat::Clock {
 public:
  int64_t now = 0;
  int64_t nowNs() override { return now; }
  void sleepNs(int64_t ns) override { now += ns; }
};

constexpr double kMiB = 1048576.0;

#ifdef _WIN32
double residentMiB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
  return static_cast<double>(pmc.WorkingSetSize) / kMiB;
}
// The most since the start: Windows keeps no peak that can be set back.
double peakMiB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
  return static_cast<double>(pmc.PeakWorkingSetSize) / kMiB;
}
void resetPeak() {}
const char* const kPeakWhat = "peak since start";
#else
double statusMiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kib = std::strtod(line + n, nullptr);
  std::fclose(f);
  return kib / 1024;
}
double residentMiB() { return statusMiB("VmRSS:"); }
double peakMiB() { return statusMiB("VmHWM:"); }
// Sets the peak back to the resident memory now (Linux 4.0 and later).
void resetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
const char* const kPeakWhat = "send peak";
#endif

void quiet(const std::string&) {}

void setAppData(const std::string& dir) {
#ifdef _WIN32
  _putenv_s("APPDATA", dir.c_str());
#else
  setenv("APPDATA", dir.c_str(), 1);
#endif
}

// The date of the night day days after 15 September 2025, as the game writes it in a log's
// name: MMDDYY.
std::string nightOf(int day) {
  static const int kDays[] = {30, 31, 30, 31};  // September to December
  int month = 9, d = 15 + day;
  for (int i = 0; d > kDays[i % 4]; ++i) d -= kDays[i % 4], ++month;
  return plat::format("%02d%02d25", month, d);
}

// A saved file with the generated logs' player ticked "Include in My Cindermoth".
const char* const kSave =
    "CindermothDB = {\n"
    "\t[\"chars\"] = {\n"
    "\t\t[\"Player-1084-0A000001\"] = {\n"
    "\t\t\t[\"name\"] = \"Ann\",\n"
    "\t\t\t[\"full\"] = \"Ann-Argent Dawn\",\n"
    "\t\t\t[\"share\"] = {\n"
    "\t\t\t\t[\"me\"] = true,\n"
    "\t\t\t},\n"
    "\t\t},\n"
    "\t},\n"
    "}\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: watch_soak HOME SERVER CODE LOG...\n");
    return 2;
  }
  plat::largeBlocksFromSystem();  // as the program does
  const std::string home = argv[1];
  const std::string app = plat::fs::join(home, "app");
  const std::string game = plat::fs::join(home, "game");
  const std::string saved = plat::fs::join(game, "_retail_/WTF/Account/A/SavedVariables");
  const std::string logs = plat::fs::join(game, "_retail_/Logs");
  if (!plat::fs::mkdirAll(app) || !plat::fs::mkdirAll(saved) || !plat::fs::mkdirAll(logs)) {
    std::fprintf(stderr, "cannot make the folders under %s\n", home.c_str());
    return 1;
  }
  setAppData(app);
  const std::string file = plat::fs::join(saved, "Cindermoth.lua");

  cm::config c;
  c.Code = argv[3];
  c.File = file;
  c.Server = argv[2];
  c.Combat = true;
  c.Creatures = true;
  if (!cm::save(c)) return 1;
  plat::setLogSink(quiet);

  handClock clock;
  // 15 September 2025 00:00 UTC: the generated logs' first night is that evening.
  const int64_t kDay = 86400LL * 1'000'000'000;
  const int64_t kFirst = 1'757'894'400LL * 1'000'000'000;
  int sends = 0, failed = 0;
  double sendPeak = 0;
  cm::watcher w{c, clock,
                [&](cm::config& rec) {
                  resetPeak();
                  plat::Status s = cm::send(rec, clock);
                  sendPeak = std::max(sendPeak, peakMiB());
                  ++sends;
                  if (!s) ++failed;
                  return s;
                },
                std::nullopt};

  std::printf("  %-7s %-36s %5s %10s %10s %12s %10s\n", "session", "log", "sends", "idle MiB",
              kPeakWhat, "combat.json", "peak goal");
  double firstIdle = 0, lastIdle = 0, worst = -1e9;
  const int sessions = argc - 4;
  for (int i = 0; i < sessions; ++i) {
    // The night's log, named as the game names it, then the save the game writes at logout.
    clock.now = kFirst + i * kDay + 26LL * 3600 * 1'000'000'000;  // 02:00 after the night
    const std::string name = "WoWCombatLog-" + nightOf(i) + "_200000.txt";
    const std::string log = plat::fs::join(logs, name);
    if (!plat::fs::rename(argv[4 + i], log)) {
      std::fprintf(stderr, "cannot move %s into the Logs folder\n", argv[4 + i]);
      return 1;
    }
    (void)plat::fs::setMtime(log, clock.now);
    (void)plat::fs::writeFile(file, kSave);
    (void)plat::fs::setMtime(file, clock.now);
    auto size = plat::fs::stat(log);

    sendPeak = 0;
    const int before = sends;
    for (int64_t end = clock.now + 3LL * 3600 * 1'000'000'000; clock.now < end;
         clock.sleepNs(cm::kPollNs))
      w.pass();
    const double idle = residentMiB();
    if (i == 0) firstIdle = idle;
    lastIdle = idle;
    auto store = plat::fs::stat(cm::combatPath(cm::dir()));
    const double storeMiB = store ? static_cast<double>(store->size) / kMiB : 0;
    const double goal = 24 + 2 * storeMiB;
    worst = std::max(worst, sendPeak - goal);
    std::printf("  %-7d %-36s %5d %10.1f %10.1f %12.1f %10.1f\n", i + 1,
                plat::format("%s (%lld MiB)", name.c_str(),
                             static_cast<long long>(size ? size->size >> 20 : 0))
                    .c_str(),
                sends - before, idle, sendPeak, storeMiB, goal);
    std::fflush(stdout);
  }
  std::printf(
      "  after %d sessions: idle %.1f MiB, %+.1f MiB from the first session's (goal within 2); "
      "sends %d, failed %d; %s above its goal by at most %.1f MiB (goal: 0 or less)\n",
      sessions, lastIdle, lastIdle - firstIdle, sends, failed, kPeakWhat, worst);
  return failed == 0 ? 0 : 1;
}

// A second process for the os tests. Commands:
//   try NAME              exit 0 when it gets the instance name, 3 when not
//   hold NAME DIR         takes the name, writes DIR/held, waits for DIR/release
//   detach NAME DIR       takes the name, prints "before", leaves the console, prints
//                         "after", writes what it sees to DIR/detached, waits for DIR/release
//                         (Windows: writes whether it had a console before and after, and
//                         whether another process could take the name, then ends)
//   pass NAME OTHER DIR   takes NAME, starts "hold OTHER DIR" detached, waits for DIR/held
//                         and ends: what it started must not keep NAME
//   readline DIR [N]      writes DIR/ready, then reads lines from standard input until
//                         its end (or N lines), echoing each as "got: <line>" and keeping
//                         them in DIR/lines; writes DIR/done at the end
//   args FILE ARG...      writes the arguments it received to FILE, one per line
//   exit N [MS]           waits MS milliseconds (default none), then ends with status N
//   background DIR        starts itself in the background; that copy (started with
//                         --run) writes its arguments to DIR/background
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

constexpr const char* kDirVar = "CM_OS_PROBE_DIR";
// The folder of the instance locks (as the tests give it).
std::string lockDir() { return plat::getEnv("CM_OS_LOCK_DIR"); }

void waitForRelease(const std::string& dir) {
  std::string release = plat::fs::join(dir, "release");
  for (int i = 0; i < 3000 && !plat::fs::exists(release); ++i)
    plat::systemClock().sleepNs(10'000'000);
}

// Written beside and renamed into place, so the test never reads half a file.
void report(const std::string& path, const std::string& text) {
  (void)plat::fs::writeAtomic(path, text, 0600);
}

std::string joinLines(const std::vector<std::string>& args, size_t from) {
  std::string out;
  for (size_t i = from; i < args.size(); ++i) out += args[i] + "\n";
  return out;
}

#ifdef _WIN32
bool hasConsole() {
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
#else
bool isDevNull(int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
         S_ISCHR(a.st_mode);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = plat::args(argc, argv);
  if (args.size() >= 2 && args[1] == "--run") {
    report(plat::fs::join(plat::getEnv(kDirVar), "background"), joinLines(args, 1));
    return 0;
  }
  if (args.size() < 3) return 2;
  const std::string& cmd = args[1];
  if (cmd == "try") return plat::os::singleInstance(args[2], lockDir()) ? 0 : 3;
  if (cmd == "exit") {
    long ms = args.size() > 3 ? std::atol(args[3].c_str()) : 0;
    plat::systemClock().sleepNs(static_cast<int64_t>(ms) * 1'000'000);
    return std::atoi(args[2].c_str());
  }
  if (cmd == "args") {
    report(args[2], joinLines(args, 3));
    return 0;
  }
  if (cmd == "readline") {
    const std::string& dir = args[2];
    report(plat::fs::join(dir, "ready"), "ready\n");
    long left = args.size() > 3 ? std::atol(args[3].c_str()) : -1;
    std::string line, lines;
    while (left-- != 0 && plat::console::readLine(line)) {
      plat::console::out("got: " + line + "\n");
      lines += line + "\n";
    }
    report(plat::fs::join(dir, "lines"), lines);
    report(plat::fs::join(dir, "done"), "done\n");
    return 0;
  }
  if (cmd == "background") {
#ifdef _WIN32
    SetEnvironmentVariableW(plat::widen(kDirVar).c_str(), plat::widen(args[2]).c_str());
#else
    setenv(kDirVar, args[2].c_str(), 1);
#endif
    return plat::os::startBackground("--run") ? 0 : 4;
  }
  if (args.size() < 4) return 2;
  const std::string& dir = args[3];
  if (!plat::os::singleInstance(args[2], lockDir())) return 3;
  if (cmd == "hold") {
    report(plat::fs::join(dir, "held"), "held\n");
    waitForRelease(dir);
    return 0;
  }
  if (cmd == "pass" && args.size() >= 5) {
    if (!plat::os::startDetached(args[0], {"hold", args[3], args[4]})) return 4;
    for (int i = 0; i < 2000 && !plat::fs::exists(plat::fs::join(args[4], "held")); ++i)
      plat::systemClock().sleepNs(10'000'000);
    return 0;
  }
  if (cmd == "detach") {
#ifdef _WIN32
    // Checks for itself that the name stays taken, then ends.
    bool before = hasConsole();
    plat::os::hideConsole();
    bool after = hasConsole();
    auto other = plat::os::run(args[0], {"try", args[2]});
    report(plat::fs::join(dir, "detached"),
           plat::format("console before=%d after=%d other=%d\n", before ? 1 : 0, after ? 1 : 0,
                        other ? *other : -1));
    return 0;
#else
    plat::console::out("before\n");
    pid_t parent = getpid();
    plat::os::hideConsole();
    plat::console::out("after\n");
    plat::console::err("after\n");
    std::string seen =
        plat::format("new process=%d own session=%d null stdio=%d%d%d\n",
                     getpid() != parent ? 1 : 0, getsid(0) == getpid() ? 1 : 0,
                     isDevNull(0) ? 1 : 0, isDevNull(1) ? 1 : 0, isDevNull(2) ? 1 : 0);
    report(plat::fs::join(dir, "detached"), seen);
#endif
    waitForRelease(dir);
    return 0;
  }
  return 2;
}

// Small helpers of the os tests: a fresh folder, the probe program, waiting for a file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ostest {

// The folder of the instance locks, for the tests and the probe alike (not used on
// Windows, where the names are named mutexes).
inline constexpr const char* kLockDirVar = "CM_OS_LOCK_DIR";
inline std::string lockDir() { return plat::getEnv(kLockDirVar); }

inline long processId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// Removes the folders made by freshDir once every test has run.
class Cleanup : public ::testing::Environment {
 public:
  static std::vector<std::string>& dirs() {
    static std::vector<std::string> made;
    return made;
  }
  void TearDown() override {
    std::error_code ec;
    for (const std::string& d : dirs()) std::filesystem::remove_all(d, ec);
  }
};

// A new empty folder under the system's temporary folder (ASCII names only).
inline std::string freshDir(const std::string& tag) {
  static int counter = 0;
  static bool registered = (::testing::AddGlobalTestEnvironment(new Cleanup), true);
  (void)registered;
#ifdef _WIN32
  std::string base = plat::getEnv("TEMP");
#else
  std::string base = plat::getEnv("TMPDIR");
  if (base.empty()) base = "/tmp";
#endif
  std::string dir = plat::fs::join(
      base, plat::format("cm-os-%s-%ld-%d-%lld", tag.c_str(), processId(), ++counter,
                         static_cast<long long>(plat::systemClock().nowNs() % 1000000007)));
  (void)plat::fs::mkdirAll(dir, 0700);
  Cleanup::dirs().push_back(dir);
  return dir;
}

// A name no other test run uses at the same time.
inline std::string uniqueName(const std::string& tag) {
  static int counter = 0;
  return plat::format("CmOsTest%s%ld_%d", tag.c_str(), processId(), ++counter);
}

inline std::string probePath() {
  auto exe = plat::executablePath();
  if (!exe) return {};
#ifdef _WIN32
  return plat::fs::join(plat::fs::dirName(*exe), "os_probe.exe");
#else
  return plat::fs::join(plat::fs::dirName(*exe), "os_probe");
#endif
}

// Waits up to 20 seconds for a file to appear; true when it did.
inline bool waitForFile(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    if (plat::fs::exists(path)) return true;
    plat::systemClock().sleepNs(10'000'000);
  }
  return false;
}

inline std::string readText(const std::string& path) {
  auto r = plat::fs::readFile(path);
  return r ? *r : std::string("<unreadable>");
}

}  // namespace ostest

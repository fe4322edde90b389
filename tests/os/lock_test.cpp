// The lock of a folder that one holder has at a time: waited for within a limit, let go
// however its holder's scope ends, and the same lock whichever way the folder is named.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "helpers.h"
#include "platform/os.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::string lockName() { return "Local\\" + ostest::uniqueName("Lock"); }

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Holds the lock on a thread of its own until let go (the same thread takes and lets go,
// as a mutex on Windows needs).
class Holder {
 public:
  Holder(const std::string& name, const std::string& dir)
      : thread_([this, name, dir] {
          auto held = plat::os::takeLock(name, dir, 5000);
          taken_ = held.ok();
          ready_ = true;
          while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }) {
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Holder() { letGo(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool taken() const { return taken_; }
  void letGo() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> ready_{false}, release_{false}, taken_{false};
  std::thread thread_;
};

TEST(TakeLock, WaitsForTheHolderWithinItsLimit) {
  const std::string dir = ostest::freshDir("lock"), name = lockName();
  Holder other(name, dir);
  ASSERT_TRUE(other.taken());

  // Still held when the limit is reached: a failure that says it timed out.
  int waits = 0;
  bool timedOut = false;
  auto t0 = Clock::now();
  auto late = plat::os::takeLock(
      name, dir, 300, [&waits] { ++waits; }, &timedOut);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(waits, 1);
  EXPECT_GE(secondsSince(t0), 0.29);
  EXPECT_NE(late.error().find("another process"), std::string::npos) << late.error();

  // Let go during the wait: taken then, without reaching the limit.
  std::thread later([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.letGo();
  });
  waits = 0;
  timedOut = false;
  t0 = Clock::now();
  auto held = plat::os::takeLock(
      name, dir, 20000, [&waits] { ++waits; }, &timedOut);
  double took = secondsSince(t0);
  later.join();
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(waits, 1);
  EXPECT_GE(took, 0.25);
  EXPECT_LT(took, 10.0);
}

TEST(TakeLock, LetGoWhenItsHolderEnds) {
  const std::string dir = ostest::freshDir("lock"), name = lockName();
  auto takeOnOtherThread = [&] {
    bool got = false, waited = false;
    std::thread t(
        [&] { got = plat::os::takeLock(name, dir, 0, [&waited] { waited = true; }).ok(); });
    t.join();
    return got && !waited;
  };
  {
    auto held = plat::os::takeLock(name, dir, 0);
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_FALSE(takeOnOtherThread());
    // Moved on, it is still held, and once.
    plat::os::HeldLock moved = std::move(*held);
    EXPECT_FALSE(takeOnOtherThread());
  }
  EXPECT_TRUE(takeOnOtherThread());

  // Assigning over a held lock lets it go.
  auto first = plat::os::takeLock(name, dir, 0);
  ASSERT_TRUE(first.ok());
  plat::os::HeldLock keep = std::move(*first);
  keep = plat::os::HeldLock();
  EXPECT_TRUE(takeOnOtherThread());
}

// The folder decides: another folder's lock of the same name is another lock, and the
// same folder named another way is the same.
TEST(TakeLock, OneLockPerFolder) {
  const std::string a = ostest::freshDir("lock"), b = ostest::freshDir("lock");
  const std::string name = lockName();
  Holder inA(name, a);
  ASSERT_TRUE(inA.taken());
  auto inB = plat::os::takeLock(name, b, 0);
  EXPECT_TRUE(inB.ok()) << inB.error();
#ifdef _WIN32
  const std::string other = a + "\\.\\";
#else
  const std::string other = a + "/./";
#endif
  bool timedOut = false;
  auto again = plat::os::takeLock(name, other, 100, {}, &timedOut);
  EXPECT_FALSE(again.ok());
  EXPECT_TRUE(timedOut);
}

TEST(TakeLock, AFolderThatIsNotThereIsAnError) {
  const std::string dir = plat::fs::join(ostest::freshDir("lock"), "missing");
  bool timedOut = false;
  auto held = plat::os::takeLock(lockName(), dir, 0, {}, &timedOut);
  ASSERT_FALSE(held.ok());
  EXPECT_FALSE(timedOut);
  EXPECT_NE(held.error().find("missing"), std::string::npos) << held.error();
}

#ifndef _WIN32
// A lock file that is a link or not a regular file is not used.
TEST(TakeLock, PlantedLockFilesAreRefused) {
  const std::string name = lockName();
  const std::string base = name.substr(name.rfind('\\') + 1) + ".lock";
  {
    const std::string dir = ostest::freshDir("lock");
    const std::string target = plat::fs::join(dir, "elsewhere");
    ASSERT_TRUE(plat::fs::writeFile(target, ""));
    ASSERT_EQ(symlink(target.c_str(), plat::fs::join(dir, base).c_str()), 0);
    auto held = plat::os::takeLock(name, dir, 0);
    EXPECT_FALSE(held.ok());
  }
  {
    const std::string dir = ostest::freshDir("lock");
    ASSERT_TRUE(plat::fs::mkdirAll(plat::fs::join(dir, base)));
    auto held = plat::os::takeLock(name, dir, 0);
    ASSERT_FALSE(held.ok());
    EXPECT_NE(held.error().find(base), std::string::npos) << held.error();
  }
}
#endif

}  // namespace

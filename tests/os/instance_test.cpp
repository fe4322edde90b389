// One watcher per session: the instance name, held across leaving the console.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"
#include "platform/os.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

#ifdef _WIN32
std::string instanceName(const std::string& tag) { return "Local\\" + ostest::uniqueName(tag); }
#else
// Sets (or with nullptr unsets) an environment variable for the life of the object.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Lock files go to a folder of this test run, given to the probe too.
class RuntimeDir {
 public:
  RuntimeDir() : dir_(ostest::freshDir("locks")), env_(ostest::kLockDirVar, dir_.c_str()) {}
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  EnvScope env_;
};

std::string instanceName(const std::string& tag) { return "Local\\" + ostest::uniqueName(tag); }
std::string baseOf(const std::string& name) { return name.substr(name.rfind('\\') + 1); }
#endif

int tryInOtherProcess(const std::string& name) {
  auto status = plat::os::run(ostest::probePath(), {"try", name});
  EXPECT_TRUE(status) << status.error();
  return status ? *status : -1;
}

TEST(SingleInstance, TakenOncePerNameInThisProcess) {
#ifndef _WIN32
  RuntimeDir runtime;
#endif
  std::string a = instanceName("A"), b = instanceName("B");
  EXPECT_TRUE(plat::os::singleInstance(a, ostest::lockDir()));
  EXPECT_FALSE(plat::os::singleInstance(a, ostest::lockDir()));
  EXPECT_TRUE(plat::os::singleInstance(b, ostest::lockDir()));
  // Held for the rest of this process: another process cannot take it.
  EXPECT_EQ(tryInOtherProcess(a), 3);
  EXPECT_EQ(tryInOtherProcess(instanceName("Free")), 0);
#ifndef _WIN32
  EXPECT_TRUE(plat::fs::exists(plat::fs::join(runtime.dir(), baseOf(a) + ".lock")));
#endif
}

TEST(SingleInstance, SecondProcessSeesTheFirst) {
#ifndef _WIN32
  RuntimeDir runtime;
#endif
  std::string name = instanceName("Hold");
  std::string dir = ostest::freshDir("hold");
  ASSERT_TRUE(plat::os::startDetached(ostest::probePath(), {"hold", name, dir}));
  ASSERT_TRUE(ostest::waitForFile(plat::fs::join(dir, "held")));
  EXPECT_EQ(tryInOtherProcess(name), 3);
  EXPECT_FALSE(plat::os::singleInstance(name, ostest::lockDir()));
  // Once the holder ends, the name is free again.
  ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(dir, "release"), "go"));
  int got = 3;
  for (int i = 0; i < 2000 && got == 3; ++i) {
    got = tryInOtherProcess(name);
    if (got == 3) plat::systemClock().sleepNs(10'000'000);
  }
  EXPECT_EQ(got, 0);
}

// A program started by the holder (a browser, say) must not go on holding the name after
// the holder has ended.
TEST(SingleInstance, NotPassedOnToStartedPrograms) {
#ifndef _WIN32
  RuntimeDir runtime;
#endif
  std::string name = instanceName("Pass"), other = instanceName("Other");
  std::string dir = ostest::freshDir("pass");
  auto status = plat::os::run(ostest::probePath(), {"pass", name, other, dir});
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0);
  ASSERT_TRUE(plat::fs::exists(plat::fs::join(dir, "held")));
  EXPECT_EQ(tryInOtherProcess(other), 3);  // the started program still runs
  EXPECT_EQ(tryInOtherProcess(name), 0);
  ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(dir, "release"), "go"));
}

#ifdef _WIN32
// A started program gets no handle of this process but its own standard ones: an open
// pipe handed down by whoever started this program (a test harness reading its output)
// must not stay open in a watcher running in the background.
TEST(StartedPrograms, InheritNoOtherHandles) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
  std::string name = instanceName("Inherit");
  std::string dir = ostest::freshDir("inherit");
  ASSERT_TRUE(plat::os::startDetached(ostest::probePath(), {"hold", name, dir}));
  ASSERT_TRUE(ostest::waitForFile(plat::fs::join(dir, "held")));
  CloseHandle(writeEnd);
  DWORD avail = 0;
  // With no write end left anywhere, the pipe is broken.
  EXPECT_FALSE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(readEnd);
  ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(dir, "release"), "go"));
}

// The probe starts with a console of its own (without a window), frees it and checks that
// the name stays taken by it.
TEST(HideConsole, FreesTheConsoleAndKeepsTheName) {
  std::string name = instanceName("Detach");
  std::string dir = ostest::freshDir("detach");
  auto status = plat::os::run(ostest::probePath(), {"detach", name, dir});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ostest::readText(plat::fs::join(dir, "detached")),
            "console before=1 after=0 other=3\n");
}
#else
// The lock is the file in the given folder and nothing else: the session's runtime folder,
// set or not, plays no part, and a file of that name elsewhere (even held by another
// process) does not matter.
TEST(SingleInstance, TheLockFolderAloneDecides) {
  RuntimeDir locks;
  std::string name = instanceName("Where");
  std::string runtime = ostest::freshDir("runtime");
  std::string other = ostest::freshDir("other");
  EXPECT_EQ(tryInOtherProcess(name), 0);  // free
  {
    // Held by another process in another folder (as a runtime folder would hold it).
    EnvScope there(ostest::kLockDirVar, runtime.c_str());
    ASSERT_TRUE(plat::os::startDetached(ostest::probePath(), {"hold", name, other}));
    ASSERT_TRUE(ostest::waitForFile(plat::fs::join(other, "held")));
  }
  EXPECT_TRUE(plat::fs::exists(plat::fs::join(runtime, baseOf(name) + ".lock")));
  {
    EnvScope runtimeSet("XDG_RUNTIME_DIR", runtime.c_str());
    EXPECT_TRUE(plat::os::singleInstance(name, ostest::lockDir()));
  }
  EXPECT_TRUE(plat::fs::exists(plat::fs::join(locks.dir(), baseOf(name) + ".lock")));
  for (const char* xdg : {static_cast<const char*>(nullptr), runtime.c_str(), other.c_str()}) {
    EnvScope runtimeSet("XDG_RUNTIME_DIR", xdg);
    EXPECT_EQ(tryInOtherProcess(name), 3) << (xdg ? xdg : "XDG_RUNTIME_DIR unset");
  }
  ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(other, "release"), "go"));
}

// A lock file that someone else put in place (a link, another user's file) is not used
// but replaced by one of this user, which says so; nothing is written through the link.
TEST(SingleInstance, PlantedLockFilesAreReplaced) {
  RuntimeDir runtime;
  std::string linked = instanceName("Link");
  std::string target = plat::fs::join(runtime.dir(), "target");
  std::string linkPath = plat::fs::join(runtime.dir(), baseOf(linked) + ".lock");
  ASSERT_EQ(::symlink(target.c_str(), linkPath.c_str()), 0);
  std::string problem;
  EXPECT_TRUE(plat::os::singleInstance(linked, ostest::lockDir(), &problem));
  EXPECT_NE(problem.find("was replaced, as it was not a regular file"), std::string::npos)
      << problem;
  EXPECT_FALSE(plat::fs::exists(target));
  struct stat st {};
  ASSERT_EQ(::lstat(linkPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(tryInOtherProcess(linked), 3);  // held: another process meets the new lock

  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  std::string foreign = instanceName("Foreign");
  std::string path = plat::fs::join(runtime.dir(), baseOf(foreign) + ".lock");
  ASSERT_TRUE(plat::fs::writeFile(path, ""));
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  problem.clear();
  EXPECT_TRUE(plat::os::singleInstance(foreign, ostest::lockDir(), &problem));
  EXPECT_NE(problem.find("belonged to another user (uid 65534)"), std::string::npos) << problem;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
}

// Leaving the terminal: the started process ends at once with status 0, a child in a new
// session goes on with its standard input and output on /dev/null, and the lock stays
// held by that child.
TEST(HideConsole, LeavesTheTerminalAndKeepsTheLock) {
  RuntimeDir runtime;
  std::string name = instanceName("Detach");
  std::string dir = ostest::freshDir("detach");
  std::string out = plat::fs::join(dir, "out.txt");
  std::string probe = ostest::probePath();

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  const char* argv[] = {probe.c_str(), "detach", name.c_str(), dir.c_str(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, probe.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(rc, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string seen = plat::fs::join(dir, "detached");
  ASSERT_TRUE(ostest::waitForFile(seen));
  EXPECT_EQ(ostest::readText(seen), "new process=1 own session=1 null stdio=111\n");
  EXPECT_EQ(ostest::readText(out), "before\n");  // nothing after leaving the terminal
  // The starting process has ended; its child still holds the lock.
  EXPECT_EQ(tryInOtherProcess(name), 3);
  ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(dir, "release"), "go"));
  int got = 3;
  for (int i = 0; i < 2000 && got == 3; ++i) {
    got = tryInOtherProcess(name);
    if (got == 3) plat::systemClock().sleepNs(10'000'000);
  }
  EXPECT_EQ(got, 0);
}
#endif

}  // namespace

// Handing an address to the browser, and starting programs in the background.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "main/desktop.h"
#include "platform/os.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace {

// Checks which addresses are handed to the browser opener and that a program started in the
// background gets its option. The list below serves two tests: one looks at the error text, the
// other, outside Windows, checks that none of these strings reached a fake xdg-open. That fake is
// found through PATH, so the tests change PATH for the whole process and put it back at the end.
const std::vector<std::string> kRefused = {
    "file:///etc/passwd",  "C:\\Windows\\System32\\calc.exe", "/usr/bin/xterm", "xterm",
    "javascript:alert(1)", "http://example.org/pair",         "ms-settings:",   "",
};

TEST(OpenBrowser, RefusesWhatIsNotAWebAddress) {
  for (const std::string& u : kRefused) {
    plat::Status s = cm::openBrowser(u);
    ASSERT_FALSE(s) << "accepted: " << u;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(s.error().rfind("refused address: ", 0), 0u) << s.error();
  }
}

// The running executable started again with one argument, in the background.
TEST(StartBackground, StartsThisProgramWithTheOption) {
  std::string dir = ostest::freshDir("background");
  auto status = plat::os::run(ostest::probePath(), {"background", dir});
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0);
  std::string got = plat::fs::join(dir, "background");
  ASSERT_TRUE(ostest::waitForFile(got));
  EXPECT_EQ(ostest::readText(got), "--run\n");
}

// A started program that ends at once with a failing status is caught; one that ends well,
// or still runs when the watch ends, counts as started.
TEST(StartWatched, GivesTheStatusOfAProgramThatEndsSoon) {
  struct {
    std::vector<std::string> args;
    int waitMs;
    int want;
  } cases[] = {
      {{"exit", "3"}, 3000, 3},
      {{"exit", "0"}, 3000, 0},
      {{"exit", "7", "100"}, 3000, 7},
      {{"exit", "5", "1500"}, 200, 0},  // still running after the watch: started
  };
  for (const auto& c : cases) {
    auto status = plat::os::startWatched(ostest::probePath(), c.args, c.waitMs);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.want) << c.args[1];
  }
  auto missing = plat::os::startWatched(ostest::probePath() + ".missing", {}, 1000);
  EXPECT_FALSE(missing);
}

#ifndef _WIN32
// A stand-in for xdg-open, first on PATH, that records each call in a file of its own.
class StandIn {
 public:
  explicit StandIn(int status = 0) : dir_(ostest::freshDir("xdg")) {
    std::string script = plat::fs::join(dir_, "xdg-open");
    std::string text = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + dir_ +
                       "/tmp.$$\" && mv \"" + dir_ + "/tmp.$$\" \"" + dir_ + "/call.$$\"\nexit " +
                       std::to_string(status) + "\n";
    EXPECT_TRUE(plat::fs::writeFile(script, text, 0700));
    const char* old = getenv("PATH");
    oldPath_ = old ? old : "";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  ~StandIn() { setenv("PATH", oldPath_.c_str(), 1); }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    auto names = plat::fs::list(dir_);
    if (!names) return out;
    for (const std::string& n : *names)
      if (n.rfind("call.", 0) == 0) out.push_back(ostest::readText(plat::fs::join(dir_, n)));
    return out;
  }
  bool waitForCalls(size_t n) const {
    for (int i = 0; i < 2000; ++i) {
      if (calls().size() >= n) return true;
      plat::systemClock().sleepNs(10'000'000);
    }
    return false;
  }

 private:
  std::string dir_, oldPath_;
};

bool noChildren() {
  int status = 0;
  // With WNOHANG a running child gives 0 and an ended one gives its id. Only -1 with ECHILD means
  // that no child exists at all.
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(OpenBrowser, HandsTheAddressToXdgOpenAsOneArgument) {
  StandIn standIn;
  for (const std::string& u : kRefused) EXPECT_FALSE(cm::openBrowser(u)) << u;
  // A shell would expand or split this address at the $, ; and & characters. The expected record
  // starts with 1, the argument count, so splitting would show.
  std::string url = "https://cindermoth.example/my?code=cmv1.x;$(touch${IFS}pwned)&a='b'#k";
  plat::Status s = cm::openBrowser(url);
  ASSERT_TRUE(s) << s.error();
  // Not waited for, and nothing left behind to reap.
  EXPECT_TRUE(noChildren());
  ASSERT_TRUE(standIn.waitForCalls(1));
  // Only the accepted address ever reached it, whole.
  EXPECT_EQ(standIn.calls(), (std::vector<std::string>{"1\n" + url + "\n"}));

  // Plain http is accepted for this loopback address, while kRefused holds an http address on
  // another host.
  ASSERT_TRUE(cm::openBrowser("http://127.0.0.1:8080/pair"));
  ASSERT_TRUE(standIn.waitForCalls(2));
  EXPECT_TRUE(noChildren());
}

// xdg-open ends with 3 when no browser is set up: that is a failure to open, and says so.
TEST(OpenBrowser, AFailingXdgOpenIsAnError) {
  for (int status : {3, 4, 1}) {
    StandIn standIn(status);
    plat::Status s = cm::openBrowser("https://example.org/me/#pair=cmv1.secret");
    ASSERT_FALSE(s) << status;
    EXPECT_NE(s.error().find("(xdg-open ended with status " + std::to_string(status) + ")"),
              std::string::npos)
        << s.error();
    EXPECT_EQ(s.error().find("cmv1."), std::string::npos) << s.error();
    EXPECT_TRUE(noChildren());
  }
  StandIn fine(0);
  EXPECT_TRUE(cm::openBrowser("https://example.org/"));
}

TEST(OpenBrowser, NoXdgOpen) {
  std::string empty = ostest::freshDir("nopath");
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", empty.c_str(), 1);
  plat::Status s = cm::openBrowser("https://example.org/");
  // PATH is put back before the first ASSERT, which would leave the function early and keep the
  // empty folder in place for later tests.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "cannot start xdg-open: No such file or directory");
  EXPECT_TRUE(noChildren());
}
#endif

}  // namespace

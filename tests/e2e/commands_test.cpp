// The small commands and the background watcher, run as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include "machine.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "version.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

using cmtest::machine;
using cmtest::readOr;

// WithoutSettings compares this with the whole output, so one more line printed before or after it
// fails the test.
const std::string kNotSetUp = "Not set up yet: run cindermoth-sync without options.\n";
// RemoveTwice expects this same text from both removals, the one that finds settings and the one
// that finds none.
const std::string kRemoved =
    "Removed: it no longer starts with Windows and the pairing code is forgotten on this PC.\n"
    "To delete the sealed copy on the site, use \"Stop automatic updates\" on My Cindermoth.\n";

// No cmtest::setUp here, so the options meet a PC without settings. --status still answers the
// question put to it and exits 0, while --open and --now cannot do their work and exit 1.
TEST(Commands, WithoutSettings) {
  machine m;
  struct {
    const char* option;
    int status;
  } cases[] = {{"--status", 0}, {"--open", 1}, {"--now", 1}};
  for (const auto& c : cases) {
    cmtest::ran r = m.run({c.option});
    EXPECT_EQ(r.status, c.status) << c.option;
    EXPECT_EQ(r.out, kNotSetUp) << c.option;
  }
}

// The settings leave combat out, hold gathers back and turn creatures on, which is the one mix
// that gives the "on, but nothing is read" wording on the Creatures line.
TEST(Commands, StatusLines) {
  machine m;
  // 1741334702 is 2025-03-07 08:05:02 UTC, 09:05 in Berlin (the tests' zone).
  cmtest::setUp(m, ",\"last_sent\":1741334702,\"no_gathers\":true,\"creatures\":true");
  cmtest::ran r = m.run({"--status"});
  EXPECT_EQ(r.status, 0);
  std::string file = m.t.file("Cindermoth.lua");
  // The whole output is compared, so the order of the lines, their spacing and the absence of
  // others are fixed too. The time loses its seconds: 09:05:02 shows as 09:05.
  EXPECT_EQ(r.out, "Cindermoth Sync " CM_VERSION
                   "\n"
                   "File:   " +
                       file +
                       "\n"
                       "Vault:  00000000...\n"
                       "Sent:   7 Mar 2025 09:05\n"
                       "Combat: off (turn on with --combat on)\n"
                       "Gathers: held back (turn on with --gathers on)\n"
                       "Creatures: on, but nothing is read until --combat on\n"
                       "Log:    " +
                       plat::fs::join(m.folder, "sync.log") + "\n");
}

// Without last_sent the Sent line reads "not yet", and without no_gathers the Gathers line is left
// out altogether. The searches start with a newline so that they match only at the start of a
// line.
TEST(Commands, StatusOfAFreshSetUpWithCombatOn) {
  machine m;
  cmtest::setUp(m, ",\"combat\":true,\"creatures\":true");
  cmtest::ran r = m.run({"--status"});
  EXPECT_NE(r.out.find("\nSent:   not yet\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nCombat: on (sealed fight summaries from "), std::string::npos);
  EXPECT_EQ(r.out.find("Gathers:"), std::string::npos);
  EXPECT_NE(r.out.find("\nCreatures: shared (creature-side counts for the Bestiary, nothing about "
                       "you)\n"),
            std::string::npos);
}

// The second round finds no settings file, since the first one checked that it was gone, and must
// still print the same words and exit 0.
TEST(Commands, RemoveTwice) {
  machine m;
  cmtest::setUp(m);
  for (int i = 0; i < 2; ++i) {
    cmtest::ran r = m.run({"--remove"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRemoved);
    EXPECT_FALSE(plat::fs::exists(m.config));
  }
}

// A second --run gives way silently with status 0, because nobody reads its output. A start
// without options has a reader, so it prints the status lines first and then says that a watcher
// is running.
TEST(Watcher, ASecondWatcherEndsAtOnceAndABareStartSaysItRuns) {
  machine m;
  cmtest::setUp(m);
  cmtest::startWatcher(m);
  cmtest::ran second = m.run({"--run"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  cmtest::ran bare = m.run({}, "\n");
  EXPECT_EQ(bare.status, 0);
  size_t at = bare.out.find(
      "Log:    " + plat::fs::join(m.folder, "sync.log") +
      "\n\nCindermoth Sync is already running. If that is an older version, close it first (Task "
      "Manager,\n\"cindermoth-sync\"), then run this one again. Options: --now, --open, --status, "
      "--remove.\n");
  EXPECT_NE(at, std::string::npos) << bare.out;
  // rfind with position 0 can match only at the very start, so this checks that the output begins
  // with the version line.
  EXPECT_EQ(bare.out.rfind("Cindermoth Sync " CM_VERSION "\n", 0), 0u);
  m.endWatchers();
}

// One watcher per player whatever the session's runtime folder: a start with
// XDG_RUNTIME_DIR and one without meet the same lock, in either order, and a lock file of
// the name in the shared temporary folder, held by another process, stops neither.
TEST(Watcher, OneWatcherWhateverTheRuntimeFolder) {
#ifndef _WIN32
  const std::string planted =
      plat::format("/tmp/CindermothSync-%lu.lock", static_cast<unsigned long>(geteuid()));
  // O_EXCL makes this open fail when the file is already there. So made is true only if this test
  // created the file and may delete it at the end.
  int fd = ::open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool made = fd >= 0;
  // A file that was there before is opened just to lock it, for which reading is enough.
  // O_NOFOLLOW refuses a symbolic link of that name.
  if (!made) fd = ::open(planted.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // LOCK_NB keeps the test from waiting when another process has the lock. The result is ignored
  // because the file is then held all the same. The lock lasts until fd is closed, and O_CLOEXEC
  // keeps started programs from inheriting it.
  if (fd >= 0) (void)flock(fd, LOCK_EX | LOCK_NB);
#endif
  // Both orders are tried: first a watcher without the variable and a bare start with it, then the
  // reverse.
  for (bool watcherHasRuntime : {false, true}) {
    SCOPED_TRACE(watcherHasRuntime ? "watcher with XDG_RUNTIME_DIR" : "watcher without");
    machine m;
    cmtest::setUp(m);
    // Off means set to an empty string, not removed. An environment that lacks the name is left as
    // it is.
    auto runtime = [&m](bool on) {
      for (auto& [k, v] : m.env)
        if (k == "XDG_RUNTIME_DIR") v = on ? m.t.file("run") : "";
    };
    runtime(watcherHasRuntime);
    cmtest::startWatcher(m);
#ifndef _WIN32
    EXPECT_TRUE(plat::fs::exists(plat::fs::join(m.folder, "CindermothSync.lock")));
#endif
    // Flipped after the watcher has started, so that the two programs see different runtime
    // folders.
    runtime(!watcherHasRuntime);
    cmtest::ran bare = m.run({}, "\n");
    EXPECT_NE(bare.out.find("\n\nCindermoth Sync is already running."), std::string::npos)
        << bare.out;
    m.endWatchers();
  }
#ifndef _WIN32
  // Closing the descriptor releases the lock. The file is deleted only if this test made it.
  if (fd >= 0) ::close(fd);
  if (made) ::unlink(planted.c_str());
#endif
}

// The program folder exists but holds no settings. The watcher prints nothing, so its log is the
// one place that tells why it ended; the wait for that line is at most 200 times 10 ms, 2 seconds.
TEST(Watcher, RunWithoutSettingsLogsAndEnds) {
  machine m;
  ASSERT_TRUE(plat::fs::mkdirAll(m.folder));
  cmtest::ran r = m.run({"--run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
#ifndef _WIN32
  // The watcher left the terminal; its line reaches the log a moment later.
  for (int i = 0; i < 200 && readOr(plat::fs::join(m.folder, "sync.log"), "").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
  EXPECT_NE(readOr(plat::fs::join(m.folder, "sync.log")).find("  not set up: "), std::string::npos);
}

}  // namespace

namespace {

// The program is started through runProgram directly because this test needs its own time limit,
// long enough for the closing pause.
TEST(Watcher, ABareStartShowsTheStatusAndGoesToTheBackground) {
  machine m;
  cmtest::setUp(m);
  cmtest::runSpec s;
  s.exe = cmtest::program();
  s.env = m.env;
  s.job = m.job;
  s.input = "";
  // On Windows the watcher keeps running after it frees its console; its output is
  // complete once the 4-second pause is over.
  s.timeoutMs = 8000;
  cmtest::ran r = cmtest::runProgram(s);
  EXPECT_NE(r.out.find("\nLog:    " + plat::fs::join(m.folder, "sync.log") +
                       "\n\nWatching for your Cindermoth file in the background. This window "
                       "closes in a few seconds.\nOptions: --now, --open, --status, --remove.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.rfind("Cindermoth Sync " CM_VERSION "\n", 0), 0u);
  // The watcher went on watching, writing only to its log.
  std::string log = plat::fs::join(m.folder, "sync.log");
  // Waits at most 200 times 25 ms, 5 seconds, for the watcher's first line.
  for (int i = 0; i < 200 && readOr(log, "").find("  watching ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(readOr(log).find("  watching " + m.t.file("Cindermoth.lua") + "\n"), std::string::npos);
  // The printed sentence "Watching for your" has a capital letter, so it does not match this
  // search for the log's own line.
  EXPECT_EQ(r.out.find("  watching "), std::string::npos);
  m.endWatchers();
}

#ifndef _WIN32
// The address comes from the settings, not from --server, and its trailing slashes are dropped
// before "/me/" is added. The pairing code follows the "#", a part of an address that browsers do
// not send to the server.
TEST(Commands, OpenHandsThePairingAddressToTheBrowser) {
  machine m;
  cmtest::setUp(m, ",\"server\":\"https://example.test//\"");
  cmtest::ran r = m.run({"--open", "--server", "https://ignored.test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  std::string opened;
  // The address may reach the file after --open has ended, so the file is polled for about 2
  // seconds at most.
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    opened = readOr(m.t.file("browser"), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(opened,
            "https://example.test/me/#pair=cmv1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
}

// Only the printed message tells of the refusal, as the status stays 0. That message must not show
// the pairing code, and no browser may have been started.
TEST(Commands, OpenRefusesAnAddressThatIsNotAWebAddress) {
  machine m;
  cmtest::setUp(m, ",\"server\":\"file:///etc\"");
  cmtest::ran r = m.run({"--open"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Could not open the browser: ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("cmv1."), std::string::npos) << r.out;
  EXPECT_FALSE(plat::fs::exists(m.t.file("browser")));
}
#endif

}  // namespace

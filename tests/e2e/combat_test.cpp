// Fight summaries sent with a saved file, run as a user would with combat logs on.
#include <gtest/gtest.h>

#include <regex>

#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

#include "gamepc.h"
#include "main/pairing.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "sites.h"

namespace {

using cmtest::gamePC;
using cmtest::oneFight;
using cmtest::readOr;
using cmtest::withoutMade;
namespace fx = cm::fx;

TEST(Combat, FightSummariesAreSentSealedAfterTheSave) {
  sites::script("plain");
  gamePC m(",\"combat\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  combat log: 1 damage or heal lines could not be read\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("  sent sealed fight summaries \\(\\d+ KB\\): 1 "
                                                  "fights\n")))
      << r.out;
  // The site opened the container with the key and ":combat"; it is the store as saved
  // on this PC but for the time it was made.
  std::string stored = readOr(plat::fs::join(m.folder, "combat.json"));
  std::string sent = m.siteFile("combat.json");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(withoutMade(sent), stored);
  EXPECT_NE(stored.find("\"made\":0"), std::string::npos);
  EXPECT_EQ(sent.find("Cid-Realm"), std::string::npos);  // other players are never named
  EXPECT_TRUE(plat::fs::exists(plat::fs::join(m.folder, "combat-state.json")));

  // Nothing new: the store is unchanged, so nothing more goes to the site.
  sites::script("plain");
  cmtest::ran again = m.run({"--now"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("sent sealed fight summaries"), std::string::npos) << again.out;
  EXPECT_EQ(sites::stats("plain").find("/api/vault/combat"), std::string::npos);
}

#ifndef _WIN32
// Runs the program with a terminal as its standard input and output (a pseudo-terminal),
// as a player's console; gives what it wrote there.
cmtest::ran onTerminal(const cmtest::machine& m, const std::vector<std::string>& args) {
  cmtest::ran r;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    for (const auto& [k, v] : m.env)
      if (v.empty())
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    std::string exe = cmtest::program();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) r.out.append(buf, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EINTR)) break;  // EIO once the program has ended
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// On a terminal the logs being read show one progress line, rewritten in place and
// cleared before the usual lines; piped output and sync.log never hold it.
TEST(Combat, AProgressLineOnATerminalOnly) {
  sites::script("plain");
  gamePC m(",\"combat\":true");
  std::string big;
  for (int i = 0; big.size() < 4 * 1024 * 1024; ++i) big += oneFight();
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  m.writeLog("WoWCombatLog-091625_210000.txt", big);
  cmtest::ran r = onTerminal(m, {"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  size_t at = r.out.find("\rReading combat logs: 0 bytes of 4.0 MB, 0 of 2 logs done");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Cleared: blanks over the whole line and back to its start, then the usual lines.
  std::smatch blank;
  std::string after = r.out.substr(at);
  ASSERT_TRUE(std::regex_search(after, blank, std::regex("\r {50,}\r"))) << r.out;
  size_t cleared = at + static_cast<size_t>(blank.position(0));
  EXPECT_NE(r.out.find("sent sealed fight summaries", cleared), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Reading combat logs", cleared), std::string::npos) << r.out;
  EXPECT_EQ(readOr(plat::fs::join(m.folder, "sync.log"), "").find("Reading combat logs"),
            std::string::npos);

  // Piped: none, also with new log bytes to read.
  ASSERT_TRUE(
      plat::fs::appendFile(plat::fs::join(m.logs, "WoWCombatLog-091625_210000.txt"), oneFight()));
  cmtest::ran piped = m.run({"--now"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.find("Reading combat logs"), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}
#else
// Piped output (the tests' own) never holds the progress line.
TEST(Combat, NoProgressLineInPipedOutput) {
  sites::script("plain");
  gamePC m(",\"combat\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("sent sealed fight summaries"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Reading combat logs"), std::string::npos) << r.out;
  EXPECT_EQ(readOr(plat::fs::join(m.folder, "sync.log"), "").find("Reading combat logs"),
            std::string::npos);
}
#endif

TEST(Combat, OffReadsNoLog) {
  sites::script("plain");
  gamePC m("");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(plat::fs::exists(plat::fs::join(m.folder, "combat.json")));
  EXPECT_EQ(r.out.find("fight summaries"), std::string::npos);
}

TEST(Combat, ARefusedUploadIsLoggedAndTheSendStillSucceeds) {
  sites::script("plain", R"([{"path":"/api/vault/combat","status":503,"body":""}])");
  gamePC m(",\"combat\":true");
  m.writeLog("WoWCombatLog-091525_210000.txt", oneFight());
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  fight summaries not sent: the site said: 503 Service Unavailable\n"),
            std::string::npos)
      << r.out;
  // Offered again at the next send.
  sites::script("plain");
  cmtest::ran again = m.run({"--now"});
  EXPECT_NE(again.out.find("sent sealed fight summaries"), std::string::npos) << again.out;
}

}  // namespace

// What a PC may hold in the program's places, met by the program as a user would run it:
// combat logs, a saved file and state files that are devices, FIFOs or far too large; a
// program folder open to others with links planted in it; runs ended at any moment; and a
// program folder whose disk is full.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "combat/store.h"
#include "gamepc.h"
#include "main/config.h"
#include "paired.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "program.h"
#include "sites.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using cmtest::paired;
using cmtest::readOr;

// Tests write this one name again with another number of fights, so that a later run meets a log
// it has partly read before.
const char* const kLog = "WoWCombatLog-010125_100000.txt";
// The leading comma is needed because the text is put after other members of the settings object.
const std::string kBoth = ",\"combat\":true,\"creatures\":true";

// Runs the program, ended after ms milliseconds when it has not finished by then.
cmtest::ran runFor(const std::vector<std::pair<std::string, std::string>>& env,
                   std::vector<std::string> args, int ms) {
  cmtest::runSpec s;
  s.exe = cmtest::hostPath(CM_PROGRAM);
  s.args = std::move(args);
  s.env = env;
  // The limit serves two ends: a short one ends a run in the middle of its work, and 30000 keeps a
  // program that hangs on a device or FIFO from hanging the test. A run ended this way reports
  // status -1.
  s.timeoutMs = ms;
  return cmtest::runProgram(s);
}

// Names in the program folder that are temporary files of a write.
std::vector<std::string> temporaries(const std::string& folder) {
  std::vector<std::string> out;
  // A folder that cannot be listed gives an empty result, the same as one without temporary files.
  auto names = plat::fs::list(folder);
  if (names)
    for (const std::string& n : *names)
      if (n.find(".tmp") != std::string::npos) out.push_back(n);
  return out;
}

// A saved file of Alpha sharing drops, with n kills of one kind of creature.
std::string savedWithKills(int n) {
  // Another n changes both the file and the count for creature 1234, so the next run has new kills
  // to share.
  return "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"Player-1-0001\"] = {\n\t\t\t[\"full\"] = "
         "\"Alpha-Realm\",\n\t\t\t[\"share\"] = {\n\t\t\t\t[\"me\"] = true,\n\t\t\t\t[\"drops\"] "
         "= true,\n\t\t\t},\n\t\t\t[\"kc\"] = {\n\t\t\t\t[1234] = " +
         std::to_string(n) + ",\n\t\t\t},\n\t\t},\n\t},\n}\n";
}

#ifndef _WIN32
// Counts matches that do not overlap: "aa" is found once in "aaa". The part must not be empty, or
// the position would never move on and the loop would not end.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// symlink fails when the name is taken, so whatever is there goes first; a name that is not there
// is no error. Removing a link leaves its target alone. The ASSERT leaves only this helper, and
// the calling test goes on.
void plantLink(const std::string& at, const std::string& to) {
  std::error_code ec;
  std::filesystem::remove(at, ec);
  ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
}

// Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
// here, so a program that simply opened it would wait until its time limit.
void plantFifo(const std::string& at) {
  std::error_code ec;
  std::filesystem::remove(at, ec);
  ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
}

// Three names that look like combat logs lead to two endless devices and a FIFO, beside one real
// log of three fights. The real one must be read in spite of its neighbours.
TEST(HostileFiles, CombatLogsThatAreNotFilesArePassedOverOnce) {
  paired p;
  p.settings(kBoth);
  p.writeLog(kLog, cmtest::fightsLog(3));
  const std::string zero = "WoWCombatLog-010125_110000.txt";
  const std::string random = "WoWCombatLog-010125_120000.txt";
  const std::string fifo = "WoWCombatLog-010125_130000.txt";
  plantLink(plat::fs::join(p.logs, zero), "/dev/zero");
  plantLink(plat::fs::join(p.logs, random), "/dev/urandom");
  plantFifo(plat::fs::join(p.logs, fifo));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sites::script("plain");
    cmtest::ran r = runFor(p.env, {"--now"}, 30000);
    ASSERT_EQ(r.status, 0) << "ended from outside after 30 s\n" << r.out;
    // Each run is a new process, so each names every refused log again, but once only.
    for (const std::string& name : {zero, random, fifo})
      EXPECT_EQ(count(r.out, "  combat log " + name + " not read: "), 1u) << r.out;
    EXPECT_NE(r.out.find("is not a regular file"), std::string::npos) << r.out;
    // The second round has no new fights, so only the first is expected to send summaries.
    if (round == 0) {
      EXPECT_NE(r.out.find("sent sealed fight summaries"), std::string::npos) << r.out;
    }
  }
  cm::combatStore s;
  ASSERT_TRUE(cm::readStore(readOr(p.file("combat.json")), s).ok());
  // Still three after two runs: the fights of the real log were neither lost nor stored again.
  EXPECT_EQ(s.Fights.size(), 3u);
}

TEST(HostileFiles, TheWatcherPassesOverCombatLogsThatAreNotFiles) {
  cmtest::gamePC m(kBoth);
  m.writeLog("WoWCombatLog-091525_210000.txt", cmtest::oneFight());
  plantLink(plat::fs::join(m.logs, "WoWCombatLog-091525_220000.txt"), "/dev/zero");
  plantFifo(plat::fs::join(m.logs, "WoWCombatLog-091525_230000.txt"));
  // The game left the saved file a minute ago: the watcher sends at its second look.
  ASSERT_TRUE(plat::fs::setMtime(m.save, (plat::systemClock().nowSec() - 60) * 1000000000LL));
  sites::script("plain");
  cmtest::startWatcher(m);
  std::string log;
  // Waits at most 240 times 250 ms, one minute, for the summaries to be sent.
  for (int i = 0; i < 240; ++i) {
    log = readOr(plat::fs::join(m.folder, "sync.log"), "");
    if (log.find("sent sealed fight summaries") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  m.endWatchers();
  EXPECT_NE(log.find("sent sealed fight summaries (0 KB): 1 fights"), std::string::npos) << log;
  // The watcher keeps looking at the folder, yet the log names each refused file once and not at
  // every look.
  EXPECT_EQ(count(log, "  combat log WoWCombatLog-091525_220000.txt not read: "), 1u) << log;
  EXPECT_EQ(count(log, "  combat log WoWCombatLog-091525_230000.txt not read: "), 1u) << log;
}

// Unlike a bad combat log, a bad saved file leaves nothing to send, so the run fails with status
// 1. Status -1 would mean that it hung until the limit.
TEST(HostileFiles, SavedFileThatIsNotAFileIsNotSent) {
  struct {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a link to /dev/zero", [](const std::string& at) { plantLink(at, "/dev/zero"); }},
      {"a link to /dev/urandom", [](const std::string& at) { plantLink(at, "/dev/urandom"); }},
      {"a FIFO", [](const std::string& at) { plantFifo(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paired p;
    c.plant(p.save);
    sites::script("plain");
    cmtest::ran r = runFor(p.env, {"--now"}, 30000);
    EXPECT_EQ(r.status, 1) << "ended from outside after 30 s\n" << r.out;
    // This is the whole output: nothing else was tried before or after the refusal.
    EXPECT_EQ(r.out, "Not sent: " + p.save + " is not a regular file\n");
    EXPECT_EQ(p.received(), "<missing>");
  }
}

// Settings that cannot be read are treated as absent, but a line before the usual message gives
// the reason, so the user can tell this from a PC that was never set up.
TEST(HostileFiles, SettingsThatAreNotAFileOrTooLargeCountAsNotSetUp) {
  const char* kNotSetUp = "Not set up yet: run cindermoth-sync without options.\n";
  struct {
    const char* name;
    std::function<void(paired&)> plant;
    const char* why;
  } cases[] = {
      {"a link to /dev/zero", [](paired& p) { plantLink(p.config, "/dev/zero"); },
       "is not a regular file"},
      {"a FIFO", [](paired& p) { plantFifo(p.config); }, "is not a regular file"},
      {"settings padded past 1 MiB",
       [](paired& p) {
         std::string text = readOr(p.config);
         // The spaces go in right after the opening brace, so the text is still valid JSON and
         // only its size can be the reason for refusing it: 1048576 spaces and the settings
         // themselves exceed the bound of 1048576 bytes.
         text.insert(1, std::string(1u << 20, ' '));
         ASSERT_TRUE(plat::fs::writeFile(p.config, text));
       },
       "is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paired p;
    c.plant(p);
    // The exit status is not compared, because without settings --now ends with 1 and --status
    // with 0.
    for (const char* command : {"--now", "--status"}) {
      cmtest::ran r = runFor(p.env, {command}, 30000);
      EXPECT_NE(r.out.find("  config.json not read: " + p.config + " " + c.why + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(kNotSetUp), std::string::npos) << r.out;
    }
  }
}

// A first run makes the state files, then one of them is replaced and a second run follows. Losing
// a state file must not stop the send: the run names the file and the reason, and still exits 0.
TEST(HostileFiles, StateFilesThatAreNotFilesOrTooLargeCountAsUnreadable) {
  struct {
    const char* file;
    bool tooLargeToo;  // the 64 MiB bound; combat.json's is far larger than a test holds
  } files[] = {{"drops-shared.json", true},
               {"creatures-shared.json", true},
               {"combat-state.json", true},
               {"combat.json", false}};
  for (const auto& f : files) {
    for (int kind = 0; kind < 3; ++kind) {
      if (kind == 2 && !f.tooLargeToo) continue;
      SCOPED_TRACE(std::string(f.file) + " kind " + std::to_string(kind));
      paired p(savedWithKills(3));
      p.settings(kBoth);
      p.writeLog(kLog, cmtest::fightsLog(2));
      sites::script("plain");
      ASSERT_EQ(p.now().status, 0);
      const std::string path = p.file(f.file);
      // Makes sure that the first run wrote this file, so that the planting below replaces real
      // state.
      ASSERT_TRUE(plat::fs::exists(path));
      if (kind == 0) plantLink(path, "/dev/zero");
      if (kind == 1) plantFifo(path);
      if (kind == 2) {
        ASSERT_TRUE(plat::fs::writeFile(path, ""));
        // One byte over the bound: 64 MiB is 67108864 bytes and the file becomes 67108865.
        // Resizing extends the file without the test writing that much data.
        std::filesystem::resize_file(path, (64u << 20) + 1);
      }
      // A third fight gives the second run something new to read and store while the state file is
      // unreadable.
      p.writeLog(kLog, cmtest::fightsLog(3));
      sites::script("plain");
      cmtest::ran r = runFor(p.env, {"--now"}, 30000);
      EXPECT_EQ(r.status, 0) << "ended from outside after 30 s\n" << r.out;
      EXPECT_NE(r.out.find("  sent a sealed copy "), std::string::npos) << r.out;
      EXPECT_NE(
          r.out.find(std::string("  ") + f.file + " not read: " + path +
                     (kind == 2 ? " is larger than 67108864 bytes" : " is not a regular file")),
          std::string::npos)
          << r.out;
    }
  }
}

// The run must narrow the folder from 0777 to 0700 and the settings from 0644 to 0600, and must
// replace the planted link with a log of its own.
TEST(HostileFiles, FolderOpenToOthersIsClosedAndLinksInItAreNotWrittenThrough) {
  paired p;
  sites::script("plain");
  ASSERT_EQ(::chmod(p.folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(p.config.c_str(), 0644), 0);
  // Another user planted a link at the log, to a file of theirs they can read.
  const std::string theirs = p.t.file("theirs");
  ASSERT_TRUE(plat::fs::writeFile(theirs, "", 0666));
  plantLink(p.file("sync.log"), theirs);
  cmtest::ran r = runFor(p.env, {"--now"}, 30000);
  EXPECT_EQ(r.status, 0) << r.out;
  struct ::stat st {};
  ASSERT_EQ(::stat(p.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(p.config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readOr(theirs), "");
  // lstat looks at the name itself. stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(::lstat(p.file("sync.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(p.log().find("  sent a sealed copy "), std::string::npos) << p.log();
  // A folder that another user owns is not ours to change.
  if (::geteuid() != 0) return;
  // Giving the folder to another user takes root, so other users stop above. Root could also
  // change the mode of a folder it does not own, which is why 0755 must be seen to survive the
  // run.
  ASSERT_EQ(::chmod(p.folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(p.folder.c_str(), 12345, 12345), 0);
  EXPECT_EQ(runFor(p.env, {"--status"}, 30000).status, 0);
  ASSERT_EQ(::stat(p.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}
#endif

// What the program folder holds but temporary files, each reading as JSON.
void everyStateFileReads(const paired& p) {
  // Settings must decode and still hold the same pairing code, whichever write was cut short.
  // Temporary files are passed over, since an ended write may leave one half written. A failed
  // ASSERT leaves only this function, so a caller that must stop checks HasFatalFailure.
  cm::config c;
  std::string settings = readOr(p.config);
  ASSERT_TRUE(cm::decodeConfig(settings, c).ok()) << settings;
  EXPECT_EQ(c.Code, p.code);
  for (const auto& [name, text] : p.state()) {
    if (name == "config.json" || name.find(".tmp") != std::string::npos) continue;
    EXPECT_TRUE(plat::json::Reader(text).validate().ok()) << name << ": " << text;
  }
}

// Runs are ended at random moments until enough of them were really cut short, with a run to its
// end in between. A temporary file may outlive an ended run, but not the next whole one.
TEST(Crash, KilledAtRandomMomentsNothingIsDamagedAndNoTemporaryFileOutlivesTheNextRun) {
#ifdef _WIN32
  const int wanted = 12;  // every start is slow under Wine
#else
  const int wanted = 100;
#endif
  paired p(savedWithKills(1));
  p.settings(kBoth);
  p.writeLog(kLog, cmtest::fightsLog(2));
  sites::script("plain");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(p.now().status, 0);
  // The length of one whole run sets the range of the random limits. It is at least 2 ms, so the
  // range is never empty.
  const int took =
      std::max<int>(2, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - t0)
                                            .count()));
  // The seed goes into the failure text so that the same limits can be drawn again, though the
  // moment each one hits still depends on the machine.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int kills = 0, killsAtLastWhole = 0;
  std::set<std::string> left;  // temporary files the ended runs left
  // Runs that finish before their limit do not count as kills, so there may be more rounds than
  // kills. The cap of 40 rounds per wanted kill, 4000 for 100, ends the loop on a machine where
  // the runs keep finishing.
  for (int round = 0; kills < wanted && round < 40 * wanted; ++round) {
    // Something new for every file: kills, fights, and so a new store and new counts.
    ASSERT_TRUE(plat::fs::writeFile(p.save, savedWithKills(2 + round)));
    // Goes through 2 to 8 fights and then starts over, so the log also shrinks at times, from 8
    // fights back to 2.
    p.writeLog(kLog, cmtest::fightsLog(2 + round % 7));
    sites::script("plain");
    cmtest::ran r = runFor(p.env, {"--now"}, std::uniform_int_distribution<int>(1, took)(rng));
    if (r.status == -1) ++kills;
    everyStateFileReads(p);
    if (HasFatalFailure()) return;
    for (const std::string& n : temporaries(p.folder)) left.insert(n);
    // Every few kills, a run to its end: what the ended ones left is gone after it.
    if (kills - killsAtLastWhole >= 3 || kills >= wanted) {
      killsAtLastWhole = kills;
      sites::script("plain");
      cmtest::ran whole = p.now();
      ASSERT_EQ(whole.status, 0) << whole.out;
      EXPECT_EQ(temporaries(p.folder), std::vector<std::string>{});
      everyStateFileReads(p);
    }
  }
  // Fails when the cap on rounds came first, as too few runs were then cut short to show anything.
  EXPECT_GE(kills, wanted);
  std::cout << kills << " runs ended from outside, leaving " << left.size()
            << " temporary files between them\n";
  cm::combatStore s;
  ASSERT_TRUE(cm::readStore(readOr(p.file("combat.json")), s).ok());
  std::set<std::string> ids;
  // insert gives false for an ID that is already in the set, so a fight stored twice is named
  // here.
  for (const cm::Fight& f : s.Fights) EXPECT_TRUE(ids.insert(f.ID).second) << f.ID;
}

#ifndef _WIN32
// A small file system mounted as the program folder (only root may mount).
struct smallDisk {
  std::string at;
  bool mounted = false;
  explicit smallDisk(const std::string& folder) : at(folder) {
    // Without root, mounted stays false and the test skips itself.
    if (::geteuid() != 0) return;
    // The mount covers the folder, so files already in it are out of sight until it is undone.
    // With 256 KB, filling it is quick.
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
  }
  ~smallDisk() {
    // MNT_DETACH takes the mount out of the tree at once, even if a process still has a file open
    // on it.
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  // Takes every free byte.
  void fill() const {
    std::string chunk(4096, 'f');
    // Ends only when an append fails, so call it only while the small disk is mounted. Otherwise
    // it would fill the disk that holds the folder.
    while (plat::fs::appendFile(plat::fs::join(at, "filler"), chunk)) {
    }
  }
  void empty() const { ASSERT_TRUE(plat::fs::remove(plat::fs::join(at, "filler"))); }
};

// A first run records 3 kills. The saved file then goes to 5 and the disk is filled: two runs must
// send the sealed copy, post no drop counts and leave the state as it was. Once there is room, the
// 2 new kills go in a single request.
TEST(FullDisk, DropCountsAreNotPostedTwiceAndEveryFailedSaveIsSaid) {
  cmtest::gamePC m(kBoth, "\t\t\t[\"kc\"] = {\n\t\t\t\t[1234] = 3,\n\t\t\t},\n");
  // Read before the mount hides the file, and written back onto the small disk afterwards.
  std::string settings = readOr(m.config);
  // Declared after m, so it is destroyed first and the mount is gone before the machine is cleaned
  // up.
  smallDisk disk(m.folder);
  if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small file system";
  ASSERT_TRUE(plat::fs::writeFile(m.config, settings));
  m.writeLog("WoWCombatLog-091525_210000.txt", cmtest::oneFight());
  sites::script("plain");
  ASSERT_EQ(m.run({"--now"}).status, 0);
  // Counts the requests to the drops address from line from on. The quotes in the search keep
  // longer addresses from matching.
  auto drops = [&](size_t from) {
    size_t n = 0;
    for (const std::string& line : m.requests(from))
      if (line.find("\"/api/drops\"") != std::string::npos) ++n;
    return n;
  };
  const std::string kept = readOr(plat::fs::join(m.folder, "drops-shared.json"));
  ASSERT_EQ(kept, "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{}}");

  // Two more kills, then a full disk, twice over.
  ASSERT_TRUE(plat::fs::writeFile(
      m.save, cmtest::gamePC::saveText("\t\t\t[\"kc\"] = {\n\t\t\t\t[1234] = 5,\n\t\t\t},\n")));
  disk.fill();
  // Leaves out the filler and the log, which are not state. Contents are kept by name, so a
  // temporary file left behind would show up as one more entry.
  const auto files = [&] {
    std::map<std::string, std::string> out;
    auto names = plat::fs::list(m.folder);
    if (names.ok())
      for (const std::string& n : names.value())
        if (n != "filler" && n != "sync.log") out[n] = readOr(plat::fs::join(m.folder, n));
    return out;
  };
  const auto state = files();
  size_t from = m.requestCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sites::script("plain");
    cmtest::ran r = m.run({"--now"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  sent a sealed copy "), std::string::npos) << r.out;
    // The counts are given up when their record cannot be written. Posted without it, the same
    // kills would go out again at the next run.
    EXPECT_NE(r.out.find("  drop counts not shared: write "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  settings not saved: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  combat store not saved: "), std::string::npos) << r.out;
    // Each "not saved" line gives the system's reason, and the drop counts line gives it once more
    // under other words. With two such lines the reason appears 2 + 1 = 3 times.
    EXPECT_EQ(count(r.out, "No space left on device"), count(r.out, "not saved: ") + 1) << r.out;
    EXPECT_EQ(files(), state);  // nothing damaged, no temporary file left
  }
  // from was taken before the loop, so this covers both runs on the full disk.
  EXPECT_EQ(drops(from), 0u);

  // Room again: the two kills go once.
  disk.empty();
  sites::script("plain");
  from = m.requestCount();
  cmtest::ran r = m.run({"--now"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("not saved"), std::string::npos) << r.out;
  EXPECT_EQ(drops(from), 1u);
  EXPECT_EQ(readOr(plat::fs::join(m.folder, "drops-shared.json")),
            "{\"kills\":{\"1234\":5},\"drops\":{},\"zones\":{}}");
  // With the record now at 5, a further run finds no new kills and posts nothing.
  from = m.requestCount();
  EXPECT_EQ(m.run({"--now"}).status, 0);
  EXPECT_EQ(drops(from), 0u);
  EXPECT_EQ(temporaries(m.folder), std::vector<std::string>{});
  m.endWatchers();
}
#endif

}  // namespace

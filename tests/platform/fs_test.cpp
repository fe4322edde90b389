// The file layer against what a PC may hold in the program's places: FIFOs, devices and
// links where files are expected, files larger than any the program writes, names taken
// before a write, and temporary files left by processes that ended.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tempdir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using cmtest::readOr;
using cmtest::TempDir;
namespace fsys = std::filesystem;

#ifdef _WIN32
unsigned long ownPid() { return GetCurrentProcessId(); }
#else
unsigned long ownPid() { return static_cast<unsigned long>(::getpid()); }
#endif

// A file of `size` bytes that takes no room (a hole).
void sparse(const std::string& path, uintmax_t size) {
  ASSERT_TRUE(plat::fs::writeFile(path, ""));
#ifdef _WIN32
  fsys::resize_file(fsys::path(plat::widen(path)), size);
#else
  fsys::resize_file(path, size);
#endif
}

#ifndef _WIN32
int modeOf(const std::string& path) {
  struct ::stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}
#endif

TEST(ReadFile, TakesRegularFilesUpToTheLimitAndTurnsDownTheRest) {
  TempDir t;
  const std::string small = t.file("small");
  ASSERT_TRUE(plat::fs::writeFile(small, std::string(100, 'x')));
  struct {
    size_t limit;
    bool ok;
  } cases[] = {{100, true}, {1000, true}, {99, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    plat::fs::Refusal why;
    auto r = plat::fs::readFile(small, c.limit, &why);
    EXPECT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, std::string(100, 'x'));
      EXPECT_FALSE(why);
    } else {
      EXPECT_EQ(why.tooLarge, 100);
      EXPECT_FALSE(why.notRegular);
      EXPECT_NE(r.error().find("is larger than " + std::to_string(c.limit) + " bytes"),
                std::string::npos)
          << r.error();
    }
  }
  // A 200 MiB file against an 8 MiB limit: turned down with its size, never held whole.
  const std::string big = t.file("big");
  sparse(big, 200u << 20);
  plat::fs::Refusal why;
  auto r = plat::fs::readFile(big, 8u << 20, &why);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(why.tooLarge, int64_t{200} << 20);
  // A missing file is an error but no refusal.
  plat::fs::Refusal none;
  EXPECT_FALSE(plat::fs::readFile(t.file("missing"), 10, &none).ok());
  EXPECT_FALSE(none);
}

// Paths that are not regular files, made in t: a name and the path.
std::vector<std::pair<std::string, std::string>> notRegularFiles(TempDir& t) {
  std::vector<std::pair<std::string, std::string>> out;
#ifdef _WIN32
  out.push_back({"the NUL device", "NUL"});
  (void)t;
#else
  const std::string fifo = t.file("fifo");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  out.push_back({"a FIFO without a writer", fifo});
  for (const char* dev : {"/dev/zero", "/dev/urandom"}) {
    std::string link = t.file(plat::fs::baseName(dev));
    EXPECT_EQ(::symlink(dev, link.c_str()), 0);
    out.push_back({std::string("a link to ") + dev, link});
  }
  out.push_back({"a folder", t.path()});
#endif
  return out;
}

TEST(ReadFile, WhatIsNotARegularFileIsTurnedDownAtOnce) {
  TempDir t;
  for (const auto& [name, path] : notRegularFiles(t)) {
    SCOPED_TRACE(name);
    plat::fs::Refusal why;
    auto r = plat::fs::readFile(path, 1u << 20, &why);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(why.notRegular);
    EXPECT_NE(r.error().find("is not a regular file"), std::string::npos) << r.error();
    auto in = plat::fs::openRead(path);
    ASSERT_FALSE(in.ok());
    EXPECT_NE(in.error().find("is not a regular file"), std::string::npos) << in.error();
  }
}

TEST(OpenRead, ReadsNoFurtherThanTheSizeAtTheOpening) {
  TempDir t;
  const std::string path = t.file("log.txt");
  ASSERT_TRUE(plat::fs::writeFile(path, "first line\n"));
  auto in = plat::fs::openRead(path);
  ASSERT_TRUE(in.ok()) << in.error();
  ASSERT_TRUE(plat::fs::appendFile(path, "written meanwhile\n"));
  std::string got;
  char buf[4];
  for (;;) {
    auto n = (*in)->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "first line\n");
  EXPECT_EQ((*in)->info()->size, 11);
  // From an offset, the same end.
  ASSERT_TRUE((*in)->seek(6));
  auto n = (*in)->read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "line");
  // The next opening sees what was added.
  auto again = plat::fs::openRead(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->info()->size, 29);
}

TEST(ReadFile, FileChangedBetweenALookUpAndTheReadIsJudgedOnWhatWasRead) {
  TempDir t;
  const std::string path = t.file("Cindermoth.lua");
  ASSERT_TRUE(plat::fs::writeFile(path, "CindermothDB = {}\n"));
  ASSERT_EQ(plat::fs::stat(path)->size, 18);
  plat::fs::setOpenHook([&](const std::string& p) {
    if (p == path) sparse(path, 200u << 20);
  });
  plat::fs::Refusal why;
  auto r = plat::fs::readFile(path, 8u << 20, &why);
  plat::fs::setOpenHook(nullptr);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(why.tooLarge, int64_t{200} << 20);
}

// The temporary names a write of path tries, in order, seen through the fault hook.
std::vector<std::string> namesTried(const std::string& path, std::string_view data,
                                    plat::Status* result = nullptr) {
  std::vector<std::string> tried;
  plat::fs::setFaultHook([&](std::string_view op, const std::string& p) {
    if (op == "create") tried.push_back(p);
    return false;
  });
  plat::Status s = plat::fs::writeAtomic(path, data);
  plat::fs::setFaultHook(nullptr);
  EXPECT_TRUE(s.ok()) << s.error();
  if (result) *result = s;
  return tried;
}

// The counter of a temporary name "<path>.tmp<pid>-<n>".
unsigned long counterOf(const std::string& tmp) {
  return std::stoul(tmp.substr(tmp.rfind('-') + 1));
}

TEST(WriteAtomic, TakenTemporaryNamesAreNeverWrittenThrough) {
  TempDir t;
  const std::string path = t.file("config.json");
  const std::string victim = t.file("victim");
  ASSERT_TRUE(plat::fs::writeFile(victim, "someone else's"));
  std::vector<std::string> first = namesTried(path, "one");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].rfind(path + ".tmp" + std::to_string(ownPid()) + "-", 0), 0u) << first[0];
  // The next five names are taken: by links to another file (where the system has them)
  // and by files of someone else.
  unsigned long n = counterOf(first[0]);
  std::vector<std::string> planted;
  for (unsigned long k = n + 1; k <= n + 5; ++k) {
    std::string name = path + plat::format(".tmp%lu-%lu", ownPid(), k);
    planted.push_back(name);
#ifndef _WIN32
    if (k % 2 == 0) {
      ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
      continue;
    }
#endif
    ASSERT_TRUE(plat::fs::writeFile(name, "planted"));
  }
  std::vector<std::string> second = namesTried(path, "two");
  EXPECT_EQ(second.size(), 6u);
  EXPECT_EQ(readOr(path), "two");
  EXPECT_EQ(readOr(victim), "someone else's");
  for (const std::string& name : planted) {
    std::error_code ec;
#ifndef _WIN32
    if (fsys::is_symlink(name, ec)) continue;
#endif
    EXPECT_EQ(readOr(name), "planted") << name;
  }
}

TEST(Staged, TheFileChangesOnlyAtTheCommit) {
  TempDir t;
  const std::string path = t.file("drops-shared.json");
  ASSERT_TRUE(plat::fs::writeFile(path, "old"));
  {
    auto staged = plat::fs::stage(path, "new");
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_EQ(readOr(staged->temporary()), "new");
    EXPECT_EQ(readOr(path), "old");
    // Ended without a commit: nothing changed, nothing left.
  }
  EXPECT_EQ(readOr(path), "old");
  EXPECT_EQ(plat::fs::list(t.path())->size(), 1u);
  auto staged = plat::fs::stage(path, "new");
  ASSERT_TRUE(staged.ok());
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(readOr(path), "new");
  EXPECT_FALSE(staged->commit().ok());  // only once
  EXPECT_EQ(plat::fs::list(t.path())->size(), 1u);
  // A failed rename leaves the old file and no temporary one.
  ASSERT_TRUE(plat::fs::writeFile(path, "old"));
  auto third = plat::fs::stage(path, "third");
  ASSERT_TRUE(third.ok());
  plat::fs::setFaultHook([](std::string_view op, const std::string&) { return op == "rename"; });
  plat::Status s = third->commit();
  plat::fs::setFaultHook(nullptr);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(readOr(path), "old");
  EXPECT_EQ(plat::fs::list(t.path())->size(), 1u);
}

TEST(RemoveLeftovers, OnlyTemporaryNamesWhoseWriterEnded) {
  TempDir t;
  const std::string self = std::to_string(ownPid());
  // 999999996 is no process: above the largest process id of Linux, and so far above
  // Windows' that it is never given out.
  const std::string gone = "999999996";
  std::vector<std::string> kept = {
      "config.json",        "config.json.tmp" + self + "-0", "config.json.tmp",
      "config.json.tmpx-1", "config.json.tmp" + gone,        "config.json.tmp" + gone + "-",
      ".tmp" + gone + "-1"};
  std::vector<std::string> removed = {"config.json.tmp" + gone + "-0",
                                      "combat.json.tmp" + gone + "-12"};
#ifndef _WIN32
  // A process that has ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  removed.push_back("combat-state.json.tmp" + std::to_string(child) + "-3");
  // A process that runs.
  kept.push_back("combat-state.json.tmp" + std::to_string(::getppid()) + "-3");
#endif
  for (const auto& n : kept) ASSERT_TRUE(plat::fs::writeFile(t.file(n), "x"));
  for (const auto& n : removed) ASSERT_TRUE(plat::fs::writeFile(t.file(n), "x"));
  // Of one file only.
  EXPECT_EQ(plat::fs::removeLeftovers(t.path(), "config.json"), 1);
  EXPECT_FALSE(plat::fs::exists(t.file(removed[0])));
  EXPECT_TRUE(plat::fs::exists(t.file(removed[1])));
  // Of every file.
  EXPECT_EQ(plat::fs::removeLeftovers(t.path()), static_cast<int>(removed.size()) - 1);
  auto names = plat::fs::list(t.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()),
            std::set<std::string>(kept.begin(), kept.end()));
  // A write of the file removes its own leftovers.
  ASSERT_TRUE(plat::fs::writeFile(t.file(removed[0]), "x"));
  ASSERT_TRUE(plat::fs::writeAtomic(t.file("config.json"), "{}"));
  EXPECT_FALSE(plat::fs::exists(t.file(removed[0])));
}

TEST(AppendFile, WhatStandsInTheWayIsReplacedNotWrittenThrough) {
  TempDir t;
  const std::string victim = t.file("victim");
  ASSERT_TRUE(plat::fs::writeFile(victim, "someone else's"));
  struct {
    const char* name;
    std::function<bool(const std::string&)> plant;
  } cases[] = {
#ifdef _WIN32
      {"a link to another file",
       [&](const std::string& p) {
         // Links need developer mode or rights that a test may lack; then it is skipped.
         return CreateSymbolicLinkW(plat::widen(p).c_str(), plat::widen(victim).c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
       }},
#else
      {"a link to another file",
       [&](const std::string& p) { return ::symlink(victim.c_str(), p.c_str()) == 0; }},
      {"a link to nothing",
       [&](const std::string& p) { return ::symlink(t.file("nothing").c_str(), p.c_str()) == 0; }},
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = t.file("sync.log");
    (void)plat::fs::remove(log);
    if (!c.plant(log)) GTEST_SKIP() << "cannot make " << c.name << " here";
    ASSERT_TRUE(plat::fs::appendFile(log, "a line\n"));
    ASSERT_TRUE(plat::fs::appendFile(log, "another\n"));
    EXPECT_EQ(readOr(log), "a line\nanother\n");
    EXPECT_EQ(readOr(victim), "someone else's");
    EXPECT_FALSE(plat::fs::exists(t.file("nothing")));
#ifndef _WIN32
    EXPECT_FALSE(fsys::is_symlink(log));
    EXPECT_TRUE(fsys::is_regular_file(log));
    EXPECT_EQ(modeOf(log), 0600);
#endif
  }
}

// The kept-aside names: the first free number, never a file kept earlier, and the kept
// file to its owner alone.
TEST(KeepAside, TakesTheFirstFreeNameAndNeverReplacesAnEarlierOne) {
  TempDir t;
  const std::string file = t.file("combat.json");
  ASSERT_TRUE(plat::fs::writeFile(t.file("combat.json.damaged-2"), "planted", 0644));
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_TRUE(plat::fs::writeFile(file, text, 0644));
    auto kept = plat::fs::keepAside(file, "damaged");
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_FALSE(plat::fs::exists(file));
    EXPECT_EQ(readOr(*kept), text);
#ifndef _WIN32
    EXPECT_EQ(modeOf(*kept), 0600);
#endif
  }
  EXPECT_EQ(readOr(t.file("combat.json.damaged-1")), "first");
  EXPECT_EQ(readOr(t.file("combat.json.damaged-2")), "planted");
  EXPECT_EQ(readOr(t.file("combat.json.damaged-3")), "second");
  EXPECT_EQ(readOr(t.file("combat.json.damaged-4")), "third");
  EXPECT_FALSE(plat::fs::keepAside(file, "damaged").ok());  // nothing there to keep
}

TEST(ReadKept, TellsAMissingFileFromADamagedOne) {
  TempDir t;
  plat::fs::Refusal why;
  EXPECT_FALSE(plat::fs::readKept(t.file("missing"), 10, &why).ok());
  EXPECT_TRUE(why.missing);
  EXPECT_FALSE(why);
  ASSERT_TRUE(plat::fs::writeFile(t.file("big"), std::string(11, 'x')));
  why = {};
  EXPECT_FALSE(plat::fs::readKept(t.file("big"), 10, &why).ok());
  EXPECT_FALSE(why.missing);
  EXPECT_EQ(why.tooLarge, 11);
  EXPECT_TRUE(plat::fs::exists(t.file("big")));  // damaged files are for their unit to keep
}

TEST(RestrictMode, TakesAwayWhatOthersMayDoWithOwnFilesOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits are POSIX's";
#else
  TempDir t;
  const std::string folder = t.file("Cindermoth Sync");
  ASSERT_TRUE(plat::fs::mkdirAll(folder));
  const std::string cfg = plat::fs::join(folder, "config.json");
  ASSERT_TRUE(plat::fs::writeFile(cfg, "{}"));
  struct {
    std::string path;
    int before, wanted, after;
  } cases[] = {
      {folder, 0777, 0700, 0700}, {folder, 0755, 0700, 0700}, {folder, 0700, 0700, 0700},
      {cfg, 0644, 0600, 0600},    {cfg, 0666, 0600, 0600},    {cfg, 0400, 0600, 0400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.before));
    ASSERT_EQ(::chmod(c.path.c_str(), static_cast<mode_t>(c.before)), 0);
    EXPECT_TRUE(plat::fs::restrictMode(c.path, c.wanted));
    EXPECT_EQ(modeOf(c.path), c.after);
  }
  // A link is not followed: what it points at keeps its bits.
  const std::string other = t.file("other");
  ASSERT_TRUE(plat::fs::writeFile(other, "x", 0644));
  ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
  const std::string link = plat::fs::join(folder, "link");
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  EXPECT_FALSE(plat::fs::restrictMode(link, 0600).ok());
  EXPECT_EQ(modeOf(other), 0644);
#endif
}

TEST(FaultHook, EachCallFailsWhereItSaysAndLeavesTheDiskAsItWas) {
  TempDir t;
  const std::string f = t.file("state.json");
  const std::string text(100000, 'x');
  const std::string old = "old";
  struct Case {
    const char* op;
    std::function<bool()> call;  // true when the call succeeded
    std::string after;           // f's bytes after the failed call
  };
  const std::vector<Case> cases = {
      {"open", [&] { return plat::fs::readFile(f).ok(); }, old},
      {"read", [&] { return plat::fs::readFile(f).ok(); }, old},
      {"open", [&] { return plat::fs::openRead(f).ok(); }, old},
      {"read",
       [&] {
         auto in = plat::fs::openRead(f);
         char b[4];
         return in && (*in)->read(b, sizeof b).ok();
       },
       old},
      {"stat", [&] { return plat::fs::stat(f).ok(); }, old},
      {"stat", [&] { return plat::fs::exists(f); }, old},
      {"list", [&] { return plat::fs::list(t.path()).ok(); }, old},
      {"create", [&] { return plat::fs::writeFile(f, text).ok(); }, old},
      // A write cut after half its bytes, as on a full disk: writeFile leaves them, a
      // staged write leaves the old file.
      {"write", [&] { return plat::fs::writeFile(f, text).ok(); }, text.substr(0, 50000)},
      {"write", [&] { return plat::fs::writeAtomic(f, text).ok(); }, old},
      {"write", [&] { return plat::fs::appendFile(f, text).ok(); }, old + text.substr(0, 50000)},
      {"fsync", [&] { return plat::fs::writeAtomic(f, text).ok(); }, old},
      {"rename", [&] { return plat::fs::writeAtomic(f, text).ok(); }, old},
      {"rename", [&] { return plat::fs::rename(f, t.file("other")).ok(); }, old},
      {"remove", [&] { return plat::fs::remove(f).ok(); }, old},
      {"mkdir", [&] { return plat::fs::mkdirAll(t.file("sub/deeper")).ok(); }, old},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.op);
    ASSERT_TRUE(plat::fs::writeFile(f, old));
    int asked = 0;
    plat::fs::setFaultHook([&](std::string_view op, const std::string&) {
      if (op != k.op) return false;
      ++asked;
      return true;
    });
    bool ok = k.call();
    plat::fs::setFaultHook(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(readOr(f), k.after);
    // Nothing else is left in the folder: no temporary file, no moved file.
    auto names = plat::fs::list(t.path());
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"state.json"});
  }
}

TEST(FileTimes, DatesFarFromNowKeepTheirSecondsAndNanoseconds) {
  TempDir t;
  const std::string f = t.file("WoWCombatLog-300.txt");
  ASSERT_TRUE(plat::fs::writeFile(f, "x"));
  // 2300 is past what 64-bit nanoseconds since 1970 hold (1677 to 2262); the file
  // systems here keep no time before 1901.
  const plat::fs::fileTime times[] = {
      {10413792000, 123456700},  // 2300-01-01
      {-631152000, 500},         // 1950-01-01
      {1700000000, 999999900},
      {0, 0},
  };
  for (const auto& want : times) {
    SCOPED_TRACE(want.sec);
    ASSERT_TRUE(plat::fs::setMtime(f, want));
    auto st = plat::fs::stat(f);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->mtime.sec, want.sec);
    // Windows keeps 100 ns steps.
    EXPECT_EQ(st->mtime.nsec / 100, want.nsec / 100);
    auto in = plat::fs::openRead(f);
    ASSERT_TRUE(in);
    EXPECT_EQ((*in)->info()->mtime, st->mtime);
  }
  // How long ago, from now: held within range rather than wrapped.
  const int64_t now = int64_t{1767000000} * 1000000000;
  EXPECT_LT(plat::fs::nsSince(times[0], now), 0);
  EXPECT_GT(plat::fs::nsSince(times[1], now), 0);
  EXPECT_EQ(plat::fs::nsSince({-10098547200, 0}, now), INT64_MAX);  // 1650
  EXPECT_EQ(plat::fs::nsSince({-1000000000, 5}, now), (int64_t{2767000000} * 1000000000) - 5);
  EXPECT_EQ(plat::fs::nsSince({1767000000 - 20, 0}, now), int64_t{20} * 1000000000);
  EXPECT_EQ(plat::fs::nsSince({-int64_t{1} << 62, 0}, now), INT64_MAX);
  EXPECT_EQ(plat::fs::nsSince({int64_t{1} << 62, 0}, now), INT64_MIN);
}

}  // namespace

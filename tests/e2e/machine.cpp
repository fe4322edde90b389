#include "machine.h"

#include "paired.h"

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "program.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#endif

// Under AddressSanitizer: a small quarantine of freed memory for this test process. A
// program started with posix_spawn (vfork) has this process's peak resident memory counted
// as its own when it execs, so a test process grown by the quarantine over many tests made
// the measured peak of a small send look large.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace cmtest {

std::string program() { return hostPath(CM_PROGRAM); }

machine::machine() {
  (void)plat::fs::mkdirAll(appdata);
  env = {{"APPDATA", appdata},
         {"ProgramFiles(x86)", ""},
         {"ProgramFiles", ""},
         {"XDG_CONFIG_HOME", t.file("xdg-config")},
         {"XDG_RUNTIME_DIR", t.file("run")},
         {"HOME", t.file("home")},
         {"DISPLAY", ""},
         {"WAYLAND_DISPLAY", ""}};
#ifndef _WIN32
  // No real browser: a stand-in on the search path records the address it was given.
  (void)plat::fs::mkdirAll(t.file("run"));
  (void)plat::fs::mkdirAll(t.file("bin"));
  (void)plat::fs::writeFile(t.file("bin/xdg-open"),
                            "#!/bin/sh\nprintf '%s\\n' \"$@\" >>\"" + t.file("browser") + "\"\n",
                            0700);
  env.push_back({"PATH", t.file("bin") + ":/usr/bin:/bin"});
  env.push_back({"WINEPREFIX", t.file("wineprefix")});
#else
  job = CreateJobObjectW(nullptr, nullptr);
#endif
}

ran machine::run(std::vector<std::string> args, const std::string& input) {
  runSpec s;
  s.exe = program();
  s.args = std::move(args);
  s.env = env;
  s.input = input;
  s.job = job;
  s.memoryLimit = memoryLimit;
  s.inputFile = inputFile;
  return runProgram(s);
}

std::string machine::addSave(const std::string& root, const std::string& flavour,
                             const std::string& account, const std::string& bytes) {
  std::string d = plat::fs::join(plat::fs::join(plat::fs::join(root, flavour), "WTF"), "Account");
  d = plat::fs::join(plat::fs::join(d, account), "SavedVariables");
  (void)plat::fs::mkdirAll(d);
  std::string path = plat::fs::join(d, "Cindermoth.lua");
  (void)plat::fs::writeFile(path, bytes);
  return path;
}

void machine::endWatchers() {
#ifdef _WIN32
  // Only what this machine started: other tests run the same program at the same time.
  if (!job) return;
  TerminateJobObject(static_cast<HANDLE>(job), 1);
  // Termination may finish after the call returns, so poll until the job has no active process,
  // for at most 200 x 25 ms = 5 s.
  for (int i = 0; i < 200; ++i) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(static_cast<HANDLE>(job), JobObjectBasicAccountingInformation,
                                   &info, sizeof info, nullptr) ||
        info.ActiveProcesses == 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
#else
  // The watchers are the processes whose environment names this machine's folder.
  std::string mark = "APPDATA=" + appdata;
  // A killed process can take a moment to vanish, so the scan repeats until a round finds no
  // match, with 20 rounds as the limit.
  for (int round = 0; round < 20; ++round) {
    bool any = false;
    DIR* d = opendir("/proc");
    while (d) {
      dirent* e = readdir(d);
      if (!e) break;
      int pid = atoi(e->d_name);
      // atoi gives 0 for entries such as "self", and kill with pid 0 would signal the test's own
      // process group.
      if (pid <= 0) continue;
      auto environ = plat::fs::readFile("/proc/" + std::string(e->d_name) + "/environ");
      if (!environ) continue;
      std::string text = *environ;
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        // Entries end in a NUL and must equal the mark as a whole: the mark APPDATA=/tmp/a does
        // not match APPDATA=/tmp/ab.
        if (text.compare(at, end - at, mark) == 0) {
          kill(pid, SIGKILL);
          any = true;
          break;
        }
        at = end + 1;
      }
    }
    if (d) closedir(d);
    if (!any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
#endif
}

machine::~machine() {
  // Members are destroyed after this body, so the watchers are ended before t goes.
  endWatchers();
#ifdef _WIN32
  if (job) CloseHandle(static_cast<HANDLE>(job));
#endif
}

}  // namespace cmtest

namespace cmtest {

// extra is pasted just before the closing brace, so it must be empty or start with a comma.
void setUp(machine& m, const std::string& extra) {
  std::string save = m.t.file("Cindermoth.lua");
  (void)plat::fs::writeFile(save, "CindermothDB = {}\n");
  (void)plat::fs::mkdirAll(m.folder);
  (void)plat::fs::writeFile(
      m.config,
      "{\"code\":\"cmv1."
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\","
      "\"file\":" +
          jsonText(save) + extra + "}");
}

void startWatcher(machine& m) {
  runSpec s;
  s.exe = program();
  s.args = {"--run"};
  s.env = m.env;
  s.job = m.job;
  s.noWait = true;
  (void)runProgram(s);
  // It says "watching" in its log once it holds the name and has loaded the settings.
  std::string log = plat::fs::join(m.folder, "sync.log");
  // Waits up to 400 x 25 ms = 10 s, reading a log that does not exist yet as empty. A timeout
  // marks the test failed but does not stop it.
  for (int i = 0; i < 400; ++i) {
    if (readOr(log, "").find("  watching ") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ADD_FAILURE() << "the watcher did not start";
}

}  // namespace cmtest

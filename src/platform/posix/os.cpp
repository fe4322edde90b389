#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/url.h"

extern char** environ;

namespace plat::os {

namespace {

// How long the browser's opener is watched for a failure.
constexpr int kOpenerWaitMs = 3000;

std::string lockPath(const std::string& name, const std::string& dir) {
  std::string base = name.substr(name.rfind('\\') + 1);  // npos + 1 == 0
  for (char& c : base)
    if (c == '/') c = '_';
  if (base.empty()) base = "instance";
  return fs::join(dir, base + ".lock");
}

std::string autostartPath(const std::string& name) {
  std::string config = userConfigDir();
  if (config.empty()) return {};
  return fs::join(fs::join(config, "autostart"), name + ".desktop");
}

// Standard input and output of a started program go to /dev/null.
struct Spawn {
  posix_spawn_file_actions_t actions;
  bool made = false;
  bool ready = false;
  Spawn() {
    made = ready = posix_spawn_file_actions_init(&actions) == 0;
    for (int fd = 0; ready && fd < 3; ++fd)
      ready = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                               fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
  }
  ~Spawn() {
    if (made) posix_spawn_file_actions_destroy(&actions);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  // errno-style code, 0 when started.
  int start(const std::string& program, const std::vector<std::string>& args, pid_t* pid) {
    if (!ready) return ENOMEM;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return posix_spawnp(pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  }
};

std::string startError(const std::string& program, int code) {
  return format("cannot start %s: %s", fs::baseName(program).c_str(), std::strerror(code));
}

int waitFor(pid_t pid, int* status) {
  for (;;) {
    pid_t r = waitpid(pid, status, 0);
    if (r == pid) return 0;
    if (r < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

namespace {

// Opens the lock file at path as a regular file of this user with one name. One planted
// by someone else (a link, another user's file, a second name of a file elsewhere) must
// not decide for us: unless another user's process holds it locked, it is replaced once by
// a new file. -1 when no lock file can be had, with *problem saying why (the file named
// as shown); *problem also says what was replaced.
int openOwnLock(const std::string& path, const std::string& shown, std::string* problem) {
  auto say = [&](std::string text) {
    if (problem) *problem = std::move(text);
  };
  std::string replaced;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (attempt > 0 ? O_EXCL : 0);
    int fd = ::open(path.c_str(), flags, 0600);
    std::string wrong;
    if (fd < 0) {
      int e = errno;
      if (attempt > 0 || (e != ELOOP && e != EACCES && e != ENXIO && e != EISDIR)) {
        say(format("the lock file %s cannot be opened: %s", shown.c_str(), std::strerror(e)));
        return -1;
      }
      wrong = e == EACCES ? "it belonged to another user" : "it was not a regular file";
    } else {
      struct stat st;
      if (fstat(fd, &st) != 0) {
        say(format("the lock file %s cannot be read: %s", shown.c_str(), std::strerror(errno)));
        ::close(fd);
        return -1;
      }
      if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
        if (!replaced.empty())
          say(format("the lock file %s was replaced, as %s", shown.c_str(), replaced.c_str()));
        return fd;
      }
      if (!S_ISREG(st.st_mode)) {
        wrong = "it was not a regular file";
      } else if (st.st_uid != geteuid()) {
        wrong =
            format("it belonged to another user (uid %lu)", static_cast<unsigned long>(st.st_uid));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
          ::close(fd);
          say(
              format("the lock file %s belongs to another user (uid %lu), whose program holds it; "
                     "this one starts once that ends",
                     shown.c_str(), static_cast<unsigned long>(st.st_uid)));
          return -1;
        }
      } else {
        wrong = "it had more than one link";
      }
      ::close(fd);
    }
    if (attempt > 0 || ::unlink(path.c_str()) != 0) {
      say(format("the lock file %s cannot be used, as %s, and cannot be replaced: %s",
                 shown.c_str(), wrong.c_str(), std::strerror(errno)));
      return -1;
    }
    replaced = wrong;
  }
  return -1;
}

}  // namespace

bool singleInstance(const std::string& name, const std::string& lockDir, std::string* problem) {
  const std::string path = lockPath(name, lockDir);
  int fd = openOwnLock(path, fs::baseName(path), problem);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;  // another instance of this user
  }
  return true;  // the descriptor stays open, and the lock with it, until the process ends
}

void hideConsole() {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid > 0) _exit(0);
  // The child keeps the parent's open files, and with them any flock lock, which belongs
  // to the shared open file description. If fork failed, this process stays but still
  // lets go of the terminal's input and output.
  if (pid == 0) setsid();
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  for (int target = 0; target < 3; ++target) dup2(fd, target);
  if (fd > 2) ::close(fd);
}

Status addStartupEntry(const std::string& name, const std::string& exePath,
                       const std::string& arg) {
  std::string path = autostartPath(name);
  if (path.empty()) return Err{"cannot find the user's configuration folder"};
  Status made = fs::mkdirAll(fs::dirName(path), 0700);
  if (!made) return made;
  std::string text = "[Desktop Entry]\nType=Application\nName=" + desktopValue(name) +
                     "\nExec=" + desktopExecArg(exePath) + " " + desktopExecArg(arg) +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return fs::writeAtomic(path, text, 0600);
}

Status removeStartupEntry(const std::string& name) {
  std::string path = autostartPath(name);
  if (path.empty()) return Err{"cannot find the user's configuration folder"};
  if (!fs::exists(path)) return Err{"there is no start-up entry"};
  return fs::remove(path);
}

bool startsWithSystem(const std::string& name) {
  std::string path = autostartPath(name);
  return !path.empty() && fs::exists(path);
}

Status openBrowser(const std::string& url) {
  Status ok = url::checkWebAddress(url);
  if (!ok) return ok;
  auto status = startWatched("xdg-open", {url}, kOpenerWaitMs);
  if (!status) return status.err();
  if (*status == 0) return {};
  // xdg-open's own exit statuses.
  const char* why = *status == 3   ? "no browser is set up on this system"
                    : *status == 4 ? "the browser did not take the address"
                                   : "the browser could not be started";
  return Err{format("%s (xdg-open ended with status %d)", why, *status)};
}

std::string machineRegistryText(const std::string&, const std::string&) { return {}; }

std::string fixedDrives() { return {}; }

Result<int> run(const std::string& program, const std::vector<std::string>& args) {
  Spawn spawn;
  pid_t pid = 0;
  if (int e = spawn.start(program, args, &pid)) return Err{startError(program, e)};
  int status = 0;
  if (int e = waitFor(pid, &status))
    return Err{format("cannot wait for %s: %s", fs::baseName(program).c_str(), std::strerror(e))};
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return Err{format("%s was ended by signal %d", fs::baseName(program).c_str(),
                    WIFSIGNALED(status) ? WTERMSIG(status) : 0)};
}

namespace {

// What the short-lived middle process of a detached start reports through its pipe.
struct startReport {
  int kind = 0;  // 0 started (and, when watched, still running or ended with 0)
  int value = 0;
};
enum { kStartFailed = 1, kEndedWith = 2, kEndedBySignal = 3 };

// Two steps: a short-lived child starts the program in a new session and ends (after
// watching it for up to waitMs), and is reaped here; the program is then nobody's child to
// reap. The child reports through a pipe.
Result<startReport> startApart(const std::string& program, const std::vector<std::string>& args,
                               int waitMs) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return Err{startError(program, errno)};
  fcntl(pipefd[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipefd[1], F_SETFD, FD_CLOEXEC);
  std::fflush(nullptr);
  pid_t mid = fork();
  if (mid < 0) {
    int e = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return Err{startError(program, e)};
  }
  if (mid == 0) {
    ::close(pipefd[0]);
    setsid();
    Spawn spawn;
    pid_t pid = 0;
    startReport r;
    if (int e = spawn.start(program, args, &pid)) {
      r = {kStartFailed, e};
    } else {
      for (int waited = 0; waited < waitMs; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            r = {kEndedWith, WEXITSTATUS(status)};
          else if (WIFSIGNALED(status))
            r = {kEndedBySignal, WTERMSIG(status)};
          break;
        }
        struct timespec pause = {0, 20'000'000};
        nanosleep(&pause, nullptr);
      }
    }
    // A report that does not get through is read short by the parent, which then says the
    // start failed: nothing more can be done from here.
    ssize_t w = ::write(pipefd[1], &r, sizeof r);
    (void)w;
    _exit(0);
  }
  ::close(pipefd[1]);
  startReport r;
  ssize_t got;
  do got = ::read(pipefd[0], &r, sizeof r);
  while (got < 0 && errno == EINTR);
  ::close(pipefd[0]);
  int status = 0;
  waitFor(mid, &status);
  if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Err{startError(program, ECHILD)};
  if (r.kind == kStartFailed) return Err{startError(program, r.value)};
  return r;
}

}  // namespace

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  auto r = startApart(program, args, 0);
  if (!r) return r.err();
  return {};
}

Result<int> startWatched(const std::string& program, const std::vector<std::string>& args,
                         int waitMs) {
  auto r = startApart(program, args, waitMs);
  if (!r) return r.err();
  if (r->kind == kEndedBySignal)
    return Err{format("%s was ended by signal %d", fs::baseName(program).c_str(), r->value)};
  return r->kind == kEndedWith ? r->value : 0;
}

Result<HeldLock> takeLock(const std::string& name, const std::string& lockDir, int64_t waitMs,
                          const std::function<void()>& onWait, bool* timedOut) {
  const std::string path = lockPath(name, lockDir);
  std::string problem;
  int fd = openOwnLock(path, visible(path), &problem);
  if (fd < 0) return Err{problem};
  if (!problem.empty()) logLine("%s", visible(problem).c_str());
  HeldLock held(fd);  // closes the descriptor on every way out
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool waiting = false;
  // flock has no time limit of its own: try again after a pause that grows to 100 ms.
  for (int pauseMs = 5;; pauseMs = std::min(pauseMs * 2, 100)) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return Err{format("cannot lock %s: %s", visible(path).c_str(), std::strerror(errno))};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (timedOut) *timedOut = true;
      return Err{format("%s was still locked by another process after %lld ms",
                        visible(path).c_str(), static_cast<long long>(waitMs))};
    }
    if (!waiting) {
      waiting = true;
      if (onWait) onWait();
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(pauseMs), deadline - now));
  }
}

void HeldLock::release() {
  if (h_ == kNone) return;
  ::close(static_cast<int>(h_));  // the lock goes with the descriptor
  h_ = kNone;
}

}  // namespace plat::os

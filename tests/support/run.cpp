/*
 * Runs a program as a child process and returns its exit status, output and peak memory. Windows
 * and POSIX have separate versions of runProgram that follow the same path: prepare the input
 * file, merge the environment changes, start the child, return early if nobody waits, otherwise
 * wait until the timeout and kill what is still running. Output normally passes through files in a
 * temporary folder that lives as long as the call, so it is read back before returning.
 */
#include "run.h"

#include <chrono>
#include <map>
#include <thread>

#include "platform/fs.h"
#include "tempdir.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <psapi.h>

#include "platform/text.h"
#else
#include <fcntl.h>
#include <signal.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

#ifndef _WIN32
namespace {
// This process's resident size in KiB (0 when unknown).
long long residentKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long size = 0, resident = 0;
  int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  // The second field of statm counts pages, not bytes: 250 resident pages of 4096 bytes give 250 *
  // 4 = 1000 KiB.
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}
}  // namespace
#endif

namespace cmtest {

#ifdef _WIN32

namespace {
// Windows passes one command line string, which the child's C runtime splits again. Backslashes
// are special there only in front of a quote, so only those runs are changed. An empty argument
// still needs its quotes, or it would vanish.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < a.size() && a[i] == L'\\') ++i, ++slashes;
    if (i == a.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      // Two for each backslash and one more to escape the quote itself: one backslash and a quote
      // become three backslashes and a quote.
      out.append(slashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(slashes, L'\\');
      out += a[i];
    }
  }
  return out + L"\"";
}

// The TRUE in the security attributes lets the child inherit the handle; without it the standard
// handles set in runProgram would mean nothing to the child.
HANDLE inheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(plat::widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

ran runProgram(const runSpec& job) {
  TempDir io;
  ran r;
  const std::string inPath = job.inputFile.empty() ? io.file("in") : job.inputFile;
  if (job.inputFile.empty()) (void)plat::fs::writeFile(inPath, job.input);
  std::wstring cmd = quoteArg(plat::widen(job.exe));
  for (const auto& a : job.args) cmd += L" " + quoteArg(plat::widen(a));
  // The environment block: this process's, with the changes applied.
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of null-terminated strings that ends with an empty one.
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring kv = p;
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose names begin
    // with an equals sign.
    size_t eq = kv.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : job.env) {
    std::wstring wk = plat::widen(k);
    // Windows ignores case in variable names but the map does not, so every spelling is removed
    // first; otherwise Path and PATH could both end up in the block. An empty value just removes
    // the variable.
    for (auto it = vars.begin(); it != vars.end();)
      it = _wcsicmp(it->first.c_str(), wk.c_str()) == 0 ? vars.erase(it) : std::next(it);
    if (!v.empty()) vars[wk] = plat::widen(v);
  }
  std::wstring envBlock;
  for (const auto& [k, v] : vars) envBlock += k + L"=" + v + L'\0';
  envBlock += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable(inPath, false);
  si.hStdOutput = inheritable(io.file("out"), true);
  si.hStdError = inheritable(io.file("err"), true);
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (job.job ? CREATE_SUSPENDED : 0);
  BOOL ok = FALSE;
  DWORD startError = 0;
  // Wine, under the load of many tests at once, now and then fails a start that succeeds
  // a moment later: a few tries before the test is told.
  for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
    // Waits 200, 400 and then 600 ms before the second, third and fourth tries.
    if (attempt > 0) Sleep(200u * static_cast<DWORD>(attempt));
    // CreateProcessW may write to the command line, so it gets the string's own buffer rather than
    // a constant.
    ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, envBlock.data(),
                        nullptr, &si, &pi);
    startError = ok ? 0 : GetLastError();
    if (ok && job.job) {
      // In the job before its first instruction, so that what it starts is in it too.
      if (!AssignProcessToJobObject(static_cast<HANDLE>(job.job), pi.hProcess)) {
        startError = GetLastError();
        // The child is still suspended here and has run nothing, so it can be ended and the start
        // tried again.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        ok = FALSE;
      } else {
        ResumeThread(pi.hThread);
      }
    }
  }
  CloseHandle(si.hStdInput);
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  if (!ok) {
    r.err = plat::format("could not start %s: error %lu", job.exe.c_str(),
                         static_cast<unsigned long>(startError));
    return r;
  }
  if (job.noWait) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
  }
  // On a timeout the status keeps its initial value; the second wait makes sure the process has
  // ended before its output is read.
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(job.timeoutMs)) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.status = static_cast<int>(code);
  }
  // The counters can still be read after the process has ended, as long as its handle is open.
  PROCESS_MEMORY_COUNTERS mem{};
  if (GetProcessMemoryInfo(pi.hProcess, &mem, sizeof mem))
    r.peakKb = static_cast<long long>(mem.PeakWorkingSetSize / 1024);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  r.out = readOr(io.file("out"), "");
  r.err = readOr(io.file("err"), "");
  return r;
}

#else

// Without limits the child is started by posix_spawn and writes to files. With either limit set it
// is forked, so that the limits can be applied between fork and exec. A negative limit means none.
ran runProgram(const runSpec& job) {
  TempDir io;
  ran r;
  const std::string inPath = job.inputFile.empty() ? io.file("in") : job.inputFile;
  if (job.inputFile.empty()) (void)plat::fs::writeFile(inPath, job.input);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : job.env) {
    if (v.empty())
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> envStore;
  for (const auto& [k, v] : vars) envStore.push_back(k + "=" + v);
  // envp and argv point into envStore and argStore, so those must be complete before pointers are
  // taken and stay untouched until the start. Building them here also spares the forked child from
  // allocating memory.
  std::vector<char*> envp;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{job.exe};
  argStore.insert(argStore.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  bool piped = false;
  // A child's peak resident size starts at what this process holds when it starts the
  // child (Linux carries it over the exec): a peak no higher says nothing of the program.
  const long long ownKb = residentKb();
  std::string pipedOut, pipedErr;
  std::thread outReader, errReader;
  if (job.fileSizeLimit < 0 && job.memoryLimit < 0) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    int rc = posix_spawn(&pid, job.exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
  } else {
    // The limit covers every regular file the program writes, so its output comes through
    // pipes here. The child only calls functions that are safe after fork.
    int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    int out[2], err[2];
    // dup2 clears the close-on-exec flag on its copies, so the child keeps 0, 1 and 2 and loses
    // the originals. Without the flag, another child started meanwhile could hold a write end open
    // and the readers would not see the end.
    if (in < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
    if (job.noWait) {
      // Nobody waits to read it: the output goes nowhere.
      for (int* p : {out, err}) {
        ::close(p[1]);
        p[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      }
    }
    const auto limit = [](long long v) {
      const rlim_t l = v < 0 ? RLIM_INFINITY : static_cast<rlim_t>(v);
      return rlimit{l, l};
    };
    const rlimit lim = limit(job.fileSizeLimit), mem = limit(job.memoryLimit);
    pid = fork();
    if (pid == 0) {
      // Past the size limit a write then fails with EFBIG instead of the signal killing the
      // program; an ignored signal stays ignored across exec.
      signal(SIGXFSZ, SIG_IGN);
      if (dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
          setrlimit(RLIMIT_FSIZE, &lim) != 0 || setrlimit(RLIMIT_AS, &mem) != 0)
        _exit(127);
      execve(job.exe.c_str(), argv.data(), envp.data());
      // _exit skips the exit handlers and buffered output copied from the parent process.
      _exit(127);
    }
    ::close(in);
    ::close(out[1]);
    ::close(err[1]);
    // Reading ends once all write ends are closed, which is why the parent has just closed its
    // own.
    auto drain = [](int fd, std::string& to) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        to.append(buf, static_cast<size_t>(n));
      }
      ::close(fd);
    };
    if (job.noWait) {
      ::close(out[0]);
      ::close(err[0]);
    } else {
      piped = true;
      // One thread for each pipe: if they were read in turn, a child that filled the other pipe
      // would block, and neither side would get on.
      outReader = std::thread(drain, out[0], std::ref(pipedOut));
      errReader = std::thread(drain, err[0], std::ref(pipedErr));
    }
    // After a failed fork no write end is left open, so both readers finish. They must be joined,
    // since destroying a running std::thread ends the process.
    if (pid < 0) {
      if (!piped) return r;
      outReader.join();
      errReader.join();
      return r;
    }
  }
  if (job.noWait) {
    // Reaped in the background so it leaves no zombie behind.
    std::thread([pid] {
      int ignored;
      waitpid(pid, &ignored, 0);
    }).detach();
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(job.timeoutMs);
  int st = 0;
  rusage ru{};
  for (;;) {
    // Returns 0 while the child runs, so the loop looks again every 5 ms; it also fills in the
    // child's resource use.
    pid_t w = wait4(pid, &st, WNOHANG, &ru);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &st, 0, &ru);
      // Marks the timeout, so the status keeps its initial value, as it does when a signal ends
      // the child.
      st = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  // Linux gives ru_maxrss in KiB. With 50000 held here, a child peak of 80000 is reported, while
  // one of 50000 becomes 0, meaning unknown.
  r.peakKb = ru.ru_maxrss > ownKb ? ru.ru_maxrss : 0;
  if (piped) {
    // The readers append to these strings until the pipes end, so they must finish before the
    // strings are moved.
    outReader.join();
    errReader.join();
    r.out = std::move(pipedOut);
    r.err = std::move(pipedErr);
  } else {
    r.out = readOr(io.file("out"), "");
    r.err = readOr(io.file("err"), "");
  }
  return r;
}

#endif

}  // namespace cmtest

// The few dealings with the operating system itself: one watcher per session, leaving
// the console, the start-up entry, the browser, and starting programs (this one again,
// the system's helpers). Programs are always started with an argument list, never
// through a shell. The product passes its own names in; nothing here knows them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace plat::os {

// True when this process now holds the session's instance name, until it ends; false
// when another process holds it or the name cannot be taken. The name is a Windows
// object name ("Local\Name"): Windows takes a named mutex and lockDir is not used;
// elsewhere the part after the last backslash names a lock file <part>.lock in the folder
// lockDir, locked with flock and kept open. Give a folder that only the user can write and
// that does not change with the environment, so that no one else can hold the name and
// every process of the user meets the same lock.
bool singleInstance(const std::string& name, const std::string& lockDir);

// A lock that one process of the user holds at a time, for as long as this value lives;
// the system lets go of it when the process ends, however it ends.
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(HeldLock&& o) noexcept : h_(o.h_) { o.h_ = kNone; }
  HeldLock& operator=(HeldLock&& o) noexcept {
    if (this != &o) {
      release();
      h_ = o.h_;
      o.h_ = kNone;
    }
    return *this;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { release(); }

 private:
  friend Result<HeldLock> takeLock(const std::string&, const std::string&, int64_t,
                                   const std::function<void()>&, bool*);
  static constexpr intptr_t kNone = -1;
  explicit HeldLock(intptr_t h) : h_(h) {}
  void release();
  intptr_t h_ = kNone;  // the backend's handle: a descriptor, or a mutex handle
};

// Takes the lock `name` of the folder lockDir, waiting while another process holds it, at
// most waitMs; onWait (when set) is called once, when the wait begins. The name is a
// Windows object name ("Local\Name"), as for singleInstance: Windows takes a named mutex
// of the session, its name followed by the folder's volume and file id, so that every
// spelling of the folder's path meets the same mutex; elsewhere the lock file
// <part>.lock in lockDir, locked with flock (it must be a regular file of this user).
// When the wait ends without the lock, timedOut (when given) is set and the error says so.
Result<HeldLock> takeLock(const std::string& name, const std::string& lockDir, int64_t waitMs,
                          const std::function<void()>& onWait = {}, bool* timedOut = nullptr);

// Leaves the console. Windows: FreeConsole (a console of this process alone closes).
// Elsewhere: the process continues in a child in a new session with standard input and
// output on /dev/null, and the parent ends with status 0 so the shell gets its prompt
// back; locks taken by singleInstance stay held.
void hideConsole();

// The entry that starts "<exe>" <arg> at each sign-in, under the given name.
// Windows: the REG_SZ value `name` of HKCU\Software\Microsoft\Windows\CurrentVersion\Run,
// written, deleted and queried with reg.exe. Elsewhere: the XDG autostart file
// <user config folder>/autostart/<name>.desktop.
Status addStartupEntry(const std::string& name, const std::string& exePath, const std::string& arg);
// Fails when there is no such entry.
Status removeStartupEntry(const std::string& name);
// Whether the entry exists.
bool startsWithSystem(const std::string& name);

// addStartupEntry with the running executable (on) or removeStartupEntry (off).
Status startWithSystem(bool on, const std::string& name, const std::string& arg);

// Hands a web address (see platform/url.h) to the user's browser. Any other address is
// refused and nothing is started. The opener (xdg-open, rundll32) is watched for a few
// seconds: ending with a status other than 0 in that time is an error saying why.
Status openBrowser(const std::string& url);

// A text value (REG_SZ or REG_EXPAND_SZ, not expanded) of a key under HKEY_LOCAL_MACHINE,
// read in the registry's 32-bit view, where 32-bit installers record themselves. Empty
// when there is none, and always elsewhere than Windows.
std::string machineRegistryText(const std::string& key, const std::string& value);

// The letters of the system's fixed drives, in order ("CDZ"); empty elsewhere than
// Windows.
std::string fixedDrives();

// Starts the running executable again with the single argument `arg`, detached from
// this process and its console; not waited for.
Status startBackground(const std::string& arg);

// Starts a program like startDetached, then watches it for up to waitMs milliseconds:
// gives its exit status when it ended in that time, and 0 when it still runs (it is left
// running, nobody's child). A program ended by a signal is an error.
Result<int> startWatched(const std::string& program, const std::vector<std::string>& args,
                         int waitMs);

// Runs a program (a full path; elsewhere than Windows a bare name is looked up on PATH)
// with these arguments, with no input and its output discarded, and waits for it: gives
// its exit status.
Result<int> run(const std::string& program, const std::vector<std::string>& args);
// Starts a program the same way, detached, and does not wait for it (nor leaves it to be
// reaped).
Status startDetached(const std::string& program, const std::vector<std::string>& args);

// Windows command-line quoting, as CommandLineToArgvW and the C runtime read it back:
// an argument without blanks or quotes stays as it is; otherwise it is put in double
// quotes, with each quote escaped and the backslashes before a quote (or before the
// closing quote) doubled. The empty argument becomes "".
std::string quoteWindowsArg(std::string_view arg);
// The whole command line: the quoted arguments joined by single spaces.
std::string windowsCommandLine(const std::vector<std::string>& argv);

// One argument of a desktop entry's Exec line, quoted and escaped so that desktop
// environments pass exactly `arg` on: in double quotes with " ` $ \ escaped, % doubled,
// and the key file's own escapes for backslash, line breaks and tabs.
std::string desktopExecArg(std::string_view arg);
// A plain value of a desktop entry (its Name, say): the key file's own escapes for
// backslash, line breaks and tabs.
std::string desktopValue(std::string_view s);

}  // namespace plat::os

// The program's dealings with Windows itself (and their Linux counterparts): one watcher
// per sign-in, leaving the console, the start-up entry, the browser, and starting the
// watcher in the background.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/os.h"
#include "platform/result.h"

namespace cm {

inline constexpr const char* kInstanceName = "Local\\CindermothSync";
inline constexpr const char* kSendLockName = "Local\\CindermothSyncSend";
inline constexpr const char* kStartupName = "Cindermoth Sync";
inline constexpr const char* kRunOption = "--run";

// True when this process now holds the instance name (until it ends); on Linux its lock
// file is "CindermothSync.lock" in the program folder.
bool singleInstance();
// The lock that one send of the program folder holds at a time (a named mutex on Windows,
// "CindermothSyncSend.lock" in the program folder on Linux), waited for at most waitMs.
plat::Result<plat::os::HeldLock> sendLock(int64_t waitMs, const std::function<void()>& onWait,
                                          bool* timedOut);
// Leaves the console; from then on the log goes to sync.log only.
void hideConsole();
// Adds (on) or removes (off) the start-up entry "<this exe>" --run.
plat::Status startWithWindows(bool on);
bool startupEntryExists();
// Opens a web address in the user's browser; other addresses are refused.
plat::Status openBrowser(const std::string& url);
// Starts this program with --run in the background, not waited for.
plat::Status startWatcher();

}  // namespace cm

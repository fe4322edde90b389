#include "main/desktop.h"

#include "main/config.h"
#include "platform/os.h"

namespace cm {

// The lock lies in the program folder: only the player can write there, and it is the same
// folder whatever the session's runtime folder is.
bool singleInstance() { return plat::os::singleInstance(kInstanceName, dir()); }

plat::Result<plat::os::HeldLock> sendLock(int64_t waitMs, const std::function<void()>& onWait,
                                          bool* timedOut) {
  return plat::os::takeLock(kSendLockName, dir(), waitMs, onWait, timedOut);
}

plat::Status startWithWindows(bool on) {
  return plat::os::startWithSystem(on, kStartupName, kRunOption);
}

bool startupEntryExists() { return plat::os::startsWithSystem(kStartupName); }

plat::Status openBrowser(const std::string& url) { return plat::os::openBrowser(url); }

plat::Status startWatcher() { return plat::os::startBackground(kRunOption); }

}  // namespace cm

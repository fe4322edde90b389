#include "main/desktop.h"

#include "platform/os.h"

namespace cm {

bool singleInstance() { return plat::os::singleInstance(kInstanceName); }

plat::Status startWithWindows(bool on) {
  return plat::os::startWithSystem(on, kStartupName, kRunOption);
}

bool startupEntryExists() { return plat::os::startsWithSystem(kStartupName); }

plat::Status openBrowser(const std::string& url) { return plat::os::openBrowser(url); }

plat::Status startWatcher() { return plat::os::startBackground(kRunOption); }

}  // namespace cm

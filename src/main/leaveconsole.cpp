// Leaving the console, apart from the other Windows calls: it is the one that also
// switches the program's log, so the rest links without the log.
#include "main/winint.h"
#include "platform/os.h"

namespace cm {

// From the program's log (main/log.cpp): lines go to sync.log only from here on.
void useFileOnlyLog();

void hideConsole() {
  plat::os::hideConsole();
  useFileOnlyLog();
}

}  // namespace cm

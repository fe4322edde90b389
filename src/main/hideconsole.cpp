// Leaving the console, apart from the other Windows calls: it is the one that also
// switches the program's log, so the rest links without the log.
#include "main/desktop.h"
#include "main/log.h"
#include "platform/os.h"

namespace cm {

void hideConsole() {
  plat::os::hideConsole();
  useFileOnlyLog();
}

}  // namespace cm

// The program's log: every line goes to sync.log in the program folder (with one older
// generation, "sync.log.old") and, until the watcher leaves the console, to standard
// output as well. Lines are written through plat::logLine.
#pragma once

#include <string>

#include "platform/logline.h"

namespace cm {

using plat::logLine;

inline constexpr long long kLogRotateBytes = 262144;

std::string logPath();
// The line as written: local time stamp, two spaces, the message (plat::visible), a line
// feed.
std::string logStamped(const std::string& message);
// Console and file (the start of every process).
void useConsoleLog();
// File only, and only when the program folder exists (after leaving the console).
void useFileOnlyLog();

}  // namespace cm

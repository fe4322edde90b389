#include "main/log.h"

#include "main/config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace cm {

std::string logPath() { return plat::fs::join(dir(), "sync.log"); }

std::string logStamped(const std::string& message) {
  plat::Civil t = plat::localTime(plat::systemClock().nowSec());
  // Whatever a message carries from outside, the line stays one line of plain text.
  return plat::format("%04lld-%02d-%02d %02d:%02d:%02d  ", static_cast<long long>(t.year), t.month,
                      t.day, t.hour, t.minute, t.second) +
         plat::visible(message) + "\n";
}

namespace {

// Moves a full log aside, then appends the line with one write. Every failure only loses
// the line.
void appendToFile(const std::string& line) {
  std::string path = logPath();
  auto info = plat::fs::stat(path);
  // A log that cannot be moved aside has nowhere else to say so: the line goes on the end.
  if (info.ok() && info->size > kLogRotateBytes) (void)plat::fs::rename(path, path + ".old");
  // A log that is not this user's own file alone (another user's, or a second name of a
  // file elsewhere) is replaced: the line goes to a new log, which then says why.
  std::string replaced;
  if (!plat::fs::appendFile(path, line, 0600, &replaced) || replaced.empty()) return;
  // The line itself went in; when the note after it does not, there is no log to say so.
  (void)plat::fs::appendFile(path, logStamped("sync.log was replaced by a new one: " + replaced),
                             0600);
}

void consoleAndFile(const std::string& message) {
  std::string line = logStamped(message);
  plat::console::out(line);
  // A folder that cannot be made fails the append as well, which only loses the line.
  (void)plat::fs::mkdirAll(dir(), 0700);
  appendToFile(line);
}

void fileOnly(const std::string& message) { appendToFile(logStamped(message)); }

}  // namespace

void useConsoleLog() { plat::setLogSink(consoleAndFile); }
void useFileOnlyLog() { plat::setLogSink(fileOnly); }

}  // namespace cm

// The progress line of the combat logs being read, for a terminal: one line rewritten in
// place a few times a second and cleared when the reading ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "combat/store.h"
#include "platform/clock.h"

namespace cm {

// A size for people: "830 bytes", "12 KB", "412 MB", "1.5 GB" (units of 1024).
std::string humanBytes(int64_t n);
// "Reading combat logs: 412 MB of 1.5 GB, 1 of 3 logs done".
std::string progressText(const logProgress& p);

class progressLine {
 public:
  using writeFn = std::function<void(std::string_view)>;
  // Writes through `write` (standard output when empty); at most every 250 ms by `clock`.
  explicit progressLine(plat::Clock& clock, writeFn write = {});
  ~progressLine();  // clears the line when one is shown
  progressLine(const progressLine&) = delete;
  progressLine& operator=(const progressLine&) = delete;

  // Shows p (not more often than every 250 ms); the last log done clears the line.
  void update(const logProgress& p);
  void clear();

 private:
  plat::Clock& clock_;
  writeFn write_;
  int64_t lastNs_ = 0;
  size_t shown_ = 0;  // length of the line on the terminal, 0 when none
};

// The progress report to hand the catch-up: a line on the terminal while it runs, or
// nothing when standard output is not a terminal (piped, a file, the watcher's). Log
// lines written while the line shows clear it first (the log's sink is wrapped meanwhile).
progressFn terminalProgress(progressLine& line);

}  // namespace cm

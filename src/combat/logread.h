// Reading one combat log from a saved byte offset to its last complete line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "combat/fights.h"
#include "combat/linesink.h"
#include "platform/fs.h"
#include "platform/result.h"

namespace cm {

// Lines longer than this are passed over without being kept (the game writes lines of a
// few hundred bytes; only a damaged file has longer ones).
inline constexpr size_t kMaxLogLine = 16u << 20;
inline constexpr size_t kLogBuffer = 1u << 20;
// Bytes the line reader keeps readable after its buffer, for scans 64 bytes at a time.
inline constexpr size_t kLogSlack = 64;

struct logRead {
  std::vector<Fight> fights;  // in the order they were closed
  int64_t offset = 0;         // where the next reading starts
  int64_t unreadable = 0;     // lines the decoder marked unreadable
  std::string zone;           // zone in effect at offset
  plat::Status error;         // opening, examining or positioning failed
};

// Reads the log at path from offset (zone: the zone in effect there), building the fights
// of the allowed characters. now: the present time in seconds since 1970, for the test
// whether the log has been left alone long enough to close a fight still open at its end.
// read, when given, hears the offset reached after each buffer's lines.
logRead readLogFrom(const std::string& path, int64_t offset, const std::string& zone,
                    const charMap& allowed, int64_t now,
                    const std::function<void(int64_t offset)>& read = {});

// The line reader under readLogFrom: calls line(offset, text) for each complete line
// (line feed included) from `start`, through one buffer of kLogBuffer bytes; lines longer
// than kMaxLogLine are passed to longLine(offset, head) with only their first bytes.
// Gives the offset after the last complete line. Stops at the end of the file or at a
// read failure.

class lineReader {
 public:
  lineReader();
  // Reads the open file from its current position, which is `start`.
  int64_t run(plat::fs::InFile& in, int64_t start, lineSink& sink);

 private:
  std::unique_ptr<char[]> buf_;
  std::string long_;
};

}  // namespace cm

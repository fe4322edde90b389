// Reading one combat log from a saved byte offset to its last complete line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "combat/decode.h"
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

// How much of a log's start its identity sums up.
inline constexpr int64_t kLogHead = 1024;

// Which file a log was: the file system's id of it (device and inode, or volume serial
// and file index; both 0 when the system gave none), its modification time then, and a
// sum (64-bit FNV-1a) of its first bytes.
struct logId {
  uint64_t volume = 0, index = 0;
  int64_t mod = 0;   // nanoseconds since 1970
  int64_t head = 0;  // how many bytes sum covers: the first kLogHead, or all of a shorter file
  uint64_t sum = 0;
  bool sameFile(const logId& o) const {
    return (volume == 0 && index == 0) || (o.volume == 0 && o.index == 0) ||
           (volume == o.volume && index == o.index);
  }
};

struct logRead {
  std::vector<Fight> fights;  // in the order they were closed
  int64_t offset = 0;         // where the next reading starts
  int64_t unreadable = 0;     // lines the decoder marked unreadable
  std::string zone;           // zone in effect at offset
  plat::Status error;         // opening, examining or positioning failed
  logId id;                   // the file as read this time
  // Past offset: a line longer than kMaxLogLine that has no end yet ran on up to here; the
  // next reading goes on passing it over from here. 0 when there is none.
  int64_t examined = 0;
  bool restarted = false;  // read from the start: not the file read before, or shorter
  int64_t cut = 0;         // texts cut to kMaxLogText bytes
};

// What the read state knows of a log beside its offset and zone.
struct logMark {
  const logId* id = nullptr;  // the file read before; null when not known (offset trusted)
  int64_t examined = 0;       // as logRead::examined gave it
};

class lineReader;

// Reads the log at path from offset (zone: the zone in effect there), building the fights
// of the allowed characters. now: the present time in seconds since 1970, for the test
// whether the log has been left alone long enough to close a fight still open at its end.
// An offset below 0 or past the end, or a file that is not the one mark names, is read
// from its start with no zone. read, when given, hears the offset reached after each
// buffer's lines.
logRead readLogFrom(const std::string& path, int64_t offset, const std::string& zone,
                    const charMap& allowed, int64_t now,
                    const std::function<void(int64_t offset)>& read = {});
// The same through a line reader the caller keeps across logs.
logRead readLogFrom(const std::string& path, int64_t offset, const std::string& zone,
                    const charMap& allowed, int64_t now, const logMark& mark, lineReader& lr,
                    const std::function<void(int64_t offset)>& read = {});

// The one loop that reads a log in blocks, under readLogFrom and the zone memory: hands the
// sink the complete lines (line feed included) from `start`, through one buffer of
// kLogBuffer bytes; lines longer than kMaxLogLine (or than the sink's longestLine) are
// passed to longLine(offset, head) with only their first bytes. Gives the offset after
// the last complete line. Stops at the end of the file or at a read failure.

class lineReader {
 public:
  lineReader();
  // Reads the open file from its current position, which is `start`.
  int64_t run(plat::fs::InFile& in, int64_t start, lineSink& sink);
  // Reads the open file from its current position, `examined`, which lies inside a line
  // longer than kMaxLogLine that began at `start` with `head` (its first bytes): the rest
  // of that line is passed over, then reading goes on as run does.
  int64_t runInLong(plat::fs::InFile& in, int64_t start, int64_t examined, std::string_view head,
                    lineSink& sink);
  // After run: past its result when the data ended inside a line longer than kMaxLogLine,
  // the offset after the last byte examined; otherwise 0.
  int64_t examined() const { return examined_; }
  // After run: the bytes it read from the file.
  int64_t bytesRead() const { return bytesRead_; }
  // After run: what followed the last complete line (a last line without its line feed),
  // unless that is a line longer than the buffer. Valid until the next run.
  std::string_view unfinished() const { return {buf_.get(), unfinished_}; }

 private:
  int64_t read(plat::fs::InFile& in, int64_t start, lineSink& sink, bool inLong, int64_t longLen,
               std::string head);
  std::unique_ptr<char[]> buf_;
  std::string long_;
  int64_t examined_ = 0;
  int64_t bytesRead_ = 0;
  size_t unfinished_ = 0;
};

}  // namespace cm

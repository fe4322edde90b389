// What the line reader (lineReader, logread.h) hands the lines of a log to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace cm {

struct lineSink {
  virtual ~lineSink() = default;
  virtual void line(int64_t offset, std::string_view text) = 0;
  virtual void longLine(int64_t offset, std::string_view head) = 0;
  // What the reader hands over: the n bytes at data, the first at offset, whose complete
  // lines at the start go to line() one by one unless a sink takes them another way.
  // Gives their length; the rest comes again with more. kLogSlack (logread.h) bytes after
  // the n may be read, but what they hold has no meaning.
  virtual size_t lines(int64_t offset, const char* data, size_t n);
  // The longest line the sink takes whole through line() (the reader keeps at most
  // kMaxLogLine); a longer one goes to longLine() with only its first bytes. A line longer
  // than the reader's buffer is held in memory up to this length while it is read.
  virtual size_t longestLine() const { return SIZE_MAX; }
};

inline size_t lineSink::lines(int64_t offset, const char* data, size_t n) {
  size_t beg = 0;
  while (const void* nl = std::memchr(data + beg, '\n', n - beg)) {
    const size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
    line(offset + static_cast<int64_t>(beg), std::string_view(data + beg, stop - beg));
    beg = stop;
  }
  return beg;
}

}  // namespace cm

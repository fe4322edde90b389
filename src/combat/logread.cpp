#include "combat/logread.h"

#include <cstring>

#include "combat/logdecoder.h"

namespace cm {

// Zeroed, so that the slack never holds unset bytes.
lineReader::lineReader() : buf_(new char[kLogBuffer + kLogSlack]()) {}

int64_t lineReader::run(plat::fs::InFile& in, int64_t start, lineSink& sink) {
  char* buf = buf_.get();
  size_t beg = 0, end = 0;  // unconsumed data in buf
  int64_t p = start;        // file offset of buf[beg]
  // A line longer than the buffer: kept in long_ up to kMaxLogLine, else only counted.
  bool inLong = false, skipping = false;
  int64_t longLen = 0;
  std::string head;
  for (;;) {
    if (!inLong) {
      // Every complete line in the buffer.
      const size_t used = sink.lines(p, buf + beg, end - beg);
      p += static_cast<int64_t>(used);
      beg += used;
      if (beg == 0 && end == kLogBuffer) {
        // A full buffer without a line feed: go on with the line outside it.
        inLong = true;
        skipping = false;
        longLen = static_cast<int64_t>(end);
        long_.assign(buf, end);
        beg = end = 0;
      } else if (beg > 0) {
        std::memmove(buf, buf + beg, end - beg);
        end -= beg;
        beg = 0;
      }
    } else {
      const void* nl = std::memchr(buf, '\n', end);
      size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1 : end;
      longLen += static_cast<int64_t>(take);
      if (!skipping) {
        if (long_.size() + take > kMaxLogLine) {
          skipping = true;
          head.assign(long_, 0, std::min<size_t>(long_.size(), 4096));
          long_.clear();
          long_.shrink_to_fit();
        } else {
          long_.append(buf, take);
        }
      }
      if (nl) {
        if (skipping)
          sink.longLine(p, head);
        else
          sink.line(p, long_);
        p += longLen;
        inLong = false;
        long_.clear();
        long_.shrink_to_fit();
        std::memmove(buf, buf + take, end - take);
        end -= take;
        beg = 0;
        continue;
      }
      end = 0;
    }
    auto got = in.read(buf + end, kLogBuffer - end);
    if (!got || *got == 0) break;
    end += *got;
  }
  long_.clear();
  long_.shrink_to_fit();
  return p;
}

namespace {

// Around the decoding sink: tells how far the reading got, once per buffer.
struct reportingSink : lineSink {
  lineSink& inner;
  const std::function<void(int64_t)>& read;
  reportingSink(lineSink& in, const std::function<void(int64_t)>& r) : inner(in), read(r) {}
  void line(int64_t offset, std::string_view text) override { inner.line(offset, text); }
  void longLine(int64_t offset, std::string_view head) override { inner.longLine(offset, head); }
  size_t lines(int64_t offset, const char* data, size_t n) override {
    size_t used = inner.lines(offset, data, n);
    read(offset + static_cast<int64_t>(n));
    return used;
  }
};

}  // namespace

logRead readLogFrom(const std::string& path, int64_t offset, const std::string& zone,
                    const charMap& allowed, int64_t now,
                    const std::function<void(int64_t offset)>& read) {
  logRead res;
  res.offset = offset;
  res.zone = zone;
  auto f = plat::fs::openRead(path);
  if (!f) {
    res.error = f.err();
    return res;
  }
  auto info = (*f)->info();
  if (!info) {
    res.error = info.err();
    return res;
  }
  int64_t start = offset;
  std::string z = zone;
  if (info->size < offset) {
    start = 0;
    z.clear();
  }
  if (auto s = (*f)->seek(start); !s) {
    res.offset = start;
    res.zone = z;
    res.error = s.err();
    return res;
  }
  reader r;
  r.allowed = &allowed;
  r.zone = z;
  logDecoder sink(r);
  lineReader lr;
  reportingSink reporting(sink, read);
  int64_t p = read ? lr.run(**f, start, reporting) : lr.run(**f, start, sink);
  res.offset = p;
  if (r.cur) {
    int64_t mtime = plat::fs::seconds(info->mtimeNs);
    if (static_cast<double>(mtime) - r.cur->lastDmg >= 120 || now - mtime >= 120) {
      r.close();
    } else {
      res.offset = r.cur->offset;
      r.zone = r.cur->f.Zone;
      r.cur.reset();
    }
  }
  res.fights = std::move(r.fights);
  res.unreadable = r.bad;
  res.zone = std::move(r.zone);
  return res;
}

}  // namespace cm

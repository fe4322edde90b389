#include "combat/logread.h"

#include <cstring>

#include "combat/logdecoder.h"
#include "platform/text.h"

namespace cm {

// Zeroed, so that the slack never holds unset bytes.
lineReader::lineReader() : buf_(new char[kLogBuffer + kLogSlack]()) {}

int64_t lineReader::run(plat::fs::InFile& in, int64_t start, lineSink& sink) {
  return read(in, start, sink, false, 0, {});
}

int64_t lineReader::runInLong(plat::fs::InFile& in, int64_t start, int64_t examined,
                              std::string_view head, lineSink& sink) {
  return read(in, start, sink, true, examined - start, std::string(head));
}

int64_t lineReader::read(plat::fs::InFile& in, int64_t start, lineSink& sink, bool inLong,
                         int64_t longLen, std::string head) {
  char* buf = buf_.get();
  size_t beg = 0, end = 0;  // unconsumed data in buf
  int64_t p = start;        // file offset of buf[beg]
  // A line longer than the buffer: kept in long_ up to kMaxLogLine, else only counted
  // (skipping), its first bytes in head.
  bool skipping = inLong;
  examined_ = 0;
  long_.clear();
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
  // A line past the bound is passed over whatever else it holds: what of it was examined
  // need not be read again.
  if (inLong && skipping) examined_ = p + longLen;
  long_.clear();
  long_.shrink_to_fit();
  return p;
}

namespace {

// The first n bytes of the open file (fewer when it ends sooner). A failed read is an
// error: a sum of part of the head would tell the same file from itself next time.
plat::Result<std::string> headOf(plat::fs::InFile& in, int64_t n) {
  std::string out(static_cast<size_t>(n), '\0');
  size_t got = 0;
  if (plat::Status s = in.seek(0); !s) return s.err();
  while (got < out.size()) {
    auto r = in.read(out.data() + got, out.size() - got);
    if (!r) return r.err();
    if (*r == 0) break;
    got += *r;
  }
  out.resize(got);
  return out;
}

// FNV-1a over the bytes, as 16 hexadecimal digits: it tells one log's start from another's,
// and costs next to nothing beside opening the file.
uint64_t sumOf(std::string_view bytes) {
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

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
  lineReader lr;
  return readLogFrom(path, offset, zone, allowed, now, logMark{}, lr, read);
}

logRead readLogFrom(const std::string& path, int64_t offset, const std::string& zone,
                    const charMap& allowed, int64_t now, const logMark& mark, lineReader& lr,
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
  // Which file this is, from its id and its first bytes; a file that is not the one read
  // before is read from its start.
  res.id.volume = info->volume;
  res.id.index = info->index;
  res.id.mod = plat::fs::nsOf(info->mtime);
  res.id.head = std::min(info->size, kLogHead);
  bool restart = offset < 0 || info->size < offset;
  if (!restart && mark.id && !mark.id->sameFile(res.id)) restart = true;
  if (!restart && mark.id && mark.id->head > info->size) restart = true;
  const bool sameHead = mark.id && mark.id->head == res.id.head;
  if (restart || !sameHead || mark.id->mod != res.id.mod) {
    auto first = headOf(**f, res.id.head);
    if (!first) {
      res.error = first.err();
      return res;
    }
    const std::string& head = *first;
    res.id.sum = sumOf(head);
    if (!restart && mark.id &&
        (static_cast<int64_t>(head.size()) < mark.id->head ||
         sumOf(std::string_view(head).substr(0, static_cast<size_t>(mark.id->head))) !=
             mark.id->sum))
      restart = true;
  } else {
    res.id.sum = mark.id->sum;
  }
  int64_t start = offset;
  std::string z = zone;
  if (restart) {
    start = 0;
    z.clear();
    res.restarted = true;
  }
  // Inside a line too long to keep: its first bytes, then on from where it was left.
  const bool inLong = !restart && mark.examined > start && mark.examined <= info->size;
  std::string longHead;
  if (inLong) {
    longHead.resize(4096);
    size_t got = 0;
    if ((*f)->seek(start)) {
      while (got < longHead.size()) {
        auto r = (*f)->read(longHead.data() + got, longHead.size() - got);
        if (!r || *r == 0) break;
        got += *r;
      }
    }
    longHead.resize(got);
  }
  if (auto s = (*f)->seek(inLong ? mark.examined : start); !s) {
    res.offset = start;
    res.zone = z;
    res.error = s.err();
    return res;
  }
  reader r;
  r.allowed = &allowed;
  r.zone = z;
  logDecoder sink(r);
  reportingSink reporting(sink, read);
  lineSink& to = read ? static_cast<lineSink&>(reporting) : sink;
  int64_t p =
      inLong ? lr.runInLong(**f, start, mark.examined, longHead, to) : lr.run(**f, start, to);
  res.offset = p;
  res.examined = lr.examined();
  if (r.cur) {
    int64_t mtime = info->mtime.sec;
    if (static_cast<double>(mtime) - r.cur->lastDmg >= kOpenFightEndSec ||
        now - mtime >= kOpenFightEndSec) {
      r.close();
    } else {
      res.offset = r.cur->offset;
      res.examined = 0;
      r.zone = r.cur->f.Zone;
      r.cur.reset();
    }
  }
  res.fights = std::move(r.fights);
  res.unreadable = r.bad;
  res.cut = sink.cut();
  res.zone = std::move(r.zone);
  return res;
}

}  // namespace cm

#include "combat/logread.h"

#include <cstring>

namespace cm {

lineReader::lineReader() : buf_(new char[kLogBuffer]) {}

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
      size_t scan = beg;
      for (;;) {
        const void* nl = std::memchr(buf + scan, '\n', end - scan);
        if (!nl) break;
        size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1;
        sink.line(p, std::string_view(buf + beg, stop - beg));
        p += static_cast<int64_t>(stop - beg);
        beg = scan = stop;
      }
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
    bytesRead_ += static_cast<int64_t>(*got);
    end += *got;
  }
  long_.clear();
  long_.shrink_to_fit();
  return p;
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct decodeSink : lineSink {
  reader& r;
  splitBuf fields;
  decoded d;
  bool declined = false;  // the last damage or heal event was read no further than its units
  explicit decodeSink(reader& rd) : r(rd) {}
  static bool wants(const cev& e, const void* self) {
    auto* s = static_cast<decodeSink*>(const_cast<void*>(self));
    if (s->r.needsDetail(e)) return true;
    s->declined = true;
    return false;
  }
  void line(int64_t q, std::string_view text) override {
    if (!text.empty() && text[0] == kBom[0] && text.substr(0, 3) == kBom) text.remove_prefix(3);
    // Lines of events that are not decoded go no further than their name; damage and heal
    // events away from the player's units are read no further than them.
    eventLine l;
    if (!peek(text, l)) return;
    declined = false;
    decode(l, fields, wants, this, d);
    if (d.unreadable) ++r.bad;
    if (!d.ok) return;
    if (declined)
      r.feedDeclined(d.ev);
    else
      r.feed(q, d.ev);
  }
  void longLine(int64_t, std::string_view head) override {
    // Too long to be a line of the game: counted as unreadable when it names a decoded
    // event, passed over otherwise.
    if (head.substr(0, 3) == kBom) head.remove_prefix(3);
    size_t sp = head.find("  ");
    if (sp == std::string_view::npos) return;
    std::string_view rec = head.substr(sp + 2);
    size_t comma = rec.find(',');
    if (comma != std::string_view::npos && decodedEvent(rec.substr(0, comma))) ++r.bad;
  }
};

}  // namespace

logRead readLogFrom(const std::string& path, int64_t offset, const std::string& zone,
                    const charMap& allowed, int64_t now) {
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
  decodeSink sink(r);
  lineReader lr;
  int64_t p = lr.run(**f, start, sink);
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

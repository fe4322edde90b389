#include "combat/logread.h"

#include <cstring>

#include "combat/logdecoder.h"

namespace cm {

// Zeroed, so that the slack never holds unset bytes.
lineReader::lineReader() : buf_(new char[kLogBuffer + kLogSlack]()) {}

size_t lineSink::lines(int64_t offset, const char* data, size_t n) {
  size_t beg = 0;
  while (const void* nl = std::memchr(data + beg, '\n', n - beg)) {
    const size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
    line(offset + static_cast<int64_t>(beg), std::string_view(data + beg, stop - beg));
    beg = stop;
  }
  return beg;
}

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
constexpr std::string_view kBom = "\xEF\xBB\xBF";
}  // namespace

bool logDecoder::wants(const cev& e, const void* self) {
  auto* s = static_cast<logDecoder*>(const_cast<void*>(self));
  if (s->r_.needsDetail(e)) return true;
  s->declined_ = true;
  return false;
}

// Lines of events that are not decoded go no further than their name; damage and heal
// events away from the player's units are read no further than them.
CM_ALWAYS_INLINE void logDecoder::event(int64_t q, const eventLine& l) {
  declined_ = false;
  decode(l, fields_, wants, this, d_);
  if (d_.unreadable) ++r_.bad;
  if (!d_.ok) return;
  if (declined_)
    r_.feedDeclined(d_.ev);
  else
    r_.feed(q, d_.ev);
}

void logDecoder::line(int64_t q, std::string_view text) {
  if (!text.empty() && text[0] == kBom[0] && text.substr(0, 3) == kBom) text.remove_prefix(3);
  eventLine l;
  if (peek(text, l)) event(q, l);
}

size_t logDecoder::lines(int64_t q, const char* data, size_t n) {
  size_t pos = 0;  // where the next line starts
  while (pos < n) {
    const char* s = data + pos;
    const size_t avail = n - pos;
    const size_t bom = avail >= 3 && std::memcmp(s, kBom.data(), 3) == 0 ? 3 : 0;
    eventLine l;
    const int head = avail >= bom + 64 ? peekHead(s + bom, l) : -1;
    if (head == 1) {
      // A decoded event: its end and fields in one pass over the record.
      const char* rec = l.rec.data();
      size_t recLen = 0, lineLen = 0;
      if (!fields_.indexLine(rec, static_cast<size_t>(data + n - rec), recLen, lineLen)) break;
      l.rec = std::string_view(rec, recLen);
      event(q + static_cast<int64_t>(pos), l);
      fields_.forget();
      pos = static_cast<size_t>(rec - data) + lineLen;
      continue;
    }
    // Passed over after its first 64 bytes, which hold no line feed, or looked at whole.
    const size_t from = head == 0 ? bom + 64 : 0;
    const void* nl = std::memchr(s + from, '\n', avail - from);
    if (!nl) break;
    const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - s) + 1;
    if (head < 0) line(q + static_cast<int64_t>(pos), std::string_view(s, len));
    pos += len;
  }
  return pos;
}

void logDecoder::longLine(int64_t, std::string_view head) {
  // Too long to be a line of the game: counted as unreadable when it names a decoded
  // event, passed over otherwise.
  if (head.substr(0, 3) == kBom) head.remove_prefix(3);
  size_t sp = head.find("  ");
  if (sp == std::string_view::npos) return;
  std::string_view rec = head.substr(sp + 2);
  size_t comma = rec.find(',');
  if (comma != std::string_view::npos && decodedEvent(rec.substr(0, comma))) ++r_.bad;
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
    int64_t mtime = info->mtime.sec;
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

// The decoding line sink under readLogFrom (see logdecoder.h).
#include "combat/logdecoder.h"

#include <cstring>

namespace cm {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Cuts t to at most kMaxLogText bytes, at the start of a character.
bool cutText(std::string_view& t) {
  if (t.size() <= kMaxLogText) return false;
  size_t n = kMaxLogText;
  while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  t = t.substr(0, n);
  return true;
}
}  // namespace

void logDecoder::cutTexts(cev& e) {
  std::string_view* texts[] = {&e.src, &e.dst, &e.srcName, &e.dstName, &e.spell, &e.extra, &e.info};
  for (std::string_view* t : texts)
    if (t->size() > kMaxLogText && cutText(*t)) ++cut_;
}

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
  r_.bad += d_.unreadable ? 1 : 0;  // counted without a branch
  if (!d_.ok) return;
  // A text longer than the bound needs a record longer than it: the usual line is far
  // shorter and is not looked at again.
  if (l.rec.size() > kMaxLogText) [[unlikely]]
    cutTexts(d_.ev);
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

}  // namespace cm

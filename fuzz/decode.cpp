// Decoder and field splitter on arbitrary lines: no crash, and every decoded text is a
// piece of the line, a fixed text of the decoder, or (for quoted fields with doubled
// quotes) the unescaped form of a piece of the line. The input also as a log: each line
// decoded from the reader's buffer (its end found with its fields) as it decodes on its
// own, and the whole reading through the buffer as line by line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "combat/decode.h"
#include "combat/fights.h"
#include "combat/logdecoder.h"
#include "combat/logread.h"
#include "combat/scan.h"
#include "combat/split.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  const char* b = whole.data();
  return part.data() >= b && part.data() + part.size() <= b + whole.size();
}

std::string withoutQuotes(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '"') out += c;
  return out;
}

// A view from the scratch text (a quoted field whose doubled quotes became one): apart
// from quotes, its bytes occur in the line as they stand.
bool unescapedFrom(std::string_view part, std::string_view line) {
  return withoutQuotes(line).find(withoutQuotes(part)) != std::string::npos;
}

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const cm::decoded& a, const cm::decoded& b) {
  const cm::cev &x = a.ev, &y = b.ev;
  if (a.ok != b.ok || a.unreadable != b.unreadable) return false;
  return x.t == y.t && x.ev == y.ev && x.src == y.src && x.dst == y.dst && x.srcName == y.srcName &&
         x.dstName == y.dstName && x.srcF == y.srcF && x.dstF == y.dstF && x.sid == y.sid &&
         x.spell == y.spell && x.kind == y.kind && x.amount == y.amount && x.over == y.over &&
         x.crit == y.crit && x.extra == y.extra && x.info == y.info && x.hp == y.hp &&
         x.maxhp == y.maxhp;
}

// The lines of text as the reader's buffer holds them (with bytes of no meaning after the
// end): where peekHead decides, it decides as peek on the whole line, and a decoded line
// whose end indexLine finds decodes as the line on its own.
void linesInBuffer(std::string_view text) {
  std::string buf(text);
  buf.append(cm::kLogSlack, text.empty() ? '\n' : text[0]);
  const char* d = buf.data();
  const size_t n = text.size();
  cm::splitBuf fused, alone;
  for (size_t pos = 0; pos < n;) {
    const char* s = d + pos;
    const void* nl = std::memchr(s, '\n', n - pos);
    const size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - s) + 1 : n - pos;
    std::string_view line(s, len);
    const size_t bom = line.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    cm::eventLine head, whole;
    const int h = n - pos >= bom + 64 ? cm::peekHead(s + bom, head) : -1;
    const bool named = cm::peek(line.substr(bom), whole);
    if (nl && h == 0) check(!named);
    if (h == 1) {
      check(named && head.stamp == whole.stamp && head.name == whole.name && head.id == whole.id);
      const char* rec = head.rec.data();
      size_t recLen = 0, lineLen = 0;
      const bool found = fused.indexLine(rec, static_cast<size_t>(d + n - rec), recLen, lineLen);
      check(found == (nl != nullptr));
      if (found) {
        check(rec + lineLen == s + len && whole.rec.data() == rec && whole.rec.size() == recLen);
        head.rec = std::string_view(rec, recLen);
        cm::decoded a, b;
        cm::decode(head, fused, nullptr, nullptr, a);
        fused.forget();
        cm::decode(whole, alone, nullptr, nullptr, b);
        check(same(a, b));
      }
    }
    pos += len;
  }
}

// The text as a file read in uneven pieces.
class memFile : public plat::fs::InFile {
 public:
  explicit memFile(std::string_view t) : t_(t) {}
  plat::Result<size_t> read(char* buf, size_t n) override {
    size_t k = std::min({n, t_.size() - at_, size_t{1} + (at_ * 7919 + t_.size()) % 300});
    std::memcpy(buf, t_.data() + at_, k);
    at_ += k;
    return k;
  }
  plat::Status seek(int64_t) override { return {}; }
  plat::Result<plat::fs::Info> info() override { return plat::fs::Info{}; }

 private:
  std::string_view t_;
  size_t at_ = 0;
};

struct oneByOne : cm::lineSink {
  cm::logDecoder& d;
  explicit oneByOne(cm::logDecoder& dec) : d(dec) {}
  void line(int64_t q, std::string_view t) override { d.line(q, t); }
  void longLine(int64_t q, std::string_view h) override { d.longLine(q, h); }
};

struct reading {
  int64_t end = 0, bad = 0;
  std::string zone;
  std::vector<std::string> fights;
  bool operator==(const reading&) const = default;
};

struct nothing : cm::lineSink {
  void line(int64_t, std::string_view) override {}
  void longLine(int64_t, std::string_view) override {}
  size_t lines(int64_t, const char*, size_t) override { return 0; }
};

// One line reader for every input: making one zero-fills its 1 MiB buffer, which cost far
// more than the reading of a small input. Before each reading the part of the buffer this
// input can reach (its slack included) is set to the same bytes, so that what the reader
// finds after the data never depends on earlier inputs.
cm::lineReader& sharedReader(size_t size) {
  static cm::lineReader lr;
  const std::string filler(std::min(size + cm::kLogSlack, cm::kLogBuffer), 'x');
  memFile f(filler);
  nothing sink;
  (void)lr.run(f, 0, sink);
  return lr;
}

reading readAll(std::string_view text, bool byLine) {
  static const cm::charMap allowed = {{"Player-1-0A", "Ann-Realm"}};
  cm::reader r;
  r.allowed = &allowed;
  cm::logDecoder dec(r);
  oneByOne single(dec);
  memFile f(text);
  cm::lineReader& lr = sharedReader(text.size());
  reading out;
  out.end = lr.run(f, 0, byLine ? static_cast<cm::lineSink&>(single) : dec);
  if (r.cur) r.close();
  out.bad = r.bad;
  out.zone = r.zone;
  for (const cm::Fight& x : r.fights) out.fights.push_back(cm::fightJSON(x));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  cm::splitBuf buf;
  cm::decoded d = cm::decode(line, buf);
  check(!(d.ok && d.unreadable));
  if (d.ok) {
    const cm::cev& e = d.ev;
    for (std::string_view t : {e.ev, e.src, e.dst, e.srcName, e.dstName, e.info})
      check(inside(t, line) || unescapedFrom(t, line));
    check(inside(e.spell, line) || unescapedFrom(e.spell, line) || e.spell == "Melee");
    check(inside(e.extra, line) || unescapedFrom(e.extra, line) || e.extra == "G");
    check(cm::decodedEvent(e.ev));
    check(e.over >= 0 || e.kind == cm::kind::heal);
    check(e.kind != 0);
  }
  // The splitter on the line as a record: fields in order, together no longer than it.
  cm::splitBuf f;
  if (cm::splitFields(line, f)) {
    size_t total = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      std::string_view x = f[i];
      check(inside(x, line) || unescapedFrom(x, line));
      total += x.size();
    }
    check(total + f.size() - 1 <= line.size());
    check(f.back() == f[f.size() - 1]);
  } else {
    check(line.empty());
  }
  const cm::scanKernel best = cm::scanKernelInUse();
  for (cm::scanKernel k : {cm::scanKernel::avx2, cm::scanKernel::sse2, cm::scanKernel::portable}) {
    if (!cm::useScanKernel(k)) continue;
    linesInBuffer(line);
    check(readAll(line, false) == readAll(line, true));
  }
  cm::useScanKernel(best);
  return 0;
}

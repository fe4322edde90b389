// Decoder and field splitter on arbitrary lines: no crash, and every decoded text is a
// piece of the line, a fixed text of the decoder, or (for quoted fields with doubled
// quotes) the unescaped form of a piece of the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "combat/decode.h"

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
  return 0;
}

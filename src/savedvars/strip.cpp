/*
 * Shrinks a saved file by working out byte ranges to remove and copying or moving what lies
 * between them. The parsed tree goes through planStrip, which turns entries that are not shared
 * into cuts, and keptPieces or compactKept then applies those cuts. They are offsets into the
 * parsed text, so they must be applied to those same bytes, unchanged.
 */
#include "savedvars/strip.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace cm {

plat::Result<savedVars> readForStrip(std::string_view bytes) {
  return parseSaved(bytes, [](const lv& ch) { return ch.kind == 't' && shares(&ch, "me"); });
}

plat::Result<stripped> stripFile(std::string_view bytes) {
  auto parsed = readForStrip(bytes);
  if (!parsed) return parsed.err();
  auto out = planStrip(*parsed);
  if (!out) return out;
  std::vector<std::string_view> pieces = keptPieces(bytes, out->cuts);
  size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  out->bytes.reserve(size);
  for (std::string_view p : pieces) out->bytes.append(p);
  return out;
}

std::vector<std::string_view> keptPieces(std::string_view bytes, const std::vector<span>& cuts) {
  std::vector<std::string_view> pieces;
  pieces.reserve(cuts.size() + 1);
  size_t at = 0;
  for (const span& c : cuts) {
    // Needs ascending cuts that do not overlap. For ten bytes, cuts [2,5) and [7,9) give [0,2),
    // [5,7) and [9,10).
    pieces.push_back(bytes.substr(at, static_cast<size_t>(c.a) - at));
    at = static_cast<size_t>(c.b);
  }
  pieces.push_back(bytes.substr(at));
  return pieces;
}

void compactKept(std::string& bytes, const std::vector<span>& cuts) {
  size_t to = 0, at = 0;  // where the next kept byte goes, and where it is read from
  for (const span& c : cuts) {
    // Clamping to at..size keeps the unsigned a - at from wrapping and the moves inside the
    // buffer.
    const size_t a = std::clamp<size_t>(static_cast<size_t>(c.a), at, bytes.size());
    // Source and destination can overlap, hence memmove; nothing moves until a cut has opened a
    // gap.
    if (to != at) std::memmove(bytes.data() + to, bytes.data() + at, a - at);
    to += a - at;
    at = std::clamp<size_t>(static_cast<size_t>(c.b), a, bytes.size());
  }
  if (to != at) std::memmove(bytes.data() + to, bytes.data() + at, bytes.size() - at);
  bytes.resize(to + (bytes.size() - at));
}

plat::Result<stripped> planStrip(const savedVars& parsed) {
  const lv* db = cindermothDB(parsed.vars);
  if (!db) return plat::Err{"that file has no CindermothDB"};
  const charList list = charListOf(db);

  stripped out;
  std::vector<span>& cuts = out.cuts;
  std::unordered_set<std::string> cutKeys;
  for (const lent& e : list.entries()) {
    std::string key = charKey(e);
    if (!list.sharing(e, key, "me")) {
      cuts.push_back({e.start, e.end});
      cutKeys.insert(std::move(key));
      continue;
    }
    out.names.emplace_back(shownName(e, key));
  }
  if (list.skip && !cutKeys.empty()) {
    for (const lent& e : list.skip->ents()) {
      auto [text, ok] = keyStr(e.keyNode());
      // Appended after the character cuts wherever skip lies in the file, so the sort below is
      // needed.
      if (ok && cutKeys.count(text)) cuts.push_back({e.start, e.end});
    }
  }
  // Counts keys, not cuts: two cut entries with one key add 1.
  out.left = static_cast<int64_t>(cutKeys.size());

  // The cuts never overlap: in file order, the bytes between them are what is kept.
  std::sort(cuts.begin(), cuts.end(), [](const span& x, const span& y) { return x.a < y.a; });
  return out;
}

}  // namespace cm

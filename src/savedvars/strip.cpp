#include "savedvars/strip.h"

#include <algorithm>
#include <unordered_set>

namespace cm {

bool shares(const luaValue* node, std::string_view flag) {
  if (!node) return false;
  const luaValue* share = node->get("share");
  if (!share || share->kind != 't') return false;
  const luaValue* f = share->get(flag);
  return f && f->kind == 'b' && f->b;
}

std::string charKey(const luaEntry& e) { return keyStr(e.keyNode()).first; }

namespace {

// Whether skip holds the boolean true under the character key (string keys only).
bool skipped(const luaValue* skip, const std::string& key) {
  if (!skip || skip->kind != 't') return false;
  const luaValue* v = skip->get(key);
  return v && v->kind == 'b' && v->b;
}

}  // namespace

plat::Result<stripped> stripFile(std::string_view bytes) {
  auto parsed = parseSaved(bytes);
  if (!parsed) return parsed.err();
  const luaValue* db = cindermothDB(parsed->vars);
  if (!db) return plat::Err{"that file has no CindermothDB"};
  const luaValue* chars = db->get("chars");
  const luaValue* skip = db->get("skip");

  stripped out;
  std::vector<span>& cuts = out.cuts;
  std::unordered_set<std::string> cutKeys;
  if (chars && chars->kind == 't') {
    for (const luaEntry& e : chars->ents()) {
      std::string key = charKey(e);
      bool isShared = e.val.kind == 't' && shares(&e.val, "me");
      if (!isShared || skipped(skip, key)) {
        cuts.push_back({e.start, e.end});
        cutKeys.insert(std::move(key));
        continue;
      }
      const luaValue* full = e.val.get("full");
      const luaValue* name = e.val.get("name");
      if (full && full->kind == 's') {
        out.names.emplace_back(full->s());
      } else if (name && name->kind == 's') {
        out.names.emplace_back(name->s());
      } else {
        out.names.push_back(std::move(key));
      }
    }
  }
  if (skip && skip->kind == 't' && !cutKeys.empty()) {
    for (const luaEntry& e : skip->ents()) {
      auto [text, ok] = keyStr(e.keyNode());
      if (ok && cutKeys.count(text)) cuts.push_back({e.start, e.end});
    }
  }
  out.left = static_cast<int64_t>(cutKeys.size());

  // The cuts never overlap: copy the bytes between them in one pass.
  std::sort(cuts.begin(), cuts.end(), [](const span& x, const span& y) { return x.a < y.a; });
  int64_t removed = 0;
  for (const span& c : cuts) removed += c.b - c.a;
  out.bytes.reserve(bytes.size() - static_cast<size_t>(removed));
  size_t at = 0;
  for (const span& c : cuts) {
    out.bytes.append(bytes.substr(at, static_cast<size_t>(c.a) - at));
    at = static_cast<size_t>(c.b);
  }
  out.bytes.append(bytes.substr(at));
  return out;
}

}  // namespace cm

/*
 * Walks the parsed tree from the CindermothDB table to the entries of "chars" and copies the key
 * and display name of each shared, unskipped player into a map.
 */
#include "savedvars/shared.h"

namespace cm {

bool shares(const lv* node, std::string_view flag) {
  if (!node) return false;
  const lv* share = node->get("share");
  if (!share || share->kind != 't') return false;
  const lv* f = share->get(flag);
  // Only a boolean counts: the number 1 or the string "true" leaves the flag off.
  return f && f->kind == 'b' && f->b;
}

std::string charKey(const lent& e) { return keyStr(e.keyNode()).first; }

std::span<const lent> charList::entries() const {
  return chars ? chars->ents() : std::span<const lent>{};
}

bool charList::skipped(std::string_view key) const {
  if (!skip) return false;
  const lv* v = skip->get(key);
  return v && v->kind == 'b' && v->b;
}

charList charListOf(const lv* db) {
  auto table = [db](std::string_view name) -> const lv* {
    const lv* v = db ? db->get(name) : nullptr;
    // Null stands for an empty table in entries() and skipped().
    return v && v->kind == 't' ? v : nullptr;
  };
  return {table("chars"), table("skip")};
}

std::string_view shownName(const lent& e, std::string_view key) {
  if (const lv* full = e.val.get("full"); full && full->kind == 's') return full->s();
  if (const lv* name = e.val.get("name"); name && name->kind == 's') return name->s();
  return key;
}

sharedChars allowedChars(std::string_view savedBytes) {
  auto parsed = parseSaved(savedBytes);
  if (!parsed) return {};
  // The map owns its strings, so it outlives the tree freed with parsed.
  return allowedChars(parsed->vars);
}

sharedChars allowedChars(const std::vector<svar>& vars) {
  sharedChars out;
  const charList list = charListOf(cindermothDB(vars));
  for (const lent& e : list.entries()) {
    std::string key = charKey(e);
    // rfind from position 0 tests the prefix only: "xPlayer-1" fails.
    if (!list.sharing(e, key, "me") || key.rfind("Player-", 0) != 0) continue;
    // Copied before key is moved, as shownName may return a view of key. A repeated key keeps its
    // last shared entry's name.
    std::string shown(shownName(e, key));
    out[std::move(key)] = std::move(shown);
  }
  return out;
}

}  // namespace cm

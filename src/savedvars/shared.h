// Who is shared: the characters of CindermothDB's "chars" table and its skip list, read
// the same way by the strip, the drop counts and the combat store's characters.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "savedvars/lua.h"

namespace cm {

// Whether node's first "share" field is a table whose field flag is the boolean true.
bool shares(const lv* node, std::string_view flag);

// The character key of an entry of "chars": keyStr of its key, or "" when it has none.
std::string charKey(const lent& e);

// CindermothDB's "chars" table and skip list; either is none when it is missing or is not
// a table.
struct charList {
  const lv* chars = nullptr;
  const lv* skip = nullptr;

  // The entries of "chars" in file order (none without it).
  std::span<const lent> entries() const;
  // Whether the skip list holds the boolean true under the character key (looked up with
  // get, so only a string key matches).
  bool skipped(std::string_view key) const;
  // Whether the character of entry e, whose key is key, shares flag: its value is a table
  // whose share flag is true, and it is not skipped.
  bool sharing(const lent& e, std::string_view key, std::string_view flag) const {
    return !skipped(key) && e.val.kind == 't' && shares(&e.val, flag);
  }
};

// The characters of CindermothDB's table db (none: no characters).
charList charListOf(const lv* db);

// A character's name for messages: its "full" when that is text, else its "name" when
// that is text, else its key.
std::string_view shownName(const lent& e, std::string_view key);

// The characters whose fights are shared: player GUID to display name. The same map type
// as combat's charMap, which the send hands on.
using sharedChars = std::map<std::string, std::string, std::less<>>;

// The characters shared with "me" and not skipped whose key is a player GUID ("Player-"),
// from the whole saved file (none when it cannot be read).
sharedChars allowedChars(std::string_view savedBytes);
// The same from the file's tree, whole or read with the characters not shared with "me"
// turned down (as for stripping).
sharedChars allowedChars(const std::vector<svar>& vars);

}  // namespace cm

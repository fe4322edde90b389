// A saved file of five characters and two entries that are none, for the tests of who is
// shared: the strip, the drop counts and the combat store's characters.
#pragma once

#include <string>

namespace fxsaved {

// Ann shares with "me" unless told otherwise, 0009 shares with no name of its own, Dot does
// not share, Cid is skipped, the pet and the text are no characters; the skip list's "yes"
// is not the boolean true.
inline std::string savedFile(bool annShares = true, bool skipAnn = false) {
  return std::string("CindermothDB = {\n") +
         "  [\"chars\"] = {\n"
         "    [\"Player-1-0001\"] = { [\"name\"] = \"Ann\", [\"full\"] = \"Ann-Realm\", "
         "[\"share\"] = { [\"me\"] = " +
         (annShares ? "true" : "false") +
         " } },\n"
         "    [\"Player-1-0009\"] = { [\"share\"] = { [\"me\"] = true } },\n"
         "    [\"Player-1-0003\"] = { [\"name\"] = \"Dot\", [\"share\"] = { [\"me\"] = false } },\n"
         "    [\"Player-1-0002\"] = { [\"name\"] = \"Cid\", [\"share\"] = { [\"me\"] = true } },\n"
         "    [\"Pet-1\"] = { [\"name\"] = \"P\", [\"share\"] = { [\"me\"] = true } },\n"
         "    [\"Player-1-0004\"] = \"not a table\",\n"
         "  },\n"
         "  [\"skip\"] = { [\"Player-1-0002\"] = true" +
         (skipAnn ? ", [\"Player-1-0001\"] = true" : "") +
         ", [\"Player-1-0009\"] = \"yes\" },\n}\n";
}

}  // namespace fxsaved

// The combat store made ready for the site's vault: the catch-up, the saving of the store
// and its read state, and the store compressed within the site's limit; then, once the
// caller has sealed it and the site took it, the record of that upload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "combat/store.h"
#include "platform/result.h"

namespace cm {

// The largest gzip stream the site takes for the fight summaries.
inline constexpr size_t kCombatLimit = 6291456;

// gzip at level 9 in memory.
plat::Result<std::string> gz(std::string_view bytes);

struct packStats {
  int compressions = 0;
  size_t cleared = 0;  // fights whose event rows were left out
  size_t leftOut = 0;  // the oldest fights left out whole
  size_t compressed = 0;
};

// The gzip stream of the store (Made as set by the caller), to be sealed as the "CMC1"
// container. When the compressed store is above limit, the event rows of the oldest fights
// that have any are left out (and cleared in s), as few as bring it within the limit. When
// it is still above the limit with every row left out, the oldest fights are left out whole
// (and taken out of s), as few as bring the rest within it; the newest fight alone above it
// is an error. encoded, when given, is storeJSON of s with any other Made: the first attempt
// compresses it with s.Made put in instead of encoding the store again, and it is emptied
// before any other attempt.
plat::Result<std::string> packCombat(combatStore& s, size_t limit = kCombatLimit,
                                     packStats* stats = nullptr, std::string* encoded = nullptr);

struct combatSend {
  std::string dir;        // the program folder
  std::string savedPath;  // the saved file's path from the settings
  // The shared characters of the saved file (allowedChars); none when not set.
  const charMap* allowed = nullptr;
  int64_t now = 0;  // seconds since 1970
  size_t limit = kCombatLimit;
  size_t storeLimit = kMaxStoreBytes;  // the largest combat.json written (what is read back)
  progressFn progress;                 // how far the reading of the logs got (updateCombat)
};

// What a catch-up leaves for the upload and for the shares that read the fights.
struct combatStaged {
  // The store as caught up; when stored, what combat.json now holds.
  combatStore store;
  bool stored = false;
  // An error: nothing goes this time, for the reason given (not yet logged).
  plat::Status ready;
  // The gzip stream to seal and send; empty when there is nothing to send (no fight, the
  // same store as the one the site has, or held back after a damaged store).
  std::string payload;
  size_t payloadFights = 0;  // the fights the payload holds (the oldest may be left out)

  // For the commit.
  combatState state;
  std::string hash;
  std::string dir;
  int64_t now = 0;
  bool stateSaid = false;
};

// The catch-up and the saving of both files, then the payload when the store changed.
// Sends nothing.
combatStaged stageCombat(const combatSend& in);

// After the site took the payload, sealed into sentBytes: the upload is recorded in the
// read state (saved when the store was) and logged.
void commitCombat(combatStaged& staged, size_t sentBytes);

}  // namespace cm

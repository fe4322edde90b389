// Sealing the combat store and sending it to the site's vault.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "combat/store.h"
#include "platform/result.h"

namespace cm {

// The largest gzip stream the site takes for the fight summaries.
inline constexpr size_t kCombatLimit = 6291456;

// Makes a sealed container of an already compressed payload: magic, fresh nonce,
// ciphertext and tag (the program's one container sealer is passed in).
using sealFn = std::function<plat::Result<std::string>(
    std::string_view magic, std::string_view aad, std::string_view key, std::string_view payload)>;

struct combatRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int64_t timeoutMs = 0;
};
// Sends a request under the site's rules; the error is the complete message ("could not
// reach the site: %v", "the site said: %s").
using putFn = std::function<plat::Status(const combatRequest&)>;

// gzip at level 9 in memory.
plat::Result<std::string> gz(std::string_view bytes);

struct sealStats {
  int compressions = 0;
  size_t cleared = 0;  // fights whose event rows were left out
  size_t leftOut = 0;  // the oldest fights left out whole
  size_t compressed = 0;
};

// The CMC1 container of the store (Made as set by the caller). When the compressed store
// is above limit, the event rows of the oldest fights that have any are left out (and
// cleared in s), as few as bring it within the limit. When it is still above the limit
// with every row left out, the oldest fights are left out whole (and taken out of s), as
// few as bring the rest within it; the newest fight alone above it is an error.
// encoded, when given, is storeJSON of s with any other Made: the first attempt compresses
// it with s.Made put in instead of encoding the store again, and it is emptied before any
// other attempt.
plat::Result<std::string> sealCombat(const std::string& vaultId, const std::string& key,
                                     combatStore& s, const sealFn& seal,
                                     size_t limit = kCombatLimit, sealStats* stats = nullptr,
                                     std::string* encoded = nullptr);

struct combatSend {
  std::string dir;        // the program folder
  std::string savedPath;  // the saved file's path from the settings
  // The shared characters of the saved file (allowedChars); none when not set.
  const charMap* allowed = nullptr;
  std::string vaultId, token, key;
  std::string server;  // the site address
  int64_t now = 0;     // seconds since 1970
  sealFn seal;
  putFn put;
  size_t limit = kCombatLimit;
  size_t storeLimit = kMaxStoreBytes;  // the largest combat.json written (what is read back)
  progressFn progress;                 // how far the reading of the logs got (updateCombat)
};

// The catch-up, the saving of both files, and the upload when the store changed.
plat::Status sendCombat(const combatSend& in);

}  // namespace cm

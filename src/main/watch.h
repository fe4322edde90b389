// The session watcher: polls the saved file and sends it once the game has rewritten it
// and left it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "main/config.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/result.h"

namespace cm {

inline constexpr int64_t kPollNs = 15'000'000'000;
inline constexpr int64_t kQuietNs = 20'000'000'000;
inline constexpr int64_t kSpacingSec = 120;

struct watcher {
  config& c;
  plat::Clock& clock;
  std::function<plat::Status(config&)> sendFn;
  // The modification time seen on an earlier pass, at full precision.
  std::optional<plat::fs::fileTime> pending;

  // One pass. False when the watcher must end: the settings file is gone (the pairing was
  // removed on this PC).
  bool pass();
};

// Logs "watching %s", then passes every 15 seconds. Returns only when the pairing was
// removed; otherwise it runs until the process is ended.
void watch(config& c, plat::Clock& clock = plat::systemClock());

}  // namespace cm

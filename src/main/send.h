// Sending the saved file: test it, share the drop counts, strip it to the shared
// characters, seal it and upload it; then the fight summaries and creature counts.
#pragma once

#include "main/config.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace cm {

inline constexpr int64_t kMaxSaveBytes = 8388608;

// No error: uploaded, or nothing to send (no ticked character); `uploaded`, when given,
// tells the two apart. c's time fields are updated in place and saved.
plat::Status send(config& c, plat::Clock& clock = plat::systemClock(), bool* uploaded = nullptr);

}  // namespace cm

// The decoded events by number, shared by the first look at a line (events.cpp) and the
// decoder (decode.cpp). Only those files include this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cm {

enum class eventId : uint8_t {
  none,
  swingDamage,
  environmentalDamage,
  spellDamage,  // every other damage event: a spell's id and name lead its tail
  swingMissed,
  spellMissed,
  heal,
  zoneChange,
  died,
  partyKill,
  castStart,
  castSuccess,
  castFailed,
  interrupt,
  summon,
  auraApplied,
  count
};

// No decoded event name is as long: a name's search looks no further.
inline constexpr size_t kMaxEventName = 24;

}  // namespace cm

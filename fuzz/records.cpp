// Reads any bytes as one of the state files of the program folder, the first byte
// choosing which: drops-shared.json, combat.json, combat-state.json or
// creatures-shared.json. Checks that reading never crashes and that whatever was read
// (all of it, or the part before an error) is written as a text that reads back without
// an error to a record written the same way again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "combat/store.h"
#include "creatures/share.h"
#include "savedvars/delta.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <typename Rec, typename Read, typename Write>
void roundTrip(std::string_view text, Read read, Write write) {
  Rec r;
  (void)read(text, r);
  std::string once = write(r);
  Rec back;
  check(read(once, back).ok());
  check(write(back) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      roundTrip<cm::dropTotals>(
          text, [](std::string_view t, cm::dropTotals& r) { return cm::readDropTotals(t, r); },
          [](const cm::dropTotals& r) { return cm::dropTotalsJson(r); });
      break;
    case 1:
      roundTrip<cm::combatStore>(
          text, [](std::string_view t, cm::combatStore& r) { return cm::readStore(t, r); },
          [](const cm::combatStore& r) { return cm::storeJSON(r); });
      break;
    case 2:
      roundTrip<cm::combatState>(
          text, [](std::string_view t, cm::combatState& r) { return cm::readState(t, r); },
          [](const cm::combatState& r) { return cm::stateJSON(r); });
      break;
    default: {
      // Anything that is not such a record reads as an empty one.
      cm::creatureShared r = cm::parseCreatureShared(text);
      std::string once = cm::creatureSharedJSON(r);
      check(cm::creatureSharedJSON(cm::parseCreatureShared(once)) == once);
      break;
    }
  }
  return 0;
}

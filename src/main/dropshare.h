// Sharing the anonymous drop counts: only what grew since the last accepted share is
// posted to the site, and the totals then shared are kept in "drops-shared.json".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "savedvars/drops.h"

namespace cm {

// The largest "drops-shared.json" read, far above what the program writes; a larger one
// is logged and counts as nothing shared, as an unreadable one does.
inline constexpr size_t kMaxDropsFileBytes = size_t{64} << 20;

// The program folder joined with "drops-shared.json".
std::string dropsPath();

// Posts the growth of the drop totals in the saved file to "<address>/api/drops" and,
// once the site accepted it, records the new totals. With noGathers the herb and ore
// counts are neither sent nor recorded. No error when nothing was counted or grew.
plat::Status shareDrops(const std::string& address, std::string_view bytes, bool noGathers);

// The same with the shared-totals file given.
plat::Status shareDropsAt(const std::string& sharedFile, const std::string& address,
                          std::string_view bytes, bool noGathers);

// The same from totals already counted (dropTotalsOf); they are used up.
plat::Status shareDrops(const std::string& address, countedTotals counted, bool noGathers);
plat::Status shareDropsAt(const std::string& sharedFile, const std::string& address,
                          countedTotals counted, bool noGathers);

}  // namespace cm

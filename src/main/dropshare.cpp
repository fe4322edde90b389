#include "main/dropshare.h"

#include "main/config.h"
#include "main/site.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "savedvars/delta.h"

namespace cm {

plat::Status shareDropsAt(const std::string& sharedFile, const std::string& address,
                          std::string_view bytes, bool noGathers) {
  auto counted = dropTotalsOf(bytes);
  if (!counted) return counted.err();
  if (counted->chars == 0) return {};
  dropTotals& now = counted->totals;

  // A missing or broken file counts as nothing shared yet.
  dropTotals shared;
  if (auto text = plat::fs::readKept(sharedFile, kMaxDropsFileBytes))
    (void)readDropTotals(*text, shared);
  if (noGathers) {
    now.Nodes = shared.Nodes;
    now.NodeSpots = shared.NodeSpots;
  }

  dropBody body = dropDelta(now, shared);
  if (body.empty()) return {};
  // The new totals are on the disk, in a temporary file, before the counts go: a disk that
  // cannot take them stops the share here. Were they written only after the site took
  // the counts, each later send would post the same counts again, which the site cannot
  // take back. Replaced whole, by rename, only once the site accepted them.
  auto staged = plat::fs::stage(sharedFile, dropTotalsJson(now), 0600);
  if (!staged) return staged.err();
  auto reply = callSite({"POST",
                         siteBase(address) + "/api/drops",
                         {{"Content-Type", "application/json"}},
                         body.json(),
                         60000});
  if (!reply) return reply.err();
  if (!accepted(*reply)) return plat::Err{refusal(*reply)};

  plat::Status kept = staged->commit();
  plat::logLine(
      "shared drop counts from %lld character(s): %lld kinds of creature, %lld item and "
      "creature pairs",
      static_cast<long long>(counted->chars), static_cast<long long>(body.Kills.size()),
      static_cast<long long>(body.Drops.size()));
  if (!kept)
    plat::logLine("what was shared is not recorded, so the same counts may go again: %s",
                  kept.error().c_str());
  return {};
}

std::string dropsPath() { return plat::fs::join(dir(), "drops-shared.json"); }

plat::Status shareDrops(const std::string& address, std::string_view bytes, bool noGathers) {
  return shareDropsAt(dropsPath(), address, bytes, noGathers);
}

}  // namespace cm

#include "main/dropshare.h"

#include <optional>

#include "main/config.h"
#include "main/site.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "platform/text.h"
#include "savedvars/delta.h"

namespace cm {

namespace {

// A record of what was shared that cannot be read: what it held is unknown, so the
// totals of now count as shared (none is ever posted twice; the growth until now goes
// missing once). The file is kept aside first.
plat::Status keepDamaged(const std::string& sharedFile, const std::string& why,
                         const dropTotals& now, bool setAside) {
  if (setAside) {
    plat::logLine("drops-shared.json was not this user's: the drop counts of now count as shared");
    return plat::fs::writeAtomic(sharedFile, dropTotalsJson(now), 0600);
  }
  auto kept = plat::fs::keepAside(sharedFile, "damaged");
  if (!kept) {
    plat::logLine("drops-shared.json is damaged (%s) and could not be kept aside: %s",
                  plat::visible(why).c_str(), plat::visible(kept.error()).c_str());
    return plat::Err{"the record of shared drop counts is damaged", plat::errKind::damaged};
  }
  plat::logLine(
      "drops-shared.json is damaged (%s): kept as %s; the drop counts of now count as shared, "
      "and only what grows from here is shared",
      plat::visible(why).c_str(), plat::visible(plat::fs::baseName(*kept)).c_str());
  return plat::fs::writeAtomic(sharedFile, dropTotalsJson(now), 0600);
}

}  // namespace

plat::Status shareDropsAt(const std::string& sharedFile, const std::string& address,
                          std::string_view bytes, bool noGathers) {
  auto counted = dropTotalsOf(bytes);
  if (!counted) return counted.err();
  return shareDropsAt(sharedFile, address, std::move(*counted), noGathers);
}

plat::Status shareDropsAt(const std::string& sharedFile, const std::string& address,
                          countedTotals counted, bool noGathers) {
  if (counted.chars == 0) return {};
  dropTotals& now = counted.totals;

  deltaJson body;
  std::optional<std::string> before;  // the file as it was, to be put back
  {
    // A missing file counts as nothing shared yet. One that is there but could not be read
    // stops the share: what was shared is not known this time.
    // About as many keys as now's: room is made at once, so that the maps do not grow.
    dropTotals shared;
    reserveLike(shared, now);
    plat::fs::Refusal why;
    auto text = plat::fs::readKept(sharedFile, kMaxDropsFileBytes, &why);
    if (!text && !why.missing && !why) return text.err();
    std::string damage;
    if (text) {
      if (plat::Status s = readDropTotals(*text, shared); !s) damage = s.error();
    } else if (!why.missing) {
      damage = text.error();
    }
    // One of another user was set aside by readKept; the player's own is gone all the same.
    if (!damage.empty()) return keepDamaged(sharedFile, damage, now, why.foreign);
    if (text) before = std::move(*text);
    if (noGathers) {
      now.Nodes = shared.Nodes;
      now.NodeSpots = shared.NodeSpots;
    }
    body = dropDeltaJson(now, shared);
  }  // the shared totals are not needed past the delta
  if (body.empty()) return {};
  // The new totals are in place before the counts go, and put back only when the site
  // surely did not take them: a disk that cannot take them stops the share here, and a
  // share cut off anywhere (a lost reply, a failed write, an ended process) never posts
  // the same counts again, which the site could not take back. At worst they go missing.
  if (plat::Status s = plat::fs::writeAtomic(sharedFile, dropTotalsJson(now), 0600); !s) return s;
  auto reply = callSite(siteRequest::drops, address, body.json);
  std::string().swap(body.json);
  // Cut: the counts went out whole, so the site may have taken them.
  if (!reply && reply.kind() == plat::errKind::cut) {
    plat::logLine(
        "drop counts sent, but the site's reply did not come (%s); taken as shared, so "
        "that they never count twice",
        plat::visible(reply.error()).c_str());
    return {};
  }
  if (!reply || !accepted(*reply)) {
    plat::Status put =
        before ? plat::fs::writeAtomic(sharedFile, *before, 0600) : plat::fs::remove(sharedFile);
    if (!put)
      plat::logLine("the drop counts that did not go cannot be marked so, and will not go: %s",
                    plat::visible(put.error()).c_str());
    if (!reply) return reply.err();
    return refused(*reply);
  }
  plat::logLine(
      "shared drop counts from %lld character(s): %lld kinds of creature, %lld item and "
      "creature pairs",
      static_cast<long long>(counted.chars), static_cast<long long>(body.rows[0]),
      static_cast<long long>(body.rows[1]));
  return {};
}

std::string dropsPath() { return plat::fs::join(dir(), "drops-shared.json"); }

plat::Status shareDrops(const std::string& address, std::string_view bytes, bool noGathers) {
  return shareDropsAt(dropsPath(), address, bytes, noGathers);
}

plat::Status shareDrops(const std::string& address, countedTotals counted, bool noGathers) {
  return shareDropsAt(dropsPath(), address, std::move(counted), noGathers);
}

}  // namespace cm

// The caller's part of a creature share, as the program's send does it: the store given to
// the share, the post of its body, and the commit of the site's answer. Here the store is
// read from the program folder's combat.json, and the post goes to the test's own site.
#pragma once

#include <functional>
#include <string>

#include "combat/store.h"
#include "creatures/share.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/result.h"

namespace cmtest {

struct creatureSite {
  std::function<plat::Result<plat::http::Reply>(const std::string& body)> post;
  cm::creatureRefusal refusal;
};

inline plat::Status shareCreatures(const std::string& dir, const creatureSite& site,
                                   plat::Clock& clock) {
  cm::combatStore store;
  cm::storeLoad loaded = cm::loadStore(dir, store);
  if (loaded.kind == cm::storeFile::missing) return {};
  if (loaded.kind == cm::storeFile::damaged) return plat::Err{loaded.why};
  if (loaded.kind == cm::storeFile::unreadable) return plat::Err{"combat.json could not be read"};
  auto staged = cm::stageCreatures(dir, store);
  if (!staged) return staged.err();
  if (staged->body.empty()) return {};
  return cm::commitCreatures(*staged, site.post(staged->body), clock, site.refusal);
}

}  // namespace cmtest

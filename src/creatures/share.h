// Sharing creature counts with the site's Bestiary: the stored fights not counted before
// are counted and posted without any vault identity; "creatures-shared.json" remembers
// which fights went, and whether the site said that it takes no creature data yet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "combat/fights.h"
#include "combat/store.h"
#include "creatures/totals.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/result.h"
#include "version.h"

namespace cm {

struct creatureShared {
  // Fight ID to its start in whole seconds; only the keys are used.
  std::map<std::string, int64_t> Fights;
  bool Said404 = false;
  int64_t LastSent = 0;
};

struct creatureBody {
  int64_t Format = 1;
  std::string Client = "cindermoth-sync " CM_VERSION;
  std::vector<creatureCount> Creatures;
};

// The program folder joined with "creatures-shared.json".
std::string creaturesPath(const std::string& dir);

// The record from the file's text; anything that is not such a record gives an empty one.
creatureShared parseCreatureShared(std::string_view text);
// The same, with the decoding error given back (what decoded before it stays in s).
plat::Status readCreatureShared(std::string_view text, creatureShared& s);
std::string creatureSharedJSON(const creatureShared& s);
std::string creatureBodyJSON(const creatureBody& b);

// The fights of the store, in its order, that have event rows and whose ID is not in
// s.Fights.
std::vector<const Fight*> creatureDelta(const combatStore& store, const creatureShared& s);

// A share made ready: the body to post and what its commit records.
struct creatureStaged {
  // The JSON to POST to "/api/creatures" of the site, without any vault identity; empty
  // when there is nothing to post (what there was to record is then recorded already).
  std::string body;

  // For the commit.
  std::string dir;
  creatureShared shared;
  std::vector<std::pair<std::string, int64_t>> pending;  // fight ID, start in whole seconds
  int kinds = 0;
};

// Reads "creatures-shared.json" of the program folder dir and counts the fights of store
// (the caught-up store, as combat.json holds it) that the site has not had yet. An error
// leaves everything as it was, so the same fights are offered again.
plat::Result<creatureStaged> stageCreatures(const std::string& dir, const combatStore& store);

// Words a reply that is neither taken nor 404 nor 409 ("the site said: %s").
using creatureRefusal = std::function<std::string(const plat::http::Reply& reply)>;

// Records what the site answered to the post of staged.body: reply is its reply whatever
// its status, or the transport failure already worded for the user ("could not reach the
// site: %s"). Taken (2xx) or already there (409): the fights count as shared. 404: the site
// takes no creature data yet, said once. Anything else is an error, worded by refusal when
// given, and everything stays as it was.
plat::Status commitCreatures(creatureStaged& staged, const plat::Result<plat::http::Reply>& reply,
                             plat::Clock& clock = plat::systemClock(),
                             const creatureRefusal& refusal = {});

}  // namespace cm

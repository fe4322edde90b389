// Sharing creature counts with the site's Bestiary: the stored fights not counted before
// are counted and posted without any vault identity; "creatures-shared.json" remembers
// which fights went, and whether the site said that it takes no creature data yet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

// How the share reaches the site. post sends the JSON body as POST "/api/creatures" of the
// site's base address with "Content-Type: application/json" and the site's User-Agent, no
// vault id and no token, within 60 seconds; it gives the reply whatever its status, or the
// transport failure already worded for the user ("could not reach the site: %v").
// refusal words a reply that is neither taken nor 404 nor 409 ("the site said: %s").
struct creatureSite {
  std::function<plat::Result<plat::http::Reply>(const std::string& body)> post;
  std::function<std::string(const plat::http::Reply& reply)> refusal;
};

// Shares the counts of the stored fights of the program folder dir that the site has not
// had yet. An error leaves everything as it was, so the same fights are offered again.
plat::Status shareCreatures(const std::string& dir, const creatureSite& site,
                            plat::Clock& clock = plat::systemClock());

}  // namespace cm

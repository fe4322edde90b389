// The first start: a pairing code, the saved file, the settings, the first copy, the
// paired page in the browser and the start-up entry.
#pragma once

#include <string>
#include <vector>

#include "main/config.h"

namespace cm {

// The found paths of Cindermoth.lua, each file once, in search order.
std::vector<std::string> candidates();
// Prints the prompt, reads one line and gives it trimmed; false at the end of the input
// (the answer is then empty).
bool ask(const std::string& prompt, std::string& answer);
// The pairing address: the site address without trailing "/", "/me/#pair=", the code.
std::string pairURL(const config& c);
// damaged: the settings file that load could not use. Before the new settings are saved
// it is kept aside, and a pairing code it still holds is used as if given with code (a
// code given wins).
void setup(const std::string& server, const std::string& code, const damagedConfig& damaged = {});

}  // namespace cm

// Where the game keeps the combat logs that belong to a saved file.
#pragma once

#include <string>

namespace cm {

// The game flavour's Logs folder: four levels above the saved file's folder
// (<flavour>/WTF/Account/<account>/SavedVariables/Cindermoth.lua), joined with "Logs".
std::string logsDir(const std::string& savedFile);

}  // namespace cm

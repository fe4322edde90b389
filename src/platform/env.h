// Environment and process facts.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace plat {

// The value of an environment variable, empty when unset.
std::string getEnv(const char* name);
// The system's per-user configuration folder (Linux: $XDG_CONFIG_HOME, else
// ~/.config; Windows: the known folder of roaming application data), empty when none.
std::string userConfigDir();
// The program's command-line arguments as UTF-8, argv[0] included.
std::vector<std::string> args(int argc, char** argv);
// Full path of the running executable.
Result<std::string> executablePath();

}  // namespace plat

// The command line: options, the action they choose, and the exit status.
#pragma once

#include <string>
#include <vector>

namespace cm {

// Runs the program for the given arguments (argv[0] first) and gives the exit status.
int runMain(const std::vector<std::string>& args);

}  // namespace cm

// Runs a program as a user would: arguments as a list, a changed environment, text on
// standard input, and standard output and error captured.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cmtest {

struct ran {
  int status = -1;  // exit status; -1 when it could not start or was killed
  std::string out;
  std::string err;
};

struct runSpec {
  std::string exe;
  std::vector<std::string> args;
  // Variables to set (an empty value removes the variable).
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;
  int timeoutMs = 60000;
  // Start it and return at once, without waiting (for programs that keep running).
  bool noWait = false;
};

ran runProgram(const runSpec& job);

}  // namespace cmtest

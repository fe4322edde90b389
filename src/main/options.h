// The command-line options: one or two leading dashes, "--x=v" and "--x v" for text
// options, switches with an optional "=true"/"=false", parsing stops at the first
// argument that is not an option or after a lone "--".
#pragma once

#include <string>
#include <vector>

namespace cm {

struct options {
  bool run = false;
  bool now = false;
  bool status = false;
  bool remove = false;
  bool open = false;
  std::string server;
  std::string code;
  std::string combat;
  std::string creatures;
  std::string gathers;
};

enum class parseOutcome { ok, help, error };

struct parsed {
  parseOutcome outcome = parseOutcome::ok;
  options opts;
  std::string error;  // the parser's message when outcome is error
};

// args without the program name.
parsed parseOptions(const std::vector<std::string>& args);
// The option list with the help texts, as printed to standard error.
std::string usageText();

}  // namespace cm

// A throw-away PC for running the program as a user would: its own program folder,
// configuration and runtime folders, game install roots and a browser stand-in, so that
// nothing of the real user's is read or changed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "tempdir.h"

namespace cmtest {

struct machine {
  TempDir t;
  std::string appdata = t.file("AppData");
  std::string folder = plat::fs::join(appdata, "Cindermoth Sync");
  std::string config = plat::fs::join(folder, "config.json");
  std::vector<std::pair<std::string, std::string>> env;
  // Windows: the job object every program this machine starts joins (see runSpec::job).
  void* job = nullptr;
  // Linux: the address space the programs may take (runSpec::memoryLimit); -1 for none.
  long long memoryLimit = -1;
  // When not empty: the file given to the programs on standard input (runSpec::inputFile).
  std::string inputFile;

  machine();
  // Runs the program with these arguments and this text on standard input.
  ran run(std::vector<std::string> args, const std::string& input = "");
  // A saved file under root/<flavour>/WTF/Account/<account>/SavedVariables.
  std::string addSave(const std::string& root, const std::string& flavour,
                      const std::string& account, const std::string& bytes);
  // Ends every watcher this machine's program started.
  void endWatchers();
  ~machine();
};

// The program as the build made it.
std::string program();

}  // namespace cmtest

namespace cmtest {

// Settings that make a PC set up, with a saved file of one ticked character.
void setUp(machine& m, const std::string& extraSettings = "");
// Starts the background watcher (--run) and waits until it holds the instance name.
void startWatcher(machine& m);

}  // namespace cmtest

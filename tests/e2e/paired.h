// A PC paired with the local site "plain": its own program folder, a saved file with one
// shared and one left-out character, settings naming the site, and a pairing code the
// site knows. Used by the fault and secrecy tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "run.h"
#include "tempdir.h"

namespace cmtest {

// Alpha (Player-1-0001) is ticked "Include in My Cindermoth", Beta (Player-1-0002) is not.
extern const std::string kTwoCharacters;
// What the site should open from a sealed copy of kTwoCharacters.
extern const std::string kAlphaOnly;

struct paired {
  TempDir t;
  std::string appdata = t.file("AppData");
  std::string folder;
  std::string config;
  // The saved file and the combat logs where the game keeps them.
  std::string save;
  std::string logs;
  std::string code, vault, token;
  std::string server;  // the site the settings name
  std::vector<std::pair<std::string, std::string>> env;

  explicit paired(const std::string& saveBytes = kTwoCharacters);
  // Writes the settings: code, file, the server and any extra members (",\"combat\":true").
  void settings(const std::string& extra = "");
  // Runs the program; out and err are checked for the secrets by the caller when needed.
  ran run(std::vector<std::string> args, long long fileSizeLimit = -1,
          const std::string& input = "");
  ran now(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--now");
    return run(extra);
  }
  void writeLog(const std::string& name, const std::string& text) const;
  std::string file(const std::string& name) const;
  // Every file of the program folder but the log and the lock files, with its bytes.
  std::map<std::string, std::string> state() const;
  std::string log() const { return readOr(file("sync.log"), ""); }
  // The saved copy the site opened for this vault ("<missing>" when none).
  std::string received() const;
  // Forgets what the site stored for this vault.
  void forgetReceived() const;
};

// A combat log of this many fights of Alpha against a creature, each with an interrupt
// and the creature's death, dated two days back.
std::string fightsLog(int fights);

// A JSON text of s (quotes included).
std::string jsonText(const std::string& s);

}  // namespace cmtest

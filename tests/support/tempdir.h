// A fresh temporary folder for one test, removed with everything in it afterwards, and
// helpers to point the program folder at it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/fs.h"

namespace cmtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return plat::fs::join(path_, name); }

 private:
  std::string path_;
};

// Sets (or with an empty value clears) an environment variable for this process.
void setEnv(const char* name, const std::string& value);

// Sets APPDATA to a folder inside dir for the life of the object, so that the program
// folder is dir/<sub>/Cindermoth Sync; restores the old value afterwards.
class AppDataScope {
 public:
  explicit AppDataScope(const std::string& appdata);
  ~AppDataScope();

 private:
  std::string old_;
};

std::string readOr(const std::string& path, const std::string& fallback = "<missing>");

}  // namespace cmtest

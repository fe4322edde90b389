/*
 * Gives tests a folder of their own and reversible changes to the environment. TempDir creates the
 * folder and deletes it at the end of its scope, while AppDataScope redirects APPDATA through
 * setEnv and puts the old value back.
 */
#include "tempdir.h"

#include <cstdlib>
#include <random>

#include "platform/env.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

namespace cmtest {

namespace fsys = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  fsys::path base = fsys::temp_directory_path();
  for (;;) {
    fsys::path p = base / ("cmtest-" + std::to_string(rd()));
    std::error_code ec;
    // True only when the folder was newly made, so a name already taken leads to another random
    // one.
    if (fsys::create_directory(p, ec)) {
#ifdef _WIN32
      path_ = plat::narrow(p.wstring());
#else
      path_ = p.string();
#endif
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
#ifdef _WIN32
  fsys::remove_all(fsys::path(plat::widen(path_)), ec);
#else
  // Make read-only folders made by a test removable again.
  for (auto it = fsys::recursive_directory_iterator(path_, ec);
       it != fsys::recursive_directory_iterator(); it.increment(ec))
    fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
  fsys::remove_all(path_, ec);
#endif
}

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(plat::widen(name).c_str(),
                          value.empty() ? nullptr : plat::widen(value).c_str());
  // The C runtime keeps its own copy of the environment, so both are updated; an empty value
  // removes the variable from each.
  _wputenv_s(plat::widen(name).c_str(), plat::widen(value).c_str());
#else
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
#endif
}

// old_ is initialised before the body overwrites the variable.
AppDataScope::AppDataScope(const std::string& appdata) : old_(plat::getEnv("APPDATA")) {
  setEnv("APPDATA", appdata);
}
AppDataScope::~AppDataScope() { setEnv("APPDATA", old_); }

std::string readOr(const std::string& path, const std::string& fallback) {
  auto r = plat::fs::readFile(path);
  return r.ok() ? *r : fallback;
}

}  // namespace cmtest

/*
 * Looks up environment variables, the user's configuration folder, the program's arguments and its
 * own path.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/env.h"
#include "platform/fs.h"

namespace plat {

// An unset variable and an empty one look the same to the caller.
std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string userConfigDir() {
  std::string xdg = getEnv("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = getEnv("HOME");
  if (!home.empty()) return fs::join(home, ".config");
  return {};
}

std::vector<std::string> args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<std::string> executablePath() {
  std::string buf(4096, '\0');
  // readlink adds no terminating zero; its count alone tells where the path ends.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return Err{"cannot find the running program's path"};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace plat

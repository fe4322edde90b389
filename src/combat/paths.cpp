/*
 * Strips the file name and then four folders from a path, appending Logs.
 */
#include "combat/paths.h"

#include "platform/fs.h"

namespace cm {

std::string logsDir(const std::string& savedFile) {
  std::string d = plat::fs::dirName(savedFile);
  for (int i = 0; i < 4; ++i) d = plat::fs::dirName(d);
  return plat::fs::join(d, "Logs");
}

}  // namespace cm

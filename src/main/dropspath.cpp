#include "main/dropshare.h"
#include "platform/fs.h"

#if __has_include("main/config.h")
#include "main/config.h"
#else
namespace cm {
// The program folder, kept with the settings.
std::string dir();
}  // namespace cm
#endif

namespace cm {

std::string dropsPath() { return plat::fs::join(dir(), "drops-shared.json"); }

plat::Status shareDrops(const std::string& address, std::string_view bytes, bool noGathers) {
  return shareDropsAt(dropsPath(), address, bytes, noGathers);
}

}  // namespace cm

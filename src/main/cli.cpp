#include "main/cli.h"

namespace cm {

int runMain(const std::vector<std::string>&) { return 0; }

}  // namespace cm

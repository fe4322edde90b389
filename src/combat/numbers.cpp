// The numbers of a record: decimal fields and unit flags.
#include "combat/decode.h"
#include "combat/fieldnumbers.h"

namespace cm {

int64_t num(std::string_view s) { return fieldNumbers::decimal(s); }
int64_t flags(std::string_view s) { return fieldNumbers::unitFlags(s); }

}  // namespace cm

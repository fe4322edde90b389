// A standard inflater (zlib's) for the tests: whatever the program compresses is opened by
// another implementation than the one that made it.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace cmtest {

// The data of exactly one gzip stream: an error when it is damaged, cut short, fails its
// check value or length, or is followed by more bytes.
plat::Result<std::string> gunzip(std::string_view gz);

}  // namespace cmtest

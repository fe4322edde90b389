// One whole buffer to one gzip stream (RFC 1952) at level 9: no file name, no comment,
// modification time 0.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace plat::gzip {

Result<std::string> compress(std::string_view data);
Result<std::string> decompress(std::string_view gz);  // tests and the local site's tools

}  // namespace plat::gzip

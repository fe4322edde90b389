// One whole buffer to one gzip stream (RFC 1952) at level 9: no file name, no comment,
// modification time 0.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace plat::gzip {

Result<std::string> compress(std::string_view data);
// The pieces one after the other as one stream, written after headroom zero bytes (room
// for a header the caller puts in front); the result has capacity for tailroom more
// bytes, so that appending them does not move it.
Result<std::string> compress(std::span<const std::string_view> pieces, size_t headroom = 0,
                             size_t tailroom = 0);
Result<std::string> decompress(std::string_view gz);  // tests and the local site's tools

}  // namespace plat::gzip

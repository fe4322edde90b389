// One whole buffer to one gzip stream (RFC 1952) at level 9: no file name, no comment,
// modification time 0, the maximum-compression flag, operating system "unknown".
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace plat::gzip {

// The stream written after headroom zero bytes (room for a header the caller puts in
// front); the result has capacity for tailroom more bytes, so that appending them does
// not move it.
Result<std::string> compress(std::string_view data, size_t headroom = 0, size_t tailroom = 0);
// The same into out, whose buffer is kept for the next call: repeated attempts on inputs
// of about one size allocate once. data must not lie inside out.
Status compressInto(std::string_view data, std::string& out, size_t headroom = 0,
                    size_t tailroom = 0);

}  // namespace plat::gzip

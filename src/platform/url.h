// Which addresses the program hands to the network or to the browser: https:// to any
// host, and plain http:// only to this computer (localhost, 127.0.0.0/8, [::1]). Anything
// else (other schemes, files, programs, http:// to another host) is refused.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.h"

namespace plat::url {

// The longest address taken: far above any site address with its path, far below what
// would make the HTTP clients or a command line give up with a message of their own.
inline constexpr size_t kMaxAddress = 8192;

// The error says why the address is refused; it never repeats the address, which may
// carry a secret.
Status checkWebAddress(std::string_view url);
inline bool isWebAddress(std::string_view url) { return checkWebAddress(url).ok(); }

// localhost, a dotted IPv4 address in 127.0.0.0/8, or [::1] (brackets included).
bool isLoopbackHost(std::string_view host);

}  // namespace plat::url

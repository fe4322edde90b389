// Which addresses the program hands to the network or to the browser: https:// to any
// host, and plain http:// only to this computer (localhost, 127.0.0.0/8, [::1]). Anything
// else (other schemes, files, programs, http:// to another host) is refused.
//
// One parser reads an address for both. What it is for changes three things: the browser
// may be given a user part before an https:// host (the network is never asked with one:
// a user part is where addresses that fool one parser and not the next hide), the
// browser is given no backslash (browsers read it as a slash, so it can move the host),
// and the network is asked in ASCII only.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.h"

namespace plat::url {

// The longest address taken: far above any site address with its path, far below what
// would make the HTTP clients or a command line give up with a message of their own.
inline constexpr size_t kMaxAddress = 8192;

enum class use { browser, network };

// Why an address was refused (none when it was not).
enum class fault { none, tooLong, badChar, notWeb, userPart, badHost, noHost, badPort };

// An address taken apart. host and tail point into the address read.
struct parts {
  fault why = fault::none;
  bool secure = false;     // https
  std::string_view host;   // without the brackets of an IPv6 literal
  bool bracketed = false;  // an IPv6 literal
  int port = 0;            // the scheme's port when none is given
  std::string_view tail;   // the path, query and fragment: from the first '/', '?' or '#'
  bool loopback = false;
};
parts parse(std::string_view url, use u);

// The error says why the address is refused; it never repeats the address, which may
// carry a secret.
Status checkWebAddress(std::string_view url);
inline bool isWebAddress(std::string_view url) { return checkWebAddress(url).ok(); }

// localhost, a dotted IPv4 address in 127.0.0.0/8, or [::1] (brackets included).
bool isLoopbackHost(std::string_view host);

}  // namespace plat::url

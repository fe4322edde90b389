#include "platform/url.h"

#include "platform/text.h"

namespace plat::url {

namespace {

constexpr const char* kNotWeb =
    "refused address: only https:// addresses, and http:// ones to this computer, are used";

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Four decimal parts of at most three digits, each 0..255, the first 127.
bool isLoopbackIPv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    size_t dot = host.find('.');
    if ((part < 3) != (dot != std::string_view::npos)) return false;
    std::string_view digits = host.substr(0, dot);
    if (!isDigits(digits) || digits.size() > 3) return false;
    int v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    if (v > 255 || (part == 0 && v != 127)) return false;
    if (dot != std::string_view::npos) host.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  std::string lower = asciiLower(host);
  return lower == "localhost" || lower == "[::1]" || isLoopbackIPv4(lower);
}

Status checkWebAddress(std::string_view url) {
  if (url.size() > kMaxAddress)
    return Err{format("refused address: that is not a web address (over %llu bytes long)",
                      static_cast<unsigned long long>(kMaxAddress))};
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    // Spaces and control characters have no place in an address, and a backslash is
    // read differently by different URL parsers.
    if (u <= 0x20 || u == 0x7f || c == '\\')
      return Err{"refused address: it holds spaces, control characters or backslashes"};
  }
  std::string lower = asciiLower(url.substr(0, 8));
  bool https = lower.starts_with("https://");
  bool http = !https && lower.starts_with("http://");
  if (!https && !http) return Err{kNotWeb};
  std::string_view rest = url.substr(https ? 8 : 7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The host is what follows any user part.
  size_t at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = hostPort;
  std::string_view port;
  if (hostPort.starts_with('[')) {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return Err{"refused address: malformed host"};
    host = hostPort.substr(0, close + 1);
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Err{"refused address: malformed host"};
      port = after.substr(1);
    }
  } else if (size_t colon = hostPort.find(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (host.empty()) return Err{"refused address: no host"};
  if (!port.empty() && !isDigits(port)) return Err{"refused address: malformed port"};
  if (http) {
    // A user part could make one parser see another host than the next one does.
    if (at != std::string_view::npos || !isLoopbackHost(host)) return Err{kNotWeb};
  }
  return {};
}

}  // namespace plat::url

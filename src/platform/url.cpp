#include "platform/url.h"

#include "platform/text.h"

namespace plat::url {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isHostChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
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

// Spaces and control characters have no place in an address; a backslash is read as a
// slash by browsers; the network's clients are given ASCII only.
bool badChars(std::string_view url, use u) {
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return true;
    if (u == use::browser ? c == '\\' : b > 0x7f) return true;
  }
  return false;
}

// The host and port of an authority with no user part: a name of letters, digits, '-',
// '.' and '_', or an IPv6 literal in brackets; a port of 1 to 65535.
fault hostAndPort(std::string_view hostPort, parts& p) {
  std::string_view port;
  bool hasPort = false;
  if (hostPort.starts_with('[')) {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return fault::badHost;
    p.host = hostPort.substr(1, close - 1);
    p.bracketed = true;
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fault::badHost;
      port = after.substr(1);
      hasPort = true;
    }
    if (hasPort && port.empty()) return fault::badPort;
    for (char c : p.host)
      if (!isHex(c) && c != ':' && c != '.') return fault::badHost;
  } else {
    size_t colon = hostPort.find(':');
    p.host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = hostPort.substr(colon + 1);
      if (port.empty()) return fault::badPort;
    }
    for (char c : p.host)
      if (!isHostChar(c)) return fault::badHost;
  }
  if (p.host.empty()) return fault::noHost;
  if (!port.empty()) {
    if (port.size() > 5 || !isDigits(port)) return fault::badPort;
    int n = 0;
    for (char c : port) n = n * 10 + (c - '0');
    if (n < 1 || n > 65535) return fault::badPort;
    p.port = n;
  }
  return fault::none;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  std::string lower = asciiLower(host);
  return lower == "localhost" || lower == "[::1]" || isLoopbackIPv4(lower);
}

parts parse(std::string_view url, use u) {
  parts p;
  auto refuse = [&p](fault f) {
    p.why = f;
    return p;
  };
  if (url.size() > kMaxAddress) return refuse(fault::tooLong);
  if (badChars(url, u)) return refuse(fault::badChar);
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return refuse(fault::notWeb);
  std::string scheme = asciiLower(url.substr(0, sep));
  if (scheme == "https") {
    p.secure = true;
    p.port = 443;
  } else if (scheme == "http") {
    p.port = 80;
  } else {
    return refuse(fault::notWeb);
  }
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos) p.tail = rest.substr(end);
  // The host is what follows any user part; only the browser is given one, and only with
  // https:// (to this computer, one parser could see another host than the next one does).
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (u == use::network) return refuse(fault::userPart);
    authority.remove_prefix(at + 1);
  }
  if (fault f = hostAndPort(authority, p); f != fault::none) return refuse(f);
  std::string lower = asciiLower(p.host);
  p.loopback = p.bracketed ? lower == "::1" : (lower == "localhost" || isLoopbackIPv4(lower));
  if (!p.secure && (!p.loopback || at != std::string_view::npos)) return refuse(fault::notWeb);
  return p;
}

Status checkWebAddress(std::string_view url) {
  switch (parse(url, use::browser).why) {
    case fault::none:
      return {};
    case fault::tooLong:
      return Err{format("refused address: that is not a web address (over %llu bytes long)",
                        static_cast<unsigned long long>(kMaxAddress))};
    case fault::badChar:
      return Err{"refused address: it holds spaces, control characters or backslashes"};
    case fault::badHost:
      return Err{"refused address: malformed host"};
    case fault::noHost:
      return Err{"refused address: no host"};
    case fault::badPort:
      return Err{"refused address: malformed port"};
    case fault::notWeb:
    case fault::userPart:
      break;
  }
  return Err{
      "refused address: only https:// addresses, and http:// ones to this computer, are used"};
}

}  // namespace plat::url

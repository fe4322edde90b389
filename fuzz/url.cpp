// Reads any bytes as a site address. Whatever the address rules accept must be an address
// that curl's own parser reads the same way where it matters: the scheme, and for a plain
// http:// address a host on this computer, so that no address slips a request in the clear
// past the rules. Refusals must say so, without control characters.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/http.h"
#include "platform/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool loopbackName(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 1;
  for (char c : host) {
    if (c == '.')
      ++parts;
    else if (c < '0' || c > '9')
      return false;
  }
  return parts == 4;
}

std::string part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* p = nullptr;
  if (curl_url_get(u, what, &p, flags) != CURLUE_OK || !p) return "";
  std::string s(p);
  curl_free(p);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  auto parsed = plat::http::parseUrl(url);
  auto checked = plat::http::checkUrl(url);
  check(parsed.ok() == checked.ok());
  if (!parsed) {
    check(parsed.error().rfind("refusing to send to ", 0) == 0);
    for (char c : parsed.error()) check(static_cast<unsigned char>(c) >= 0x20);
    return 0;
  }
  const plat::http::Url& u = *parsed;
  for (char c : url)
    check(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f);
  check(!u.host.empty());
  check(u.port >= 1 && u.port <= 65535);
  check(!u.target.empty() && u.target[0] == '/' && u.target.find('#') == std::string::npos);
  check(u.secure || u.loopback);

  CURLU* cu = curl_url();
  check(cu != nullptr);
  CURLUcode rc = curl_url_set(cu, CURLUPART_URL, url.c_str(), 0);
  if (rc == CURLUE_OK) {
    std::string scheme = part(cu, CURLUPART_SCHEME);
    std::string host = plat::asciiLower(part(cu, CURLUPART_HOST));
    check(scheme == (u.secure ? "https" : "http"));
    if (!u.secure) check(loopbackName(host));
    if (u.loopback) check(loopbackName(host));
    check(part(cu, CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(u.port));
  } else {
    // Whatever curl refuses must not be a plain http:// address the rules let through.
    check(u.secure);
  }
  curl_url_cleanup(cu);
  return 0;
}

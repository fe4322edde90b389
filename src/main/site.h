// The site's request rules, shared by the four requests: the base address, the
// User-Agent, the bounded reply, the success test and the two failure texts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/result.h"

namespace cm {

// Used wherever the settings name no server.
extern const char* const kDefaultServer;

// The server from the settings, or the default when it is empty (not yet trimmed).
std::string siteAddress(const std::string& server);
// The address with every trailing "/" removed.
std::string siteBase(const std::string& address);

struct SiteCall {
  std::string method;
  std::string url;                                           // base address and path
  std::vector<std::pair<std::string, std::string>> headers;  // besides User-Agent
  std::string body;
  int64_t timeoutMs;
  // When set, sent instead of body, from the caller's buffer (see plat::http::Request).
  std::string_view bodyView = {};
  // When set, told whether the request went out whole (see plat::http::Request).
  bool* sentWhole = nullptr;
};

// Sends the request with the User-Agent "CindermothSync/" and the version. A transport
// failure is "could not reach the site: %v". The reply (at most 2048 bytes of its body) is
// given whatever its status.
plat::Result<plat::http::Reply> callSite(const SiteCall& call);
// Whether the status is 200 to 299.
bool accepted(const plat::http::Reply& reply);
// The refusal text "the site said: %s", with the reply's JSON "error" text when it has a
// non-empty one, else the status text.
std::string refusal(const plat::http::Reply& reply);

// Tests shorten every time limit with this (0: the real limits).
void setSiteTimeoutForTests(int64_t ms);
// Tests trust this certificate authority file in addition to the system's.
void setSiteCaFileForTests(const std::string& path);

}  // namespace cm

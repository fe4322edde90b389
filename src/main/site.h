// The one door to the site: the four requests the program makes (what each is: method,
// path, content type, whether it carries the vault's credentials, time limit) and the
// rules they share: the base address, the User-Agent, the bounded reply, the success test
// and the two failure texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
// failure is "could not reach the site: %s" (kind unreachable, or cut when the request
// went out whole). The reply (at most 2048 bytes of its body) is given whatever its status.
plat::Result<plat::http::Reply> callSite(const SiteCall& call);
// Whether the status is 200 to 299.
bool accepted(const plat::http::Reply& reply);
// The refusal text "the site said: %s", with the reply's JSON "error" text when it has a
// non-empty one, else the status text.
std::string refusal(const plat::http::Reply& reply);
// The same as an error of kind refused.
plat::Err refused(const plat::http::Reply& reply);

// The four requests, in the order a send makes them.
enum class siteRequest { drops, vault, combat, creatures };

struct siteRoute {
  const char* method;
  const char* path;  // after the base address
  const char* contentType;
  bool withVault;  // sends the vault id and the upload token ("X-Vault-Id", "Authorization")
  int64_t timeoutMs;
};

// The table entry of a request.
const siteRoute& routeOf(siteRequest which);

// The vault's credentials, for the requests that carry them.
struct vaultPass {
  std::string_view vaultId;
  std::string_view token;
};

// Makes the request of the table to the site at address (siteAddress, not yet trimmed),
// with body sent from where it lies; pass must be given for the requests with the vault.
// sentWhole, when given, is told whether the body went out whole. As callSite otherwise.
plat::Result<plat::http::Reply> callSite(siteRequest which, const std::string& address,
                                         std::string_view body, const vaultPass& pass = {},
                                         bool* sentWhole = nullptr);
// The same for a caller that needs only whether the site took it: no error when the status
// is 200 to 299, else the refusal (kind refused) or the transport failure.
plat::Status putToSite(siteRequest which, const std::string& address, std::string_view body,
                       const vaultPass& pass = {});

// Tests shorten every time limit with this (0: the real limits).
void setSiteTimeoutForTests(int64_t ms);
// Tests trust this certificate authority file in addition to the system's.
void setSiteCaFileForTests(const std::string& path);

}  // namespace cm

#include "main/site.h"

#include "platform/json.h"
#include "platform/text.h"
#include "version.h"

namespace cm {

const char* const kDefaultServer = "https://cindermoth.app";

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kSealed = "application/octet-stream";

// By siteRequest. The fight summaries may be several MiB, hence their longer limit.
constexpr siteRoute kRoutes[] = {
    {"POST", "/api/drops", kJson, false, 60000},
    {"PUT", "/api/vault", kSealed, true, 60000},
    {"PUT", "/api/vault/combat", kSealed, true, 120000},
    {"POST", "/api/creatures", kJson, false, 60000},
};

const char* const kUserAgent = "CindermothSync/" CM_VERSION;
int64_t gTimeoutForTests = 0;
std::string gCaFileForTests;

}  // namespace

std::string siteAddress(const std::string& server) {
  return server.empty() ? std::string(kDefaultServer) : server;
}

std::string siteBase(const std::string& address) {
  std::string base = address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

plat::Result<plat::http::Reply> callSite(const SiteCall& call) {
  plat::http::Request req;
  req.method = call.method;
  req.url = call.url;
  req.headers = call.headers;
  req.headers.emplace_back("User-Agent", kUserAgent);
  // The body stays where the caller has it.
  req.bodyView = call.bodyView.data() ? call.bodyView : std::string_view(call.body);
  req.timeoutMs = gTimeoutForTests > 0 ? gTimeoutForTests : call.timeoutMs;
  req.caFile = gCaFileForTests;
  bool whole = false;
  req.sentWhole = &whole;
  // An address that may not be used is the caller's fault, not the network's: its own
  // message, without the lead-in for a site that did not answer.
  if (auto s = plat::http::checkRequest(req); !s) return s.err();
  auto reply = plat::http::request(req);
  if (call.sentWhole) *call.sentWhole = whole;
  if (!reply)
    return plat::Err{plat::format("could not reach the site: %s", reply.error().c_str()),
                     whole ? plat::errKind::cut : plat::errKind::unreachable};
  return reply;
}

const siteRoute& routeOf(siteRequest which) { return kRoutes[static_cast<size_t>(which)]; }

plat::Result<plat::http::Reply> callSite(siteRequest which, const std::string& address,
                                         std::string_view body, const vaultPass& pass,
                                         bool* sentWhole) {
  const siteRoute& route = routeOf(which);
  SiteCall call{route.method, siteBase(address) + route.path, {}, {}, route.timeoutMs};
  if (route.withVault) {
    call.headers = {{"X-Vault-Id", std::string(pass.vaultId)},
                    {"Content-Type", route.contentType},
                    {"Authorization", "Bearer " + std::string(pass.token)}};
  } else {
    call.headers = {{"Content-Type", route.contentType}};
  }
  call.bodyView = body;
  call.sentWhole = sentWhole;
  return callSite(call);
}

plat::Status putToSite(siteRequest which, const std::string& address, std::string_view body,
                       const vaultPass& pass) {
  auto reply = callSite(which, address, body, pass);
  if (!reply) return reply.err();
  if (!accepted(*reply)) return refused(*reply);
  return {};
}

bool accepted(const plat::http::Reply& reply) { return reply.status >= 200 && reply.status <= 299; }

std::string refusal(const plat::http::Reply& reply) {
  // The reply as read (at most 2048 bytes): a JSON object whose "error" member, in any
  // letter case, holds the site's message. A body cut off by the bound is not JSON.
  std::string message;
  plat::json::Reader r(reply.body);
  if (r.validate().ok() && r.peek() == plat::json::Kind::Object && r.object()) {
    std::string key;
    while (r.member(key)) {
      std::string value;
      if (plat::json::keyIs(key, "error") && r.peek() == plat::json::Kind::String) {
        r.str(value);
        message = value;
      } else {
        r.skip();
      }
    }
  }
  if (message.empty())
    message =
        reply.statusText.empty() ? plat::http::statusText(reply.status, "") : reply.statusText;
  return "the site said: " + message;
}

plat::Err refused(const plat::http::Reply& reply) {
  return plat::Err{refusal(reply), plat::errKind::refused};
}

void setSiteTimeoutForTests(int64_t ms) { gTimeoutForTests = ms; }

void setSiteCaFileForTests(const std::string& path) { gCaFileForTests = path; }

}  // namespace cm

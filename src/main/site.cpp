#include "main/site.h"

#include "platform/json.h"
#include "platform/text.h"
#include "version.h"

namespace cm {

const char* const kDefaultServer = "https://cindermoth.app";

namespace {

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
  req.sentWhole = call.sentWhole;
  // An address that may not be used is the caller's fault, not the network's: its own
  // message, without the lead-in for a site that did not answer.
  if (auto s = plat::http::checkRequest(req); !s) return s.err();
  auto reply = plat::http::request(req);
  if (!reply) return plat::Err{plat::format("could not reach the site: %s", reply.error().c_str())};
  return reply;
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

void setSiteTimeoutForTests(int64_t ms) { gTimeoutForTests = ms; }

void setSiteCaFileForTests(const std::string& path) { gCaFileForTests = path; }

}  // namespace cm

// One HTTPS request with a time limit for the whole exchange and a bounded reply.
// Only https:// addresses are accepted, and http:// ones for loopback hosts (localhost,
// 127.0.0.0/8, [::1]); anything else is refused before a byte is sent. Certificates
// are always verified; redirects are never followed (a 3xx comes back as the reply).
// Proxies are taken from the system (Linux: the usual environment variables; Windows:
// the system's proxy settings), except for loopback hosts, which are reached directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace plat::http {

struct Request {
  std::string method;  // "PUT", "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent whole, its length declared
  // When set, sent instead of body: the caller's own buffer, which must outlive the
  // request (a large upload is then never copied).
  std::string_view bodyView;
  std::string_view payload() const { return bodyView.data() ? bodyView : std::string_view(body); }
  int64_t timeoutMs = 60000;
  // Tests: a certificate authority file in PEM that the server's certificate must chain
  // to (checked as strictly as the system's roots: chain, dates, host name). Empty for
  // the system's trusted roots.
  std::string caFile;
  // When set, told whether the request went out whole: then the site may have taken it
  // although the reply failed.
  bool* sentWhole = nullptr;
};

struct Reply {
  int status = 0;
  std::string statusText;  // "503 Service Unavailable"
  std::string body;        // at most kMaxBody bytes
};

inline constexpr size_t kMaxBody = 2048;
// The most bytes of one reply's header block taken (WinHTTP's default bound); a reply
// with more fails with "the site's reply was too large".
inline constexpr size_t kMaxHeaderBytes = 64 << 10;

// An error is a transport failure (no connection, TLS, time limit, a reply cut off
// before its end, refused address or header), with the client's text.
Result<Reply> request(const Request& req);

// The standard reason phrase for a status code ("" when unknown).
const char* reasonPhrase(int status);
// Checks an address against the rules above; the error says why it is refused.
Status checkUrl(const std::string& url);

// An address taken apart (what the backends need).
struct Url {
  bool secure = false;  // https
  std::string host;     // without the brackets of an IPv6 literal
  int port = 0;         // the scheme's port when none is given
  std::string target;   // path and query, at least "/"; the fragment is dropped
  bool loopback = false;
};
Result<Url> parseUrl(const std::string& url);

// checkUrl, a known method, and header names and values free of line breaks.
Status checkRequest(const Request& req);

// "code phrase" from a status line's phrase, or the standard phrase when the line had
// none (HTTP/2); characters outside printable ASCII are dropped.
std::string statusText(int status, std::string_view phrase);

// Test hook: when set, each request asks it, with the request's address, at up to three
// points, in this order, until one answer is true:
//   "connect" the connection is not made; the request fails as one that cannot connect
//   "send"    half of the body is sent, then the connection is closed
//   "reply"   the request goes whole and the site answers, but the connection is closed
//             before the first line of the reply is taken
// The request then fails with the transport's own error.
using FaultHook = std::function<bool(std::string_view op, const std::string& url)>;
void setFaultHook(FaultHook hook);
// The backends: which of the faults above this request meets.
struct Faults {
  bool connect = false, send = false, reply = false;
};
Faults faultsFor(const std::string& url);

}  // namespace plat::http

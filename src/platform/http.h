// One HTTPS request with a time limit for the whole exchange and a bounded reply.
// Only https:// addresses are accepted, and http:// ones for loopback hosts (localhost,
// 127.0.0.0/8, [::1]); anything else is refused before a byte is sent. Certificates
// are always verified; redirects are never followed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace plat::http {

struct Request {
  std::string method;  // "PUT", "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int64_t timeoutMs = 60000;
  // Extra trusted certificate authority file in PEM (tests); empty for the system's.
  std::string caFile;
};

struct Reply {
  int status = 0;
  std::string statusText;  // "503 Service Unavailable"
  std::string body;        // at most kMaxBody bytes
};

inline constexpr size_t kMaxBody = 2048;

// An error is a transport failure (no connection, TLS, time limit, refused address),
// with the client's text.
Result<Reply> request(const Request& req);

// The standard reason phrase for a status code ("" when unknown).
const char* reasonPhrase(int status);
// Checks an address against the rules above; the error says why it is refused.
Status checkUrl(const std::string& url);

}  // namespace plat::http

// The parts of the HTTP client that do not depend on the system: the address rules, the
// request checks and the status texts.
#include "platform/http.h"

#include "platform/text.h"
#include "platform/url.h"

namespace plat::http {

namespace {

// The address as it may be shown in a message: printable ASCII only, not too long.
std::string shown(std::string_view url) {
  std::string out;
  for (char c : url.substr(0, 200)) {
    unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u >= 0x7f) ? '?' : c;
  }
  // Tested on the whole input, so a text of exactly 200 bytes gets no dots and the result never
  // exceeds 203 bytes.
  if (url.size() > 200) out += "...";
  return out;
}

Err notAllowed(std::string_view url) {
  return Err{
      format("refusing to send to %s: only https:// addresses (or http:// on this "
             "computer) are allowed",
             shown(url).c_str())};
}

Err invalid(std::string_view url, const char* why) {
  return Err{format("refusing to send to %s: not a valid address (%s)", shown(url).c_str(), why)};
}

// Plain ASCII ranges, so the answer does not change with the locale as that of std::isalnum can.
bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Splits the address with url::parse, turns each fault into its own message, then copies the
// pieces into a Url that holds its own host and target strings.
Result<Url> parseUrl(const std::string& url) {
  const url::parts p = url::parse(url, url::use::network);
  // There is no default case: a fault added to url::fault without a case here would run on past
  // the switch and be accepted like none.
  switch (p.why) {
    case url::fault::none:
      break;
    case url::fault::tooLong:
      return Err{format("refusing to send to %s: that is not a web address (over %llu bytes long)",
                        shown(url).c_str(), static_cast<unsigned long long>(url::kMaxAddress))};
    case url::fault::badChar:
      return invalid(url, "a space or a control character");
    case url::fault::notWeb:
      return notAllowed(url);
    case url::fault::userPart:
      return invalid(url, "a user name in the address");
    case url::fault::badHost:
      return invalid(url, "a bad host name");
    case url::fault::noHost:
      return invalid(url, "no host");
    case url::fault::badPort:
      return invalid(url, "a bad port");
  }
  Url u;
  u.secure = p.secure;
  u.host = std::string(p.host);
  u.port = p.port;
  u.loopback = p.loopback;
  // The fragment is not part of what is sent. Without a '#', find gives npos and substr keeps the
  // whole tail.
  std::string_view tail = p.tail.substr(0, p.tail.find('#'));
  // The target must start with '/', also when the address has no path: "" becomes "/", "?a=1#x"
  // becomes "/?a=1", and "/p#x" becomes "/p".
  u.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return u;
}

Status checkUrl(const std::string& url) {
  auto u = parseUrl(url);
  if (!u) return u.err();
  return {};
}

// Checks the method, then the address, then the headers in their order, and reports the first
// failure. The method is compared by exact case, so "put" is refused.
Status checkRequest(const Request& req) {
  if (req.method != "PUT" && req.method != "POST")
    return Err{format("refusing to send a request with the method %s", shown(req.method).c_str())};
  if (auto s = checkUrl(req.url); !s) return s;
  for (const auto& [name, value] : req.headers) {
    bool good = !name.empty();
    for (char c : name)
      if (!(isAlnum(c) || c == '-' || c == '_')) good = false;
    // A line break in a value would end the header line and let the rest pass as another header.
    // Other bytes, tabs among them, are let through.
    for (char c : value)
      if (c == '\r' || c == '\n' || c == '\0') good = false;
    // The message carries the name alone, not the value.
    if (!good) return Err{format("refusing to send the header %s", shown(name).c_str())};
  }
  return {};
}

// Unprintable bytes of the phrase are dropped here, not replaced as in shown. An empty phrase
// falls back to reasonPhrase, and an unknown status to the number alone: 404 with "\r\n" gives
// "404 Not Found", 299 with "" gives "299".
std::string statusText(int status, std::string_view phrase) {
  std::string clean;
  for (char c : phrase.substr(0, 200)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) clean += c;
  }
  std::string_view p = trimSpace(clean);
  if (p.empty()) p = reasonPhrase(status);
  if (p.empty()) return format("%d", status);
  // The trimmed text need not end at a null byte, so its length is passed along with the pointer.
  return format("%d %.*s", status, static_cast<int>(p.size()), p.data());
}

// An unlisted status gives an empty string, never null, as statusText makes a string_view of the
// result and tests it for emptiness.
const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

namespace {
// The one hook that setFaultHook and faultsFor share. Being a local static, it is built at the
// first call, whatever the order in which other globals are initialized.
FaultHook& hookRef() {
  static FaultHook hook;
  return hook;
}
}  // namespace

// Passing an empty function turns the injection off again.
void setFaultHook(FaultHook hook) { hookRef() = std::move(hook); }

// Asks the hook about all stages up front, in the order connect, send, reply, and stops at the
// first true answer, so at most one of them is set. A hook that fails "send" is asked about
// "connect" and "send", but not about "reply".
Faults faultsFor(const std::string& url) {
  Faults f;
  const FaultHook& h = hookRef();
  if (!h) return f;
  f.connect = h("connect", url);
  f.send = !f.connect && h("send", url);
  f.reply = !f.connect && !f.send && h("reply", url);
  return f;
}

}  // namespace plat::http

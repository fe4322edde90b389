// HTTP client over libcurl's easy interface: one handle per request, nothing kept.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "platform/http.h"
#include "platform/text.h"

namespace plat::http {

namespace {

// Headers past kMaxHeaderBytes stop the transfer here; curl itself gives up on a single
// line of 100 KiB with no more than "Out of memory".
constexpr const char* kTooLarge = "the site's reply was too large";

struct Exchange {
  std::string_view upload;  // what is left of a PUT body
  std::string body;
  bool cut = false;  // the reply went on past kMaxBody and the transfer was stopped
  std::string phrase;
  bool replying = false;   // a status line came and its header block goes on
  int status = 0;          // of the last status line
  int replied = 0;         // the status of a final reply whose header block came whole
  size_t headerBytes = 0;  // of the header block being read
  bool tooLarge = false;   // the headers went past kMaxHeaderBytes; the transfer was stopped
};

// The code of a status line "HTTP/1.1 200 OK" (0 when it has none).
int statusOf(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  size_t room = kMaxBody - x->body.size();
  if (len <= room) {
    x->body.append(data, len);
    return len;
  }
  // Keep what fits; the short count makes curl stop the transfer and close the connection.
  x->body.append(data, room);
  x->cut = true;
  return room;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  // Every status line (an interim 100, a proxy's answer to CONNECT, the final reply)
  // starts a new header block; the last one is the reply's.
  if (line.size() > 5 && line.substr(0, 5) == "HTTP/") {
    x->replying = true;
    x->headerBytes = 0;
    x->phrase.clear();
    x->status = statusOf(line);
    x->replied = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) x->phrase = std::string(trimSpace(line.substr(sp2 + 1)));
    }
  }
  x->headerBytes += len;
  if (x->headerBytes > kMaxHeaderBytes) {
    x->tooLarge = true;
    return 0;  // a short count stops the transfer
  }
  if (line == "\r\n" || line == "\n") {  // the end of the block
    x->replying = false;
    if (x->status >= 200) x->replied = x->status;
  }
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = std::min(size * n, x->upload.size());
  std::memcpy(buf, x->upload.data(), len);
  x->upload.remove_prefix(len);
  return len;
}

struct Handle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Handle() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

Result<Reply> request(const Request& req) {
  if (auto s = checkRequest(req); !s) return s.err();
  auto url = parseUrl(req.url);

  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Handle c;
  if (!c.h) return Err{"cannot start the HTTP client"};
  Exchange x;
  char errbuf[CURL_ERROR_SIZE] = {0};

  for (const auto& [name, value] : req.headers)
    c.headers = curl_slist_append(c.headers, (name + ": " + value).c_str());
  // No "Expect: 100-continue": the body follows the headers at once.
  c.headers = curl_slist_append(c.headers, "Expect:");

  CURL* h = c.h;
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeoutMs > 0 ? req.timeoutMs : 1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!req.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, req.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  // A proxy cannot reach this computer's own services; everything else uses the
  // proxy the environment names, as curl does.
  if (url->loopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers);
  // A proxy's answer to CONNECT is not the site's reply.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  if (req.method == "PUT") {
    x.upload = req.payload();
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &x);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(x.upload.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Sent from the caller's buffer, not copied.
    std::string_view body = req.payload();
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  CURLcode rc = curl_easy_perform(h);
  // Once the whole head of a 2xx reply is in, the site has taken the request: a body cut
  // short, broken chunks or the time limit while it is read change nothing (the same
  // counts sent again would be counted twice).
  const bool taken = x.replied >= 200 && x.replied <= 299;
  if (!taken) {
    // Once the request is out, curl's "Out of memory" is a reply line too long for it
    // (a status line or a header line).
    long sent = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    if (x.tooLarge || (rc == CURLE_OUT_OF_MEMORY && (x.replying || sent > 0)))
      return Err{kTooLarge};
#if LIBCURL_VERSION_NUM >= 0x080600
    if (rc == CURLE_TOO_LARGE) return Err{kTooLarge};
#endif
  }
  if (rc != CURLE_OK && !taken && !(rc == CURLE_WRITE_ERROR && x.cut)) {
    std::string text = errbuf[0] ? std::string(trimSpace(errbuf)) : curl_easy_strerror(rc);
    return Err{text};
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  Reply r;
  r.status = taken ? x.replied : static_cast<int>(code);
  r.statusText = statusText(r.status, x.phrase);
  r.body = std::move(x.body);
  return r;
}

}  // namespace plat::http

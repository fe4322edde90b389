// HTTP client over WinHTTP. WinHTTP's own time-outs apply per phase, so each phase gets
// the time that is left, and a watchdog closes the request handle when the whole limit
// is reached (closing the handle makes a blocked call return).
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>
#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/win32/syserr.h"

namespace plat::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A code with a phrase here uses it, any other takes the system's text from win::errorText, and
// the number is added to both. ERROR_WINHTTP_TIMEOUT is 12002 and gives "the operation timed out
// (WinHTTP error 12002)".
std::string winhttpText(DWORD e) {
  // Said in words of its own, as the other client says it.
  if (e == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) return "the site's reply was too large";
  const char* t = nullptr;
  switch (e) {
    case ERROR_WINHTTP_TIMEOUT:
      t = "the operation timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      t = "the server name could not be resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      t = "cannot connect to the server";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      t = "the connection was reset or closed";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      t = "the server's reply could not be read";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      t = "the secure connection failed";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      t = "the secure connection could not be set up (certificate or TLS failure)";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      t = "the server's certificate is not from a trusted authority";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      t = "the server's certificate is for another name";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      t = "the server's certificate has expired or is not valid yet";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      t = "the server's certificate is not valid";
      break;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      t = "the server's certificate was revoked";
      break;
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      t = "the server asks for a client certificate";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      t = "the request was cancelled";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      t = "the address is not valid";
      break;
    default:
      break;
  }
  std::string text = t ? std::string(t) : win::errorText(e);
  return format("%s (WinHTTP error %lu)", text.c_str(), static_cast<unsigned long>(e));
}

// Owns a session or connection handle. Copying is off, since two owners would close it twice. The
// request handle is not kept in one, because the watchdog may have to close it first.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Closes the request handle once the deadline passes, unless stopped first.
class Watchdog {
 public:
  // The thread starts here and sleeps until stop_ is set or the deadline comes. The predicate
  // guards against spurious wake-ups and covers a stop() made before the thread first waits.
  // wait_until returns its value, so false means that the time ran out with no stop asked for.
  Watchdog(HINTERNET request, SteadyClock::time_point deadline)
      : request_(request), thread_([this, deadline] {
          std::unique_lock<std::mutex> lock(mu_);
          if (!cv_.wait_until(lock, deadline, [this] { return stop_; })) {
            fired_ = true;
            WinHttpCloseHandle(request_);
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Stops the watchdog; true when it had already closed the request.
  bool stop() {
    {
      // Setting the flag under the lock keeps the wake-up from falling between the thread's test
      // of stop_ and its wait. After the join the thread can no longer touch the handle, so fired_
      // is read without the lock. A second call finds nothing to join and gives the same answer.
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }
  ~Watchdog() { stop(); }

 private:
  HINTERNET request_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool fired_ = false;
  // Declared last so that the mutex, the condition variable and both flags exist before the thread
  // that uses them starts.
  std::thread thread_;
};

struct Cert {
  PCCERT_CONTEXT c = nullptr;
  Cert() = default;
  Cert(const Cert&) = delete;
  Cert& operator=(const Cert&) = delete;
  ~Cert() {
    if (c) CertFreeCertificateContext(c);
  }
};

struct Store {
  HCERTSTORE s = nullptr;
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    if (s) CertCloseStore(s, 0);
  }
};

// Decodes PEM to DER and leaves the context made from it to out, which frees it. The first
// decoding call has no buffer and only reports the size needed; the second fills a buffer of that
// size. On an error out holds no certificate.
Status loadCa(const std::string& path, Cert& out) {
  auto pem = fs::readFile(path);
  if (!pem) return pem.err();
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr))
    return Err{format("%s holds no PEM certificate", path.c_str())};
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
    return Err{format("%s holds no PEM certificate", path.c_str())};
  out.c = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                       reinterpret_cast<const BYTE*>(der.data()), size);
  if (!out.c) return Err{format("%s: %s", path.c_str(), win::errorText(GetLastError()).c_str())};
  return {};
}

std::string subjectName(PCCERT_CONTEXT c) {
  wchar_t name[256] = {};
  CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  return visible(narrow(name));
}

// What keeps a built chain from standing for the given authority, in words; empty when
// nothing does. An unknown root is not a fault here (the authority is not among the
// system's roots), and no revocation list is asked for.
std::string chainProblem(const CERT_CHAIN_CONTEXT& chain, PCCERT_CONTEXT ca) {
  std::string why;
  auto add = [&why](const std::string& s) { why += (why.empty() ? "" : "; ") + s; };
  // The elements run from the server's certificate to the root, so a chain of 3 has its root at
  // index 2. The caller must make sure that there is a chain with at least one element.
  const CERT_SIMPLE_CHAIN* simple = chain.rgpChain[0];
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  if (!CertCompareCertificate(X509_ASN_ENCODING, root->pCertInfo, ca->pCertInfo))
    add(format("its chain of %lu ends at \"%s\", not at the given authority \"%s\"",
               static_cast<unsigned long>(simple->cElement), subjectName(root).c_str(),
               subjectName(ca).c_str()));
  const DWORD tolerated = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                          CERT_TRUST_IS_OFFLINE_REVOCATION;
  // Each known bit is cleared once put into words, and what is left is shown as a number, so a bit
  // without words still counts as a problem. With 0x21, expired (0x1) and untrusted root (0x20),
  // the mask leaves 0x1 and only the expiry is named.
  DWORD status = chain.TrustStatus.dwErrorStatus & ~tolerated;
  const struct {
    DWORD bit;
    const char* text;
  } known[] = {
      {CERT_TRUST_IS_NOT_TIME_VALID, "a certificate in it has expired or is not valid yet"},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature in it does not verify"},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "it is not for server use"},
      {CERT_TRUST_IS_PARTIAL_CHAIN, "the issuer of a certificate in it was not found"},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "an issuer in it is not a certificate authority"},
      {CERT_TRUST_IS_REVOKED, "a certificate in it was revoked"},
  };
  for (const auto& k : known) {
    if (status & k.bit) add(k.text);
    status &= ~k.bit;
  }
  if (status) add(format("chain status 0x%08lx", static_cast<unsigned long>(status)));
  return why;
}

// With a certificate authority of its own (tests), WinHTTP is told to accept an unknown
// root, and the server's chain is then checked here: it must end at exactly that
// authority, be valid for server use, and pass the SSL policy for the host name.
Status verifyAgainstCa(HINTERNET request, PCCERT_CONTEXT ca, const std::wstring& host) {
  Cert server;
  DWORD size = sizeof(server.c);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server.c, &size) ||
      !server.c)
    return Err{"the server sent no certificate"};

  // The first store holds the given authority, and the second joins it with the server
  // certificate's own store, so that the chain builder can find the root and the intermediates.
  // The collection is declared second and thus closed first.
  Store extra, all;
  extra.s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  all.s = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (!extra.s || !all.s ||
      !CertAddCertificateContextToStore(extra.s, ca, CERT_STORE_ADD_ALWAYS, nullptr))
    return Err{"cannot check the server's certificate"};
  CertAddStoreToCollection(all.s, extra.s, 0, 0);
  if (server.c->hCertStore) CertAddStoreToCollection(all.s, server.c->hCertStore, 0, 0);

  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, server.c, nullptr, all.s, &para, 0, nullptr, &chain))
    return Err{"cannot check the server's certificate"};
  struct ChainFree {
    PCCERT_CHAIN_CONTEXT c;
    ~ChainFree() { CertFreeCertificateChain(c); }
  } chainFree{chain};

  if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1)
    return Err{"the server's certificate is not from a trusted authority"};
  if (std::string why = chainProblem(*chain, ca); !why.empty())
    return Err{"the server's certificate is not from a trusted authority (" + why + ")"};

  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // the root was compared above
  https.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS result{};
  result.cbSize = sizeof result;
  // A nonzero return means just that the check could be made; its verdict is in result.dwError, so
  // both are tested.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) ||
      result.dwError != 0)
    return Err{format("the server's certificate does not hold for %s: %s", narrow(host).c_str(),
                      win::errorText(result.dwError).c_str())};
  return {};
}

// Whole milliseconds until the deadline, held between 1 and 0x7fffffff. The cast drops fractions:
// 2.5 ms gives 2, while 0.4 ms or a deadline already past gives 1.
int msLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  // 0 would mean no limit at all.
  if (left.count() < 1) return 1;
  if (left.count() > 0x7fffffff) return 0x7fffffff;
  return static_cast<int>(left.count());
}

// One value goes to resolving, connecting, sending and receiving, and the wait for the reply's
// headers has an option of its own. The value ages, so request() calls this again before steps
// that can block.
void setTimeouts(HINTERNET h, SteadyClock::time_point deadline) {
  int ms = msLeft(deadline);
  WinHttpSetTimeouts(h, ms, ms, ms, ms);
  DWORD v = static_cast<DWORD>(ms);
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &v, sizeof v);
}

// The headers as WinHTTP takes them: the User-Agent as the session's agent, the others as
// one block sent with the request.
struct Outgoing {
  std::wstring agent, headers;
};

Outgoing outgoingHeaders(const Request& req) {
  Outgoing out;
  for (const auto& [name, value] : req.headers) {
    if (asciiLower(name) == "user-agent")
      out.agent = widen(value);
    else
      out.headers += widen(name + ": " + value + "\r\n");
  }
  return out;
}

// A session for one request; null when WinHTTP refuses (GetLastError says why). A proxy
// cannot reach this computer's own services, so loopback hosts are reached directly.
HINTERNET openSession(const std::wstring& agent, bool loopback) {
  if (loopback)
    return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // Before Windows 8.1 there is no automatic proxy: take the configured one.
  if (!h)
    h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  return h;
}

// One request handle under the watchdog, from its opening to its end: the handle is closed
// exactly once, by whichever comes first, the watchdog or the end of the exchange, and a
// failure once the time is up is said as the time limit.
class Exchange {
 public:
  Exchange(HINTERNET request, SteadyClock::time_point deadline, int64_t timeoutMs)
      : request_(request),
        deadline_(deadline),
        timeoutMs_(timeoutMs),
        watchdog_(request, deadline) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { finish(); }

  HINTERNET handle() const { return request_; }
  bool timeIsUp() const { return SteadyClock::now() >= deadline_; }
  // Gives the next call the time that is left.
  void renewTimeouts() const { setTimeouts(request_, deadline_); }

  void finish() {
    if (released_) return;
    released_ = true;
    if (!watchdog_.stop()) WinHttpCloseHandle(request_);
  }

  Err fail(DWORD e) {
    bool late = watchdog_.stop();
    finish();
    if (late || e == ERROR_WINHTTP_TIMEOUT || e == WSAETIMEDOUT)
      return Err{
          format("the time limit of %lld ms was reached", static_cast<long long>(timeoutMs_))};
    return Err{winhttpText(e)};
  }

 private:
  HINTERNET request_;
  SteadyClock::time_point deadline_;
  int64_t timeoutMs_;
  bool released_ = false;
  Watchdog watchdog_;
};

// A 3xx reply is handed back as it is. No connection is kept for later requests: each
// request makes its own, with its own certificate checks. With an authority of its own,
// WinHTTP lets an unknown root through, for verifyAgainstCa to check.
Status setRequestOptions(Exchange& x, bool ownCa) {
  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
  if (!WinHttpSetOption(x.handle(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off))
    return x.fail(GetLastError());
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(x.handle(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  if (ownCa) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(x.handle(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      return x.fail(GetLastError());
  }
  return {};
}

// The request line and headers, with the body's length declared; the body follows.
Status sendHead(Exchange& x, const std::wstring& headers, size_t bodySize) {
  x.renewTimeouts();
  if (!WinHttpSendRequest(x.handle(),
                          headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                          static_cast<DWORD>(bodySize), 0))
    return x.fail(GetLastError());
  return {};
}

// The body's first upTo bytes, in pieces of at most 1 MiB, each with the time that is left.
Status sendBody(Exchange& x, std::string_view body, size_t upTo) {
  size_t at = 0;
  while (at < upTo) {
    if (x.timeIsUp()) return x.fail(ERROR_WINHTTP_TIMEOUT);
    x.renewTimeouts();
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(upTo - at, 1 << 20));
    DWORD wrote = 0;
    if (!WinHttpWriteData(x.handle(), body.data() + at, chunk, &wrote))
      return x.fail(GetLastError());
    if (wrote == 0) return x.fail(ERROR_WINHTTP_CONNECTION_ERROR);
    at += wrote;
  }
  return {};
}

// The reply's status line and headers, once they are in: the status, its text, and the
// declared length of the body when there is one.
struct Head {
  int status = 0;
  std::string statusText;
  bool lengthKnown = false;
  DWORD length = 0;
};

std::string statusPhrase(HINTERNET request) {
  std::string phrase;
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size > 0 && size < 4096) {
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                            text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      text.resize(size / sizeof(wchar_t));
      phrase = narrow(text);
    }
  }
  return phrase;
}

Result<Head> readHead(Exchange& x) {
  HINTERNET request = x.handle();
  // WinHTTP bounds the headers itself, but not every implementation of it keeps to that.
  DWORD headerBytes = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &headerBytes, WINHTTP_NO_HEADER_INDEX);
  if (headerBytes / sizeof(wchar_t) > kMaxHeaderBytes)
    return x.fail(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);

  Head h;
  DWORD code = 0, size = sizeof code;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return x.fail(GetLastError());
  h.status = static_cast<int>(code);
  h.statusText = statusText(h.status, statusPhrase(request));

  // A declared length tells a reply cut off early from a whole one.
  size = sizeof h.length;
  h.lengthKnown =
      WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &h.length, &size, WINHTTP_NO_HEADER_INDEX);
  return h;
}

// At most kMaxBody bytes of the body. Once the head of a 2xx reply is in, the site has
// taken the request: a body cut short, broken chunks or the time limit while it is read
// change nothing (the same counts sent again would be counted twice). The reply keeps what
// came of the body.
Result<Reply> readBody(Exchange& x, const Head& h) {
  Reply r;
  r.status = h.status;
  r.statusText = h.statusText;
  const bool taken = r.status >= 200 && r.status <= 299;
  auto cutShort = [&](DWORD e) -> Result<Reply> {
    if (!taken) return x.fail(e);
    x.finish();
    return r;
  };
  char buf[kMaxBody];
  while (r.body.size() < kMaxBody) {
    if (x.timeIsUp()) return cutShort(ERROR_WINHTTP_TIMEOUT);
    x.renewTimeouts();
    DWORD got = 0;
    if (!WinHttpReadData(x.handle(), buf, static_cast<DWORD>(kMaxBody - r.body.size()), &got))
      return cutShort(GetLastError());
    if (got == 0) {
      if (h.lengthKnown && r.body.size() < h.length)
        return cutShort(ERROR_WINHTTP_CONNECTION_ERROR);
      break;
    }
    r.body.append(buf, got);
  }
  x.finish();
  return r;
}

}  // namespace

Result<Reply> request(const Request& req) {
  if (req.sentWhole) *req.sentWhole = false;
  if (auto s = checkRequest(req); !s) return s.err();
  auto url = parseUrl(req.url);
  auto deadline =
      SteadyClock::now() + std::chrono::milliseconds(req.timeoutMs > 0 ? req.timeoutMs : 1);

  Cert ca;
  if (!req.caFile.empty())
    if (auto s = loadCa(req.caFile, ca); !s) return s.err();
  const bool ownCa = ca.c && url->secure;

  const Outgoing out = outgoingHeaders(req);
  Handle session;
  session.h = openSession(out.agent, url->loopback);
  if (!session.h) return Err{winhttpText(GetLastError())};
  setTimeouts(session.h, deadline);

  std::wstring host = widen(url->host);
  Handle connection;
  connection.h = WinHttpConnect(session.h, host.c_str(), static_cast<INTERNET_PORT>(url->port), 0);
  if (!connection.h) return Err{winhttpText(GetLastError())};

  std::wstring method = widen(req.method), target = widen(url->target);
  HINTERNET handle =
      WinHttpOpenRequest(connection.h, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0);
  if (!handle) return Err{winhttpText(GetLastError())};
  Exchange x(handle, deadline, req.timeoutMs);
  if (auto s = setRequestOptions(x, ownCa); !s) return s.err();

  const Faults faults = faultsFor(req.url);
  if (faults.connect) return x.fail(ERROR_WINHTTP_CANNOT_CONNECT);
  const std::string_view body = req.payload();
  if (auto s = sendHead(x, out.headers, body.size()); !s) return s.err();
  if (ownCa) {
    // The connection is up; the body does not go out before the chain is checked.
    if (auto s = verifyAgainstCa(handle, ca.c, host); !s) {
      x.finish();
      return s.err();
    }
  }
  // A fault injected half way stops the body there and closes the connection.
  if (auto s = sendBody(x, body, faults.send ? body.size() / 2 : body.size()); !s) return s.err();
  if (faults.send) return x.fail(ERROR_WINHTTP_CONNECTION_ERROR);
  if (req.sentWhole) *req.sentWhole = true;

  x.renewTimeouts();
  if (!WinHttpReceiveResponse(handle, nullptr)) return x.fail(GetLastError());
  if (faults.reply) return x.fail(ERROR_WINHTTP_CONNECTION_ERROR);
  auto head = readHead(x);
  if (!head) return head.err();
  return readBody(x, *head);
}

}  // namespace plat::http

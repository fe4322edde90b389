#include "platform/crypto.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>

#include "platform/cryptobackend.h"
#include "platform/text.h"

#ifndef STATUS_AUTH_TAG_MISMATCH
#define STATUS_AUTH_TAG_MISMATCH static_cast<NTSTATUS>(0xC000A002L)
#endif

namespace plat::crypto {

namespace {

using backend::kTagSize;

bool ok(NTSTATUS s) { return s >= 0; }

std::string ntError(const char* what, NTSTATUS s) {
  return format("%s (status 0x%08lx)", what, static_cast<unsigned long>(s));
}

PUCHAR u8(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// The algorithm providers are opened once for the process and kept.
struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;
  NTSTATUS status = 0;
};

const Provider& aesGcm() {
  static const Provider p = [] {
    Provider r;
    r.status = BCryptOpenAlgorithmProvider(&r.h, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (ok(r.status))
      r.status =
          BCryptSetProperty(r.h, BCRYPT_CHAINING_MODE,
                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                            sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
    return r;
  }();
  return p;
}

const Provider& sha() {
  static const Provider p = [] {
    Provider r;
    r.status = BCryptOpenAlgorithmProvider(&r.h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return r;
  }();
  return p;
}

class Key {
 public:
  ~Key() {
    if (h_) BCryptDestroyKey(h_);
  }
  NTSTATUS make(std::string_view key) {
    const Provider& p = aesGcm();
    if (!ok(p.status)) return p.status;
    return BCryptGenerateSymmetricKey(p.h, &h_, nullptr, 0, u8(key), static_cast<ULONG>(key.size()),
                                      0);
  }
  BCRYPT_KEY_HANDLE get() const { return h_; }

 private:
  BCRYPT_KEY_HANDLE h_ = nullptr;
};

void setUp(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& info, std::string_view nonce,
           std::string_view aad, PUCHAR tag) {
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = u8(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : u8(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kTagSize);
}

}  // namespace

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    ULONG part = static_cast<ULONG>(std::min<size_t>(n - done, 1 << 20));
    NTSTATUS s = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), part,
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!ok(s)) return Err{ntError("the secure random source failed", s)};
    done += part;
  }
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  const Provider& p = sha();
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!ok(p.status) || !ok(BCryptCreateHash(p.h, &h, nullptr, 0, nullptr, 0, 0))) return out;
  size_t done = 0;
  do {
    ULONG part = static_cast<ULONG>(std::min<size_t>(data.size() - done, 1 << 30));
    BCryptHashData(h, u8(data.substr(done)), part, 0);
    done += part;
  } while (done < data.size());
  BCryptFinishHash(h, reinterpret_cast<PUCHAR>(out.data()), 32, 0);
  BCryptDestroyHash(h);
  return out;
}

namespace backend {

Status seal(std::string_view key, std::string_view nonce, std::string_view aad,
            std::string_view text, unsigned char* out, unsigned char* tag) {
  Key k;
  if (NTSTATUS s = k.make(key); !ok(s)) return Err{ntError("cannot set up AES-GCM", s)};
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  setUp(info, nonce, aad, tag);
  ULONG n = 0;
  NTSTATUS s = BCryptEncrypt(k.get(), text.empty() ? nullptr : u8(text),
                             static_cast<ULONG>(text.size()), &info, nullptr, 0,
                             text.empty() ? nullptr : out, static_cast<ULONG>(text.size()), &n, 0);
  if (!ok(s)) return Err{ntError("AES-GCM failed", s)};
  return {};
}

Status open(std::string_view key, std::string_view nonce, std::string_view aad,
            std::string_view body, std::string_view tag, unsigned char* out, bool& opened) {
  opened = false;
  Key k;
  if (NTSTATUS s = k.make(key); !ok(s)) return Err{ntError("cannot set up AES-GCM", s)};
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  setUp(info, nonce, aad, u8(tag));
  ULONG n = 0;
  NTSTATUS s = BCryptDecrypt(k.get(), body.empty() ? nullptr : u8(body),
                             static_cast<ULONG>(body.size()), &info, nullptr, 0,
                             body.empty() ? nullptr : out, static_cast<ULONG>(body.size()), &n, 0);
  if (s == STATUS_AUTH_TAG_MISMATCH) return {};
  if (!ok(s)) return Err{ntError("AES-GCM failed", s)};
  opened = true;
  return {};
}

}  // namespace backend

}  // namespace plat::crypto

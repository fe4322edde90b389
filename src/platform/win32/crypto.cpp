/*
 * Provides random bytes, SHA-256 and AES-256-GCM through the Windows CNG library. Sealing and
 * opening follow one path: checkSizes, then a Key made from the shared AES provider, then setUp
 * for the nonce, extra data and tag, then a single call over the whole message. Sealed data is the
 * ciphertext followed by its 16-byte tag. The providers are shared by the whole process, while a
 * key handle lives for one operation.
 */
#include "platform/crypto.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>

#include "platform/text.h"

#ifndef STATUS_AUTH_TAG_MISMATCH
#define STATUS_AUTH_TAG_MISMATCH static_cast<NTSTATUS>(0xC000A002L)
#endif

namespace plat::crypto {

namespace {

// Success and information codes are zero or positive; warnings and errors have the top bit set and
// so are negative.
bool ok(NTSTATUS s) { return s >= 0; }

std::string ntError(const char* what, NTSTATUS s) {
  return format("%s (status 0x%08lx)", what, static_cast<unsigned long>(s));
}

// CNG declares its input pointers without const. The cast is only for buffers that the call reads,
// never for output.
PUCHAR u8(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// The algorithm providers are opened once for the process and kept.
struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;
  // The first step that failed, opening or setting the mode; users check it before they touch h.
  NTSTATUS status = 0;
};

// The static is filled by the first caller, and others that arrive meanwhile wait for it. A
// failure is kept as well, so later calls report the same status instead of trying again.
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

// Has to run before the CNG calls, because they take 32-bit lengths and the casts there would cut
// a larger size short.
Status checkSizes(std::string_view key, std::string_view nonce, std::string_view aad,
                  std::string_view text) {
  if (key.size() != 32) return Err{format("an AES-256 key is 32 bytes, not %d", int(key.size()))};
  if (nonce.size() != 12) return Err{format("a GCM nonce is 12 bytes, not %d", int(nonce.size()))};
  // The 16 leaves room for the tag, so that text and tag together still fit in a LONG.
  if (aad.size() > MAXLONG || text.size() > MAXLONG - 16) return Err{"data too large to seal"};
  return {};
}

// Owns one CNG key handle and destroys it at the end of the scope, on error returns too. Call make
// once per object: a second call would overwrite the first handle without destroying it.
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

// Only pointers are stored, so nonce, aad and tag must stay alive until the cipher call returns.
// Encryption writes the 16 bytes at tag, decryption reads them.
void setUp(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& info, std::string_view nonce,
           std::string_view aad, unsigned char* tag) {
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = u8(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : u8(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = 16;
}

}  // namespace

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // The length parameter is 32 bits wide, so large requests go in parts of at most 1 MiB.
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
  // The body runs once even for empty data. Longer data goes in parts of at most 1 GiB: 2.5 GiB is
  // hashed as 1, 1 and 0.5.
  do {
    ULONG part = static_cast<ULONG>(std::min<size_t>(data.size() - done, 1 << 30));
    BCryptHashData(h, u8(data.substr(done)), part, 0);
    done += part;
  } while (done < data.size());
  BCryptFinishHash(h, reinterpret_cast<PUCHAR>(out.data()), 32, 0);
  BCryptDestroyHash(h);
  return out;
}

Result<std::string> aes256gcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view aad, std::string_view plaintext) {
  if (Status s = checkSizes(key, nonce, aad, plaintext); !s) return s.err();
  Key k;
  if (NTSTATUS s = k.make(key); !ok(s)) return Err{ntError("cannot set up AES-GCM", s)};
  // GCM does not pad, so the ciphertext is as long as the plaintext: 100 bytes give 116, with the
  // tag at offset 100.
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  setUp(info, nonce, aad, o + plaintext.size());
  ULONG n = 0;
  NTSTATUS s =
      BCryptEncrypt(k.get(), plaintext.empty() ? nullptr : u8(plaintext),
                    static_cast<ULONG>(plaintext.size()), &info, nullptr, 0,
                    plaintext.empty() ? nullptr : o, static_cast<ULONG>(plaintext.size()), &n, 0);
  if (!ok(s)) return Err{ntError("AES-GCM failed", s)};
  return out;
}

Result<std::string> aes256gcmOpen(std::string_view key, std::string_view nonce,
                                  std::string_view aad, std::string_view sealed) {
  // Must come first, as the subtractions below would wrap around for a shorter input.
  if (sealed.size() < 16) return Err{"the sealed data is too short"};
  std::string_view body = sealed.substr(0, sealed.size() - 16);
  // A copy, because setUp wants a writable pointer and sealed is a read-only view.
  std::string tag(sealed.substr(sealed.size() - 16));
  if (Status s = checkSizes(key, nonce, aad, body); !s) return s.err();
  Key k;
  if (NTSTATUS s = k.make(key); !ok(s)) return Err{ntError("cannot set up AES-GCM", s)};
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  setUp(info, nonce, aad, reinterpret_cast<unsigned char*>(tag.data()));
  ULONG n = 0;
  NTSTATUS s = BCryptDecrypt(k.get(), body.empty() ? nullptr : u8(body),
                             static_cast<ULONG>(body.size()), &info, nullptr, 0,
                             body.empty() ? nullptr : o, static_cast<ULONG>(body.size()), &n, 0);
  // A wrong tag says something about the data or key, not about the system, so it gets its own
  // message. Whatever was decrypted into out is dropped.
  if (s == STATUS_AUTH_TAG_MISMATCH)
    return Err{"the sealed data does not open: wrong key, wrong data or damaged"};
  if (!ok(s)) return Err{ntError("AES-GCM failed", s)};
  return out;
}

// The buffer at data must have room for n + 16 bytes: the first n are overwritten with ciphertext
// and the tag goes right after them.
Status aes256gcmSealInPlace(std::string_view key, std::string_view nonce, std::string_view aad,
                            char* data, size_t n) {
  std::string_view text(data, n);
  if (Status s = checkSizes(key, nonce, aad, text); !s) return s;
  Key k;
  if (NTSTATUS s = k.make(key); !ok(s)) return Err{ntError("cannot set up AES-GCM", s)};
  auto* o = reinterpret_cast<unsigned char*>(data);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  setUp(info, nonce, aad, o + n);
  ULONG done = 0;
  // The input and output may be the same buffer: the text is encrypted in place.
  NTSTATUS s = BCryptEncrypt(k.get(), n ? o : nullptr, static_cast<ULONG>(n), &info, nullptr, 0,
                             n ? o : nullptr, static_cast<ULONG>(n), &done, 0);
  if (!ok(s)) return Err{ntError("AES-GCM failed", s)};
  return {};
}

}  // namespace plat::crypto

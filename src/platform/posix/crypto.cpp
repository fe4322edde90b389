/*
 * Hashing, random bytes and AES-256-GCM on top of OpenSSL's EVP interface. Sealing and opening
 * share one path: checkSizes vets the lengths, a fresh context is set up with key and nonce, run
 * feeds the additional data and then the text, and the final step makes or verifies the 16-byte
 * tag. Sealed data is the ciphertext followed by that tag. Callers supply the nonce, which must
 * not repeat under the same key.
 */
#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "platform/text.h"

namespace plat::crypto {

namespace {

// Reports the earliest queued OpenSSL error and empties the queue, so that leftovers do not show
// up in a later, unrelated message.
std::string sslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!code) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return format("%s: %s", what, buf);
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Status checkSizes(std::string_view key, std::string_view nonce, std::string_view aad,
                  std::string_view text) {
  if (key.size() != 32) return Err{format("an AES-256 key is 32 bytes, not %d", int(key.size()))};
  if (nonce.size() != 12) return Err{format("a GCM nonce is 12 bytes, not %d", int(nonce.size()))};
  // EVP takes lengths as int, and the text must leave room for the 16 tag bytes.
  if (aad.size() > INT_MAX || text.size() > INT_MAX - 16) return Err{"data too large to seal"};
  return {};
}

// Runs the cipher over the additional data and the text; out receives the output.
Status run(EVP_CIPHER_CTX* c, std::string_view aad, std::string_view in, unsigned char* out) {
  int n = 0;
  // A null output pointer marks the input as additional data: authenticated but not encrypted. GCM
  // needs it before the text.
  if (!aad.empty() && EVP_CipherUpdate(c, nullptr, &n, u8(aad), static_cast<int>(aad.size())) != 1)
    return Err{sslError("AES-GCM failed")};
  if (!in.empty() && EVP_CipherUpdate(c, out, &n, u8(in), static_cast<int>(in.size())) != 1)
    return Err{sslError("AES-GCM failed")};
  return {};
}

}  // namespace

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count, so large requests go in pieces of 1 MiB: 2.5 MiB takes three
    // calls, the last for half a MiB.
    int part = static_cast<int>(std::min<size_t>(n - done, 1 << 20));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), part) != 1)
      return Err{sslError("the secure random source failed")};
    done += static_cast<size_t>(part);
  }
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
             EVP_sha256(), nullptr);
  return out;
}

Result<std::string> aes256gcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view aad, std::string_view plaintext) {
  if (Status s = checkSizes(key, nonce, aad, plaintext); !s) return s.err();
  Ctx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) != 1)
    return Err{sslError("cannot set up AES-GCM")};
  // GCM does not pad: 5 bytes of plaintext give 21 bytes, the tag starting at offset 5.
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (Status s = run(c.get(), aad, plaintext, o); !s) return s.err();
  int n = 0;
  // The final call writes no bytes in GCM but completes the tag, which can be fetched only after
  // it.
  if (EVP_EncryptFinal_ex(c.get(), o + plaintext.size(), &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size()) != 1)
    return Err{sslError("AES-GCM failed")};
  return out;
}

Result<std::string> aes256gcmOpen(std::string_view key, std::string_view nonce,
                                  std::string_view aad, std::string_view sealed) {
  // Must come before the subtraction below, which would wrap around for fewer than 16 bytes.
  if (sealed.size() < 16) return Err{"the sealed data is too short"};
  std::string_view body = sealed.substr(0, sealed.size() - 16);
  std::string tag(sealed.substr(sealed.size() - 16));
  if (Status s = checkSizes(key, nonce, aad, body); !s) return s.err();
  Ctx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) != 1)
    return Err{sslError("cannot set up AES-GCM")};
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (Status s = run(c.get(), aad, body, o); !s) return s.err();
  int n = 0;
  if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1)
    return Err{sslError("AES-GCM failed")};
  // The tag is compared here. Until this succeeds, out holds unauthenticated plaintext, so a
  // mismatch returns the error and drops the buffer.
  if (EVP_DecryptFinal_ex(c.get(), o + body.size(), &n) != 1) {
    ERR_clear_error();
    return Err{"the sealed data does not open: wrong key, wrong data or damaged"};
  }
  return out;
}

// The buffer at data must have n + 16 writable bytes, as the tag is put right after the text. A
// failure once the cipher has run can leave the text already overwritten.
Status aes256gcmSealInPlace(std::string_view key, std::string_view nonce, std::string_view aad,
                            char* data, size_t n) {
  std::string_view text(data, n);
  if (Status s = checkSizes(key, nonce, aad, text); !s) return s;
  Ctx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) != 1)
    return Err{sslError("cannot set up AES-GCM")};
  // GCM is a stream mode: the output may be the input.
  auto* o = reinterpret_cast<unsigned char*>(data);
  if (Status s = run(c.get(), aad, text, o); !s) return s;
  int len = 0;
  if (EVP_EncryptFinal_ex(c.get(), o + n, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, o + n) != 1)
    return Err{sslError("AES-GCM failed")};
  return {};
}

}  // namespace plat::crypto

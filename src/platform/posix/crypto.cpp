#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "platform/cryptobackend.h"
#include "platform/text.h"

namespace plat::crypto {

namespace {

using backend::kTagSize;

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

// Runs the cipher over the additional data and the text; out receives the output.
Status run(EVP_CIPHER_CTX* c, std::string_view aad, std::string_view in, unsigned char* out) {
  int n = 0;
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

namespace backend {

Status seal(std::string_view key, std::string_view nonce, std::string_view aad,
            std::string_view text, unsigned char* out, unsigned char* tag) {
  Ctx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) != 1)
    return Err{sslError("cannot set up AES-GCM")};
  if (Status s = run(c.get(), aad, text, out); !s) return s;
  int n = 0;
  if (EVP_EncryptFinal_ex(c.get(), out + text.size(), &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
    return Err{sslError("AES-GCM failed")};
  return {};
}

Status open(std::string_view key, std::string_view nonce, std::string_view aad,
            std::string_view body, std::string_view tag, unsigned char* out, bool& opened) {
  opened = false;
  Ctx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) != 1)
    return Err{sslError("cannot set up AES-GCM")};
  if (Status s = run(c.get(), aad, body, out); !s) return s;
  // The library takes the expected tag through a pointer to writable bytes.
  unsigned char expected[kTagSize];
  std::memcpy(expected, tag.data(), kTagSize);
  if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected) != 1)
    return Err{sslError("AES-GCM failed")};
  int n = 0;
  if (EVP_DecryptFinal_ex(c.get(), out + body.size(), &n) != 1) {
    ERR_clear_error();
    return {};
  }
  opened = true;
  return {};
}

}  // namespace backend

}  // namespace plat::crypto

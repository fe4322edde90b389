/*
 * Puts size checks and one data layout, ciphertext then tag, around the backend's cipher. Sealing
 * needs 16 bytes behind the text for the tag; opening cuts them off again and returns the
 * plaintext only once the tag has matched.
 */
#include "platform/crypto.h"

#include "platform/cryptobackend.h"
#include "platform/text.h"

namespace plat::crypto {

namespace {

using backend::kMaxLength;
using backend::kTagSize;

Status checkSizes(std::string_view key, std::string_view nonce, std::string_view aad,
                  std::string_view text) {
  if (key.size() != backend::kKeySize)
    return Err{format("an AES-256 key is 32 bytes, not %d", int(key.size()))};
  if (nonce.size() != backend::kNonceSize)
    return Err{format("a GCM nonce is 12 bytes, not %d", int(nonce.size()))};
  // The text limit is 16 lower, so that ciphertext and tag together still fit the backend's limit.
  // The subtraction is done on the constant, where it cannot wrap.
  if (aad.size() > kMaxLength || text.size() > kMaxLength - kTagSize)
    return Err{"data too large to seal"};
  return {};
}

}  // namespace

Result<std::string> aes256gcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view aad, std::string_view plaintext) {
  if (Status s = checkSizes(key, nonce, aad, plaintext); !s) return s.err();
  // One buffer holds both parts: 5 bytes of plaintext give 21, with the tag from offset 5. Empty
  // plaintext gives the tag alone.
  std::string out(plaintext.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (Status s = backend::seal(key, nonce, aad, plaintext, o, o + plaintext.size()); !s)
    return s.err();
  return out;
}

Status aes256gcmSealInPlace(std::string_view key, std::string_view nonce, std::string_view aad,
                            char* data, size_t n) {
  const std::string_view text(data, n);
  if (Status s = checkSizes(key, nonce, aad, text); !s) return s;
  // GCM is a stream mode: the output may be the input.
  auto* o = reinterpret_cast<unsigned char*>(data);
  return backend::seal(key, nonce, aad, text, o, o + n);
}

Result<std::string> aes256gcmOpen(std::string_view key, std::string_view nonce,
                                  std::string_view aad, std::string_view sealed) {
  // Must come before the split: below 16 bytes the unsigned subtraction would wrap. Exactly 16
  // passes, with an empty body.
  if (sealed.size() < kTagSize) return Err{"the sealed data is too short"};
  const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  const std::string_view tag = sealed.substr(sealed.size() - kTagSize);
  if (Status s = checkSizes(key, nonce, aad, body); !s) return s.err();
  std::string out(body.size(), '\0');
  bool opened = false;
  if (Status s = backend::open(key, nonce, aad, body, tag,
                               reinterpret_cast<unsigned char*>(out.data()), opened);
      !s)
    return s.err();
  // The Status reports a library failure, opened a tag mismatch; out must not be returned before
  // both are checked.
  if (!opened) return Err{"the sealed data does not open: wrong key, wrong data or damaged"};
  return out;
}

}  // namespace plat::crypto

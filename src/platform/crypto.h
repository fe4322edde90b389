// Secure random bytes, SHA-256 and AES-256-GCM from the platform's audited library.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace plat::crypto {

Result<std::string> randomBytes(size_t n);
std::string sha256(std::string_view data);  // 32 raw bytes
// Ciphertext followed by the 16-byte tag. key: 32 bytes; nonce: 12 bytes.
Result<std::string> aes256gcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view aad, std::string_view plaintext);
// The same in place: data[0, n) is encrypted where it lies and the tag written at
// data + n (the caller gives 16 bytes of room there).
Status aes256gcmSealInPlace(std::string_view key, std::string_view nonce, std::string_view aad,
                            char* data, size_t n);
// Ciphertext with its tag in, plaintext out; fails when the tag does not match.
Result<std::string> aes256gcmOpen(std::string_view key, std::string_view nonce,
                                  std::string_view aad, std::string_view sealed);

}  // namespace plat::crypto

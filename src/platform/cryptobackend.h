// What each platform's cryptography backend (posix/crypto.cpp, win32/crypto.cpp) gives
// platform/crypto.cpp, which checks the sizes and splits the tag off for both.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.h"

namespace plat::crypto::backend {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
// Both libraries take lengths as signed 32-bit numbers.
inline constexpr size_t kMaxLength = 0x7FFFFFFF;

// Encrypts text into out (text.size() bytes, which may be text's own: the cipher works in
// place) and writes the tag to tag (kTagSize bytes).
// The sizes are checked already.
Status seal(std::string_view key, std::string_view nonce, std::string_view aad,
            std::string_view text, unsigned char* out, unsigned char* tag);

// Decrypts body into out (body.size() bytes) against tag (kTagSize bytes). opened is
// false when the tag does not match; an error is a failure of the library itself.
Status open(std::string_view key, std::string_view nonce, std::string_view aad,
            std::string_view body, std::string_view tag, unsigned char* out, bool& opened);

}  // namespace plat::crypto::backend

// The pairing code ("cmv1." and 64 bytes in URL-safe Base64: vault id, upload token and
// sealing key) and the sealed containers made with its key: a 4-byte magic, a fresh
// 12-byte nonce, then the AES-256-GCM encryption of a gzip stream with its 16-byte tag.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace cm {

// The three pieces of a pairing code.
struct codeParts {
  std::string vaultId;  // 32 lowercase hexadecimal digits (code bytes 0 to 15)
  std::string token;    // 32 lowercase hexadecimal digits (code bytes 16 to 31)
  std::string key;      // the 32-byte sealing key (code bytes 32 to 63)
};

// A new pairing code from the system's secure random source.
plat::Result<std::string> newCode();

// The text without the Unicode white space at both ends.
std::string_view trimCode(std::string_view text);

// Splits a pasted code: white space around it and line breaks inside are allowed.
plat::Result<codeParts> parseCode(std::string_view text);

// The "CMV1" container of data: data is compressed at level 9, then sealed with the vault
// id as additional data.
plat::Result<std::string> seal(std::string_view vaultId, std::string_view key,
                               std::string_view data);
// The two steps of that seal, for a caller that compresses early and seals later: the
// gzip stream behind room for magic and nonce (and with room for the tag after it), so
// that it is compressed straight into the buffer that becomes the container, and the
// sealing of such a buffer in place.
plat::Result<std::string> compressForSeal(std::string_view data);
plat::Status sealInPlace(std::string_view vaultId, std::string_view key, std::string& box);

// Seals an already compressed payload: magic (4 bytes) + fresh nonce + ciphertext + tag,
// payload.size() + 32 bytes in all. The fight summaries use magic "CMC1" and the vault id
// followed by ":combat" as additional data.
plat::Result<std::string> sealWith(std::string_view magic, std::string_view aad,
                                   std::string_view key, std::string_view payload);

// The reverse of sealWith (tests and tools): the payload, or an error when the magic
// differs or the container does not open with this key and additional data.
plat::Result<std::string> openSealed(std::string_view magic, std::string_view aad,
                                     std::string_view key, std::string_view container);

}  // namespace cm

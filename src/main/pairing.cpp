#include "main/pairing.h"

#include <cstdint>

#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/gzip.h"

namespace cm {

namespace {

constexpr std::string_view kPrefix = "cmv1.";
constexpr size_t kCodeBytes = 64;
constexpr size_t kNonceBytes = 12;

const char* const kNoPrefix = "a pairing code starts with cmv1.";
const char* const kIncomplete =
    "that pairing code is not complete: copy it again from My Cindermoth";

// Unicode white space: the ASCII controls TAB to CR, space, NEL, NBSP and the space
// separators, line and paragraph separators.
bool isSpace(uint32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// The character of up to three UTF-8 bytes at s (every white-space character is that
// short); len 0 when s does not start with one.
uint32_t decode(std::string_view s, size_t& len) {
  len = 0;
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (b(0) < 0x80) {
    len = 1;
    return b(0);
  }
  if (b(0) >= 0xC2 && b(0) <= 0xDF && cont(1)) {
    len = 2;
    return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  }
  if (b(0) >= 0xE0 && b(0) <= 0xEF && cont(1) && cont(2)) {
    uint32_t r = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
      len = 3;
      return r;
    }
  }
  return 0;
}

}  // namespace

std::string_view trimCode(std::string_view s) {
  for (;;) {
    size_t len;
    uint32_t r = decode(s, len);
    if (!len || !isSpace(r)) break;
    s.remove_prefix(len);
  }
  for (;;) {
    bool cut = false;
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      size_t got;
      uint32_t r = decode(s.substr(s.size() - len), got);
      if (got == len) {
        if (isSpace(r)) {
          s.remove_suffix(len);
          cut = true;
        }
        break;
      }
    }
    if (!cut) break;
  }
  return s;
}


plat::Result<std::string> newCode() {
  auto bytes = plat::crypto::randomBytes(kCodeBytes);
  if (!bytes) return bytes.err();
  return std::string(kPrefix) + plat::encoding::base64url(*bytes);
}

plat::Result<codeParts> parseCode(std::string_view text) {
  std::string_view t = trimCode(text);
  if (t.size() < kPrefix.size() || t.substr(0, kPrefix.size()) != kPrefix)
    return plat::Err{kNoPrefix};
  std::string bytes;
  if (!plat::encoding::fromBase64url(t.substr(kPrefix.size()), bytes) || bytes.size() != kCodeBytes)
    return plat::Err{kIncomplete};
  std::string_view b = bytes;
  return codeParts{plat::encoding::hex(b.substr(0, 16)), plat::encoding::hex(b.substr(16, 16)),
                   std::string(b.substr(32))};
}

plat::Result<std::string> sealWith(std::string_view magic, std::string_view aad,
                                   std::string_view key, std::string_view payload) {
  auto nonce = plat::crypto::randomBytes(kNonceBytes);
  if (!nonce) return nonce.err();
  auto sealed = plat::crypto::aes256gcmSeal(key, *nonce, aad, payload);
  if (!sealed) return sealed.err();
  std::string out;
  out.reserve(magic.size() + kNonceBytes + sealed->size());
  out.append(magic);
  out.append(*nonce);
  out.append(*sealed);
  return out;
}

plat::Result<std::string> seal(std::string_view vaultId, std::string_view key,
                               std::string_view data) {
  auto gz = plat::gzip::compress(data);
  if (!gz) return gz.err();
  return sealWith("CMV1", vaultId, key, *gz);
}

plat::Result<std::string> openSealed(std::string_view magic, std::string_view aad,
                                     std::string_view key, std::string_view container) {
  if (container.size() < magic.size() + kNonceBytes + 16 ||
      container.substr(0, magic.size()) != magic)
    return plat::Err{"not a sealed container of this kind"};
  return plat::crypto::aes256gcmOpen(key, container.substr(magic.size(), kNonceBytes), aad,
                                     container.substr(magic.size() + kNonceBytes));
}

}  // namespace cm

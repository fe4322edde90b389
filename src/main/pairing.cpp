/*
 * Makes and splits pairing codes, and seals data into containers under the key that parseCode
 * takes from a code. A save goes through compressForSeal and then sealInPlace, both working on one
 * buffer, while sealWith copies a payload as it stands into a new one. Both layouts agree, so
 * openSealed can open either, but it gives back the payload still compressed. Nothing is kept
 * between calls, and failures are returned to the caller.
 */
#include "main/pairing.h"

#include <cstdint>

#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/gzip.h"
#include "platform/unicode.h"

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
bool isSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

}  // namespace

std::string_view trimCode(std::string_view s) {
  for (;;) {
    size_t i = 0;
    char32_t c;
    if (!plat::nextUtf8(s, i, c) || !isSpace(c)) break;
    s.remove_prefix(i);
  }
  // From the end: the one length of 1 to 4 bytes that is a whole character there.
  for (;;) {
    bool cut = false;
    for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
      std::string_view tail = s.substr(s.size() - len);
      size_t i = 0;
      char32_t c;
      // The character must fill the whole tail. U+3000 is E3 80 80, so lengths 1 and 2 fail and
      // length 3 is cut in one piece.
      if (plat::nextUtf8(tail, i, c) && i == len) {
        if (isSpace(c)) {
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
  // The exact size is what lets the fixed offsets below stand: 16 + 16 + 32 = 64 bytes.
  if (!plat::encoding::fromBase64url(t.substr(kPrefix.size()), bytes) || bytes.size() != kCodeBytes)
    return plat::Err{kIncomplete};
  std::string_view b = bytes;
  return codeParts{plat::encoding::hex(b.substr(0, 16)), plat::encoding::hex(b.substr(16, 16)),
                   std::string(b.substr(32))};
}

plat::Result<std::string> sealWith(std::string_view magic, std::string_view aad,
                                   std::string_view key, std::string_view payload) {
  // Drawn anew for each container, because AES-GCM loses its protection when a nonce repeats under
  // one key.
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
  auto box = compressForSeal(data);
  if (!box) return box.err();
  if (plat::Status s = sealInPlace(vaultId, key, *box); !s) return s.err();
  return box;
}

namespace {
constexpr std::string_view kSaveMagic = "CMV1";
constexpr size_t kSaveHead = kSaveMagic.size() + kNonceBytes;
}  // namespace

plat::Result<std::string> compressForSeal(std::string_view data) {
  return plat::gzip::compress(data, kSaveHead, 16);
}

// Takes a buffer from compressForSeal, once only: a second call would encrypt the ciphertext and
// tag again. An error after the nonce is drawn leaves the buffer changed, so it must not be used.
plat::Status sealInPlace(std::string_view vaultId, std::string_view key, std::string& box) {
  if (box.size() < kSaveHead) return plat::Err{"nothing to seal"};
  auto nonce = plat::crypto::randomBytes(kNonceBytes);
  if (!nonce) return nonce.err();
  // Measured before the buffer grows, so that the tag's room is not encrypted. With 100 compressed
  // bytes the box goes from 116 to 132: text at 16 to 115, tag from 116.
  const size_t n = box.size() - kSaveHead;
  box.replace(0, kSaveMagic.size(), kSaveMagic);
  box.replace(kSaveMagic.size(), kNonceBytes, *nonce);
  // Must come before data() is taken below, since growing may move the buffer.
  box.resize(box.size() + 16);
  return plat::crypto::aes256gcmSealInPlace(key, *nonce, vaultId, box.data() + kSaveHead, n);
}

plat::Result<std::string> openSealed(std::string_view magic, std::string_view aad,
                                     std::string_view key, std::string_view container) {
  // The shortest container, with an empty payload, is 4 + 12 + 16 = 32 bytes for a 4-byte magic.
  if (container.size() < magic.size() + kNonceBytes + 16 ||
      container.substr(0, magic.size()) != magic)
    return plat::Err{"not a sealed container of this kind"};
  return plat::crypto::aes256gcmOpen(key, container.substr(magic.size(), kNonceBytes), aad,
                                     container.substr(magic.size() + kNonceBytes));
}

}  // namespace cm

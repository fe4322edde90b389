// Reads any bytes as a pasted pairing code. Checks that the failure is one of the two
// messages (the prefix one exactly when the trimmed text does not start with "cmv1."),
// that the pieces have their forms, and that a code that parses, written again from its
// pieces, parses to the same pieces, also wrapped in white space and line breaks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/pairing.h"
#include "platform/encoding.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool lowerHex(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool samePieces(const cm::codeParts& a, const cm::codeParts& b) {
  return a.vaultId == b.vaultId && a.token == b.token && a.key == b.key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto parts = cm::parseCode(in);
  std::string_view trimmed = cm::trimCode(in);
  bool prefixed = trimmed.substr(0, 5) == "cmv1.";
  if (!parts) {
    if (prefixed)
      check(parts.error() == "that pairing code is not complete: copy it again from My Cindermoth");
    else
      check(parts.error() == "a pairing code starts with cmv1.");
    return 0;
  }
  check(prefixed);
  check(lowerHex(parts->vaultId) && lowerHex(parts->token) && parts->key.size() == 32);

  std::string bytes;
  check(plat::encoding::unhex(parts->vaultId, bytes));
  std::string token;
  check(plat::encoding::unhex(parts->token, token));
  bytes += token + parts->key;
  std::string code = "cmv1." + plat::encoding::base64url(bytes);
  check(code.size() == 91);
  auto again = cm::parseCode(code);
  check(again.ok() && samePieces(*again, *parts));

  // As pasted from a message: spaces around it, the encoded part wrapped onto lines.
  std::string wrapped = " \t\r\n" + code.substr(0, 40) + "\r\n" + code.substr(40, 30) + "\n" +
                        code.substr(70) + "\xE2\x80\xA8 ";
  auto pasted = cm::parseCode(wrapped);
  check(pasted.ok() && samePieces(*pasted, *parts));

  // One character fewer is never a code.
  check(!cm::parseCode(code.substr(0, 90)).ok());
  return 0;
}

/*
 * Turns raw bytes into hexadecimal or Base64 text and back, without shared state. The encoders
 * cannot fail; the decoders empty their output first and append as they go, so after a false
 * return it may hold a decoded prefix, and the input must not be a view of that output.
 */
#include "platform/encoding.h"

#include <cstdint>

#include "platform/text.h"

namespace plat::encoding {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kB64: the offsets 26, 52, 62 and 63 follow that table's order, so both must change
// together.
int b64Val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Unsigned first, since a negative char would index before the table; 0xE9 gives "e9".
    auto b = static_cast<unsigned char>(ch);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

bool unhex(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexVal(text[i]);
    int lo = hexVal(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

std::string base64url(std::string_view bytes) {
  std::string out;
  // Exact length without fill: 1, 2 or 3 bytes give 2, 3 or 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Placed as in a full group, with zeros below: 0x4D gives 19 and 16, "TQ".
    uint32_t v = at(i) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
  }
  return out;
}

bool fromBase64url(std::string_view text, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int have = 0;  // characters in acc
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    int v = b64Val(c);
    if (v < 0) return false;
    acc = acc << 6 | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  // One character carries six bits, too few for a byte.
  if (have == 1) return false;
  // Twelve bits hold one byte above four spare bits: "TQ" gives 1232, and 1232 >> 4 is 0x4D.
  if (have == 2) out += static_cast<char>(acc >> 4);
  if (have == 3) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  return true;
}

}  // namespace plat::encoding

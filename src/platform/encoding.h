// Byte-to-text encodings: lowercase hexadecimal and unpadded URL-safe Base64 (RFC 4648).
#pragma once

#include <string>
#include <string_view>

namespace plat::encoding {

// Two lowercase hexadecimal digits per byte, high half first.
std::string hex(std::string_view bytes);
// The reverse, either letter case; false for an odd length or a non-digit.
bool unhex(std::string_view text, std::string& out);

// URL-safe alphabet (A-Z a-z 0-9 - _), no "=" fill.
std::string base64url(std::string_view bytes);
// The reverse. Line feeds and carriage returns are skipped wherever they are; any other
// character outside the alphabet ("=" included) fails, as does a lone last character.
// Unused low bits of the last character are not checked.
bool fromBase64url(std::string_view text, std::string& out);

}  // namespace plat::encoding

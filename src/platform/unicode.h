// Unicode letters and UTF-8 decoding.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat {

// Whether c is a letter: general category L (Lu, Ll, Lt, Lm, Lo) of Unicode 15.0.
bool isLetter(char32_t c);

// Decodes the UTF-8 character at s[i], puts it in c and moves i past it. False (i and c
// unchanged) at the end of s or when the bytes there are not valid UTF-8: a stray
// continuation byte, a truncated sequence, an overlong form, a surrogate or a value
// above U+10FFFF.
bool nextUtf8(std::string_view s, size_t& i, char32_t& c);

}  // namespace plat

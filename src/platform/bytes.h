// Small byte helpers for the hot paths: unaligned loads, equality of short texts, one hash
// mixer and a prefetch hint. Plain C++ with guarded compiler hints, so that every compiler
// the program is built with (GCC, Clang, MSVC) takes it as it is.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

// A function the compiler is asked to inline even where its own measure says no (small
// helpers called once per byte group on the hot paths).
#if defined(__GNUC__) || defined(__clang__)
#define CM_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define CM_ALWAYS_INLINE __forceinline
#else
#define CM_ALWAYS_INLINE inline
#endif

namespace plat::bytes {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a machine of mixed byte order");

// The bytes at p as a number in the machine's own byte order (no alignment needed).
CM_ALWAYS_INLINE uint64_t load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
CM_ALWAYS_INLINE uint32_t load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The eight bytes at p with the first in the lowest byte, whatever the machine's order.
CM_ALWAYS_INLINE uint64_t load64le(const char* p) {
  const uint64_t w = load64(p);
  if constexpr (std::endian::native == std::endian::little) {
    return w;
  } else {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((w >> (8 * i)) & 0xff) << (8 * (7 - i));
    return r;
  }
}

// The first n (< 8) bytes at p, zero-padded to a word in the machine's order.
CM_ALWAYS_INLINE uint64_t loadShort(const char* p, size_t n) {
  uint64_t w = 0;
  if (n != 0) std::memcpy(&w, p, n < 8 ? n : 8);
  return w;
}

// The first and the last eight bytes of a text (for a shorter one: its bytes zero-padded,
// and 0). Texts that share their length and both words are rare among GUIDs and names,
// which makes the two a cheap key for a hash.
struct edgeWords {
  uint64_t first = 0, last = 0;
};
CM_ALWAYS_INLINE edgeWords edgesOf(std::string_view s) {
  const size_t n = s.size();
  if (n >= 8) return {load64(s.data()), load64(s.data() + n - 8)};
  return {loadShort(s.data(), n), 0};
}

// The hash mixer: every bit of x moves every bit of the result (the finaliser of
// MurmurHash3's 64-bit form).
CM_ALWAYS_INLINE uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// A hash of two words and a length, for small tables indexed by its top bits (which
// depend on every bit of both words): two multiplies, no more. Where the low bits are used,
// mix() the result.
CM_ALWAYS_INLINE uint64_t mix(uint64_t a, uint64_t b, uint64_t n) {
  return (a * 0x9e3779b97f4a7c15ULL) ^ (b * 0xc2b2ae3d27d4eb4fULL) ^ n;
}

// A hash of a whole text, eight bytes at a time: for the hash containers keyed by GUIDs
// and names, whose library hash costs more than the lookups it serves.
inline uint64_t hashText(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t h = static_cast<uint64_t>(n) * 0x9e3779b97f4a7c15ULL;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    h = (h ^ load64(p + i)) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  return mix(h ^ loadShort(p + i, n - i));
}

// Equality of n bytes, compared in words: for short texts, where a call to the library
// costs more than the comparison. The last word is compared first, since texts of one
// kind (GUIDs of one server, names of one family) often share their start.
CM_ALWAYS_INLINE bool sameBytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    if (load64(a + n - 8) != load64(b + n - 8)) return false;
    if (n > 64) return std::memcmp(a, b, n - 8) == 0;
    for (size_t i = 0; i + 8 < n; i += 8)
      if (load64(a + i) != load64(b + i)) return false;
    return true;
  }
  if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

CM_ALWAYS_INLINE bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

// Copies n bytes of a short text inline (the library call costs more for 8 to 32 bytes);
// reads and writes stay within the n bytes.
CM_ALWAYS_INLINE void copyShort(char* to, const char* from, size_t n) {
  if (n >= 8 && n <= 32) {
    const uint64_t a = load64(from), b = load64(from + n - 8);
    if (n > 16) {
      const uint64_t c = load64(from + 8), d = load64(from + n - 16);
      std::memcpy(to + 8, &c, 8);
      std::memcpy(to + n - 16, &d, 8);
    }
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n != 0) {
    std::memcpy(to, from, n);
  }
}

// A hint that the bytes at p will be read soon; nothing where the compiler has no such hint.
CM_ALWAYS_INLINE void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  (void)p;
#endif
}

}  // namespace plat::bytes

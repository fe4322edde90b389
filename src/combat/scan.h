// The byte scans under the field splitter and the first look at a line: which bytes of a
// 64-byte block are commas, double quotes, spaces or line ends, as bit masks (bit i for
// byte i). Three kernels give the same bits: AVX2 (32 bytes a step, chosen at start where
// the processor has it), SSE2 (16 bytes a step, every x86-64 processor) and a portable one
// (a byte at a time, for every other processor and for builds without SIMD). The kernel in
// use is chosen at start; tests choose each in turn (useScanKernel below).
//
// Only the combat unit's own .cpp files and its tests include this header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if !defined(CM_PORTABLE) && (defined(__SSE2__) || defined(_M_X64))
#define CM_SCAN_SSE2 1
#include <emmintrin.h>
#endif
// The AVX2 kernel is compiled beside the SSE2 one with GCC and Clang, whose target
// attribute lets one file hold both.
#if defined(CM_SCAN_SSE2) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define CM_SCAN_AVX2 1
#endif

namespace cm {

// The kernels, and the choice among them for tests. The best the processor has is in use
// from the start. useScanKernel gives false, and changes nothing, for one this build or
// processor lacks.
enum class scanKernel : uint8_t { portable, sse2, avx2 };
scanKernel scanKernelInUse();
scanKernel bestScanKernel();
bool useScanKernel(scanKernel k);

}  // namespace cm

namespace cm::scan {

extern scanKernel gKernel;  // the kernel in use
inline scanKernel kernel() { return gKernel; }
bool available(scanKernel k);

// The set bits of x, without relying on a population count instruction (an x86-64
// baseline processor has none, and the library's fallback is a call).
inline int bitCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// The spaces, commas and line ends (line feeds and carriage returns) of 64 bytes.
struct headBits {
  uint64_t spaces, commas, ends;
};

namespace portable {

// The comma and double quote bits of the first k (<= 64) bytes at p.
inline void block(const char* p, size_t k, uint64_t& commas, uint64_t& quotes) {
  uint64_t c = 0, q = 0;
  for (size_t j = 0; j < k; ++j) {
    c |= static_cast<uint64_t>(p[j] == ',') << j;
    q |= static_cast<uint64_t>(p[j] == '"') << j;
  }
  commas = c;
  quotes = q;
}

inline headBits head(const char* p) {
  headBits h{0, 0, 0};
  for (size_t j = 0; j < 64; ++j) {
    h.spaces |= static_cast<uint64_t>(p[j] == ' ') << j;
    h.commas |= static_cast<uint64_t>(p[j] == ',') << j;
    h.ends |= static_cast<uint64_t>(p[j] == '\n' || p[j] == '\r') << j;
  }
  return h;
}

// The comma and quote bits of `full` whole blocks at p, to commas and quotes (which may be
// the same arrays as nothing else); gives the number of commas.
size_t wholeBlocks(const char* p, size_t full, uint64_t* commas, uint64_t* quotes);

}  // namespace portable

#ifdef CM_SCAN_SSE2
namespace sse2 {

// The bits of the 16 bytes v that equal c, shifted to their place in a block.
inline uint64_t equal16(__m128i v, __m128i c, int k) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))))
         << (16 * k);
}

// The comma and double quote bits of the 64 bytes at p. The quotes are looked for only
// when the block holds one: most blocks hold none.
inline void block(const char* p, uint64_t& commas, uint64_t& quotes) {
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  __m128i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  uint64_t c = 0;
  for (int k = 0; k < 4; ++k) c |= equal16(v[k], comma, k);
  const __m128i any =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[0], quote), _mm_cmpeq_epi8(v[1], quote)),
                   _mm_or_si128(_mm_cmpeq_epi8(v[2], quote), _mm_cmpeq_epi8(v[3], quote)));
  uint64_t q = 0;
  if (_mm_movemask_epi8(any) != 0)
    for (int k = 0; k < 4; ++k) q |= equal16(v[k], quote, k);
  commas = c;
  quotes = q;
}

// The spaces and commas of the 64 bytes at p.
inline void spacesAndCommas(const char* p, uint64_t& spaces, uint64_t& commas) {
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i comma = _mm_set1_epi8(',');
  uint64_t s = 0, c = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    s |= equal16(v, space, k);
    c |= equal16(v, comma, k);
  }
  spaces = s;
  commas = c;
}

inline headBits head(const char* p) {
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  headBits h{0, 0, 0};
  __m128i ends = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    h.spaces |= equal16(v, space, k);
    h.commas |= equal16(v, comma, k);
    ends = _mm_or_si128(ends, _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
  }
  h.ends = static_cast<uint32_t>(_mm_movemask_epi8(ends));  // only whether any is set counts
  return h;
}

// The bits of the 32 bytes at p that equal c.
inline uint32_t equal32(const char* p, char c) {
  const __m128i v = _mm_set1_epi8(c);
  const auto at = [&](int i) {
    return static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), v)));
  };
  return at(0) | (at(16) << 16);
}

size_t wholeBlocks(const char* p, size_t full, uint64_t* commas, uint64_t* quotes);

// Whether "DEBUFF" starts among the first places of the n bytes at p, tested 16 places at a
// time for its first, second and last letters and compared whole only there (unit GUIDs
// are full of capital hex digits, so a search led by the first letter stops often). Gives
// where the places tested end in from.
inline bool debuffIn(const char* p, size_t n, size_t& from) {
  constexpr std::string_view word = "DEBUFF";
  const __m128i d = _mm_set1_epi8('D'), e = _mm_set1_epi8('E'), f = _mm_set1_epi8('F');
  size_t i = 0;
  for (; i + 16 + word.size() - 1 <= n; i += 16) {
    const auto at = [&](size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
    };
    const __m128i hit =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), d), _mm_cmpeq_epi8(at(1), e)),
                      _mm_cmpeq_epi8(at(5), f));
    for (auto m = static_cast<uint32_t>(_mm_movemask_epi8(hit)); m != 0; m &= m - 1)
      if (std::memcmp(p + i + std::countr_zero(m), word.data(), word.size()) == 0) return true;
  }
  from = i;
  return false;
}

}  // namespace sse2
#endif

#ifdef CM_SCAN_AVX2
namespace avx2 {

size_t wholeBlocks(const char* p, size_t full, uint64_t* commas, uint64_t* quotes);
// The blocks of a line's record at rec (n bytes known, and 64 readable after them) up to
// the first that holds a line feed: their comma and quote bits to commas and quotes. Gives
// the line feed's position (npos: none in the n bytes) and the commas of the blocks before
// its block in count.
size_t lineBlocks(const char* rec, size_t n, uint64_t* commas, uint64_t* quotes, size_t& count);
headBits head(const char* p);

}  // namespace avx2
#endif

// The kernel in use for the whole blocks of a record.
inline size_t wholeBlocks(const char* p, size_t full, uint64_t* commas, uint64_t* quotes) {
#ifdef CM_SCAN_AVX2
  if (gKernel == scanKernel::avx2) return avx2::wholeBlocks(p, full, commas, quotes);
#endif
#ifdef CM_SCAN_SSE2
  if (gKernel != scanKernel::portable) return sse2::wholeBlocks(p, full, commas, quotes);
#endif
  return portable::wholeBlocks(p, full, commas, quotes);
}

// The comma and quote bits of block b (64 bytes from b * 64) of the n bytes at p; bits
// past the end are clear.
inline void blockOf(const char* p, size_t n, size_t b, uint64_t& commas, uint64_t& quotes) {
  const size_t i = b * 64;
#ifdef CM_SCAN_SSE2
  if (gKernel != scanKernel::portable) {
    // A short last block is read as the 64 bytes that end the record, shifted into place;
    // only a record shorter than a block is copied.
    const char* q = p + i;
    unsigned shift = 0;
    char tail[64];
    if (n - i < 64) {
      if (n >= 64) {
        q = p + n - 64;
        shift = static_cast<unsigned>(64 - (n - i));
      } else {
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, p, n);
        q = tail;
      }
    }
    sse2::block(q, commas, quotes);
    commas >>= shift;
    quotes >>= shift;
    return;
  }
#endif
  portable::block(p + i, n - i < 64 ? n - i : 64, commas, quotes);
}

inline headBits head(const char* p) {
#ifdef CM_SCAN_AVX2
  if (gKernel == scanKernel::avx2) return avx2::head(p);
#endif
#ifdef CM_SCAN_SSE2
  if (gKernel != scanKernel::portable) return sse2::head(p);
#endif
  return portable::head(p);
}

// Whether "DEBUFF" occurs in s.
inline bool hasDebuff(std::string_view s) {
  constexpr std::string_view word = "DEBUFF";
  size_t from = 0;
#ifdef CM_SCAN_SSE2
  if (gKernel != scanKernel::portable && sse2::debuffIn(s.data(), s.size(), from)) return true;
#endif
  return s.substr(from).find(word) != std::string_view::npos;
}

}  // namespace cm::scan

// The SSE2 and AVX2 scan kernels (see scan.h). The AVX2 functions are compiled for that
// instruction set alone and run only where the processor has it.
#include "combat/scan.h"

#ifdef CM_SCAN_AVX2
#include <immintrin.h>
#define CM_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#endif

namespace cm::scan {

#ifdef CM_SCAN_SSE2
namespace sse2 {

size_t wholeBlocks(const char* p, size_t full, uint64_t* commas, uint64_t* quotes) {
  // The commas are also counted bytewise: at most four a lane per block, the lanes summed
  // every 63 blocks, before they could overflow.
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  size_t count = 0;
  const auto sumLanes = [&] {
    const __m128i s = _mm_sad_epu8(lanes, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(s)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
    lanes = zero;
  };
  size_t untilSum = 63;
  for (size_t b = 0; b < full; ++b) {
    const char* q = p + b * 64;
    uint64_t cm = 0, qm = 0;  // kept apart from the outputs, which might alias
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
      const __m128i c = _mm_cmpeq_epi8(v, comma);
      lanes = _mm_sub_epi8(lanes, c);
      cm |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << (16 * k);
      qm |= equal16(v, quote, k);
    }
    commas[b] = cm;
    quotes[b] = qm;
    if (--untilSum == 0) {
      sumLanes();
      untilSum = 63;
    }
  }
  sumLanes();
  return count;
}

}  // namespace sse2
#endif

#ifdef CM_SCAN_AVX2
namespace avx2 {
namespace {

// The bits of the 64 bytes lo and hi that equal c's bytes. Always inlined: MinGW's GCC
// cannot align the stack for 256-bit values passed to a function of its own.
CM_TARGET_AVX2 inline __attribute__((always_inline)) uint64_t equalBits(__m256i lo, __m256i hi,
                                                                        __m256i c) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, c))) |
         static_cast<uint64_t>(
             static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, c))))
             << 32;
}

// Loads the block at q into lo and hi and stores its comma and quote bits at commas and
// quotes; gives the comma bits.
CM_TARGET_AVX2 inline __attribute__((always_inline)) uint64_t loadBlock(const char* q, __m256i& lo,
                                                                        __m256i& hi,
                                                                        uint64_t* commas,
                                                                        uint64_t* quotes) {
  lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
  const uint64_t cm = equalBits(lo, hi, _mm256_set1_epi8(','));
  *commas = cm;
  *quotes = equalBits(lo, hi, _mm256_set1_epi8('"'));
  return cm;
}

}  // namespace

CM_TARGET_AVX2 size_t wholeBlocks(const char* p, size_t full, uint64_t* commas, uint64_t* quotes) {
  size_t count = 0;
  __m256i lo, hi;
  for (size_t b = 0; b < full; ++b)
    count += static_cast<size_t>(
        __builtin_popcountll(loadBlock(p + b * 64, lo, hi, commas + b, quotes + b)));
  return count;
}

CM_TARGET_AVX2 size_t lineBlocks(const char* rec, size_t n, uint64_t* commas, uint64_t* quotes,
                                 size_t& count) {
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t before = 0;
  __m256i lo, hi;
  for (size_t b = 0;; ++b) {
    const uint64_t cm = loadBlock(rec + b * 64, lo, hi, commas + b, quotes + b);
    uint64_t feeds = equalBits(lo, hi, lf);
    const size_t left = n - b * 64;
    if (left < 64) feeds &= (uint64_t{1} << left) - 1;
    if (feeds != 0) {
      count = before;
      return b * 64 + static_cast<size_t>(std::countr_zero(feeds));
    }
    if (left <= 64) return std::string_view::npos;
    before += static_cast<size_t>(__builtin_popcountll(cm));
  }
}

// Only the bits leave the function: no vector value lives past it (MinGW's GCC cannot
// align the stack for one).
CM_TARGET_AVX2 headBits head(const char* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i ends =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lo, lf), _mm256_cmpeq_epi8(lo, cr)),
                      _mm256_or_si256(_mm256_cmpeq_epi8(hi, lf), _mm256_cmpeq_epi8(hi, cr)));
  headBits h;
  h.spaces = equalBits(lo, hi, _mm256_set1_epi8(' '));
  h.commas = equalBits(lo, hi, _mm256_set1_epi8(','));
  h.ends = static_cast<uint32_t>(_mm256_movemask_epi8(ends));  // only whether any is set counts
  return h;
}

}  // namespace avx2
#endif

}  // namespace cm::scan

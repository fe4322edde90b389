// The portable scan kernel's loops (see scan.h), and the choice of the kernel in use.
#include "combat/scan.h"

namespace cm::scan {

// Turns text into one comma mask and one quote mask per 64-byte block, and picks the kernel at
// startup from build flags and processor checks. A switch goes through available() before gKernel
// changes. Only full blocks are read here; splitBuf::index masks a shorter tail itself.
size_t portable::wholeBlocks(const char* p, size_t full, uint64_t* commas, uint64_t* quotes) {
  size_t count = 0;
  for (size_t b = 0; b < full; ++b) {
    block(p + b * 64, 64, commas[b], quotes[b]);
    count += static_cast<size_t>(bitCount(commas[b]));
  }
  return count;
}

namespace {

bool avx2Present() {
#ifdef CM_SCAN_AVX2
  __builtin_cpu_init();
  // Both are needed: the AVX2 functions are compiled for avx2 and popcnt together.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

scanKernel best() {
  if (avx2Present()) return scanKernel::avx2;
#ifdef CM_SCAN_SSE2
  return scanKernel::sse2;
#else
  return scanKernel::portable;
#endif
}

const bool kAvx2Present = avx2Present();

}  // namespace

// Read before this initializer runs, it could be zero, which is portable.
scanKernel gKernel = best();

bool available(scanKernel k) {
  switch (k) {
    case scanKernel::avx2:
      return kAvx2Present;
    case scanKernel::sse2:
#ifdef CM_SCAN_SSE2
      return true;
#else
      return false;
#endif
    case scanKernel::portable:
      return true;
  }
  // Reached only by a value outside the enum.
  return false;
}

}  // namespace cm::scan

namespace cm {

scanKernel scanKernelInUse() { return scan::gKernel; }

bool useScanKernel(scanKernel k) {
  if (!scan::available(k)) return false;
  scan::gKernel = k;
  return true;
}

scanKernel bestScanKernel() { return scan::best(); }

}  // namespace cm

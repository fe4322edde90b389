/*
 * Counts page-block bytes, current and peak, in atomics, and moves blocks between owners.
 */
#include "platform/pages.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<size_t> g_bytes{0};
std::atomic<size_t> g_peak{0};
}  // namespace

size_t pageBlockBytes() { return g_bytes.load(); }
size_t pageBlockPeak() { return g_peak.load(); }
void resetPageBlockPeak() { g_peak = g_bytes.load(); }

void detail::pageBlockTaken(size_t bytes) {
  size_t now = g_bytes += bytes;
  size_t peak = g_peak.load();
  // A failed exchange reloads peak, so a higher value from another thread ends the loop.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void detail::pageBlockReleased(size_t bytes) { g_bytes -= bytes; }

pageBlock& pageBlock::operator=(pageBlock&& o) noexcept {
  if (this != &o) {
    // The old block moves into gone, whose destructor runs when this scope ends.
    pageBlock gone(static_cast<pageBlock&&>(*this));
    p_ = o.p_;
    n_ = o.n_;
    o.p_ = nullptr;
    o.n_ = 0;
  }
  return *this;
}

}  // namespace plat

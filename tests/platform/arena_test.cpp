#include "platform/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

struct piece {
  unsigned char* p;
  size_t n;
  unsigned char fill;
};

// Takes pieces of the given sizes, fills each with its own byte, and checks that none was
// overwritten by a later one and that each is aligned.
template <class A>
void takeAndCheck(A& a, const std::vector<size_t>& sizes, size_t align) {
  std::vector<piece> got;
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto* p = static_cast<unsigned char*>(a.take(sizes[i]));
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << i;
    const auto fill = static_cast<unsigned char>(i * 37 + 1);
    std::memset(p, fill, sizes[i]);
    got.push_back({p, sizes[i], fill});
  }
  for (size_t i = 0; i < got.size(); ++i)
    for (size_t k = 0; k < got[i].n; ++k) ASSERT_EQ(got[i].p[k], got[i].fill) << i << " " << k;
}

TEST(BumpArena, PiecesAreAlignedDisjointAndStayAcrossBlocks) {
  // Small pieces, pieces that end a block exactly, and ones over a quarter block.
  const std::vector<size_t> sizes = {1, 7, 8, 0, 100, 4096, 5000, 1, 65536, 3, 20000, 9, 16384};
  plat::pageArena pages(4096, 16384);
  takeAndCheck(pages, sizes, 8);
  plat::textArena texts(4096, 4096);
  takeAndCheck(texts, sizes, 1);
  plat::bumpArena<plat::heapBlock, 16> wide(1024);
  takeAndCheck(wide, sizes, 16);
}

TEST(BumpArena, GivesAPlaceForNoBytesBeforeItHoldsAnyBlock) {
  plat::textArena a(4096);
  EXPECT_NE(a.take(0), nullptr);
  EXPECT_EQ(a.held(), 0u);
  plat::pageArena b;
  EXPECT_NE(b.take(0), nullptr);
}

TEST(BumpArena, PageBlocksComeZeroedAndReleaseWindsBack) {
  plat::pageArena a(4096, 4096);
  auto* first = static_cast<unsigned char*>(a.take(16));
  std::memset(first, 1, 16);
  const auto m = a.here();
  const size_t heldBefore = a.held();
  auto* second = static_cast<unsigned char*>(a.take(64));
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(second[i], 0) << i;
  std::memset(second, 2, 64);
  for (int i = 0; i < 4; ++i) a.take(4000);  // new blocks past the mark
  EXPECT_GT(a.held(), heldBefore);
  a.release(m);
  EXPECT_EQ(a.held(), heldBefore);
  // The same place again, with what was written there (release does not zero).
  EXPECT_EQ(a.take(64), second);
  EXPECT_EQ(second[0], 2);
  EXPECT_EQ(first[15], 1);
}

TEST(BumpArena, ABigRequestKeepsTheCurrentBlocksRoom) {
  plat::textArena a(4096, 4096);
  char* x = a.takeChars(10);
  // Too big for the room left and over a quarter block: a block of its own, of its size.
  char* big = a.takeChars(4090);
  char* y = a.takeChars(10);
  EXPECT_EQ(y, x + 10);
  EXPECT_TRUE(big + 4090 <= x || big >= x + 4096);
  EXPECT_EQ(a.held(), 4096u + 4090u);
  // With the block filled, a small piece starts a new current block.
  a.takeChars(4070);
  char* z = a.takeChars(100);
  EXPECT_EQ(a.held(), 2 * 4096u + 4090u);
  EXPECT_EQ(a.takeChars(1), z + 100);
}

TEST(BumpArena, BlocksGrowFromReserveAndDoubleUpToTheMost) {
  plat::textArena a(1000, 4000);
  a.take(1);
  EXPECT_EQ(a.held(), 1000u);  // the least block
  a.take(999);                 // fills it
  a.take(1);
  EXPECT_EQ(a.held(), 3000u);  // then twice that
  a.take(1999);
  a.take(1);
  EXPECT_EQ(a.held(), 7000u);  // then the most
  a.take(3999);
  a.take(1);
  EXPECT_EQ(a.held(), 11000u);  // and the most again

  plat::textArena r(1000, 4000);
  r.reserve(2500);
  r.take(1);
  EXPECT_EQ(r.held(), 3000u);  // the reserve, rounded up to whole least blocks
}

TEST(BumpArena, AMovedFromArenaIsEmptyAndStillWorks) {
  plat::textArena a(4096);
  char* p = a.takeChars(5);
  std::memcpy(p, "hello", 5);
  plat::textArena b(std::move(a));
  EXPECT_EQ(std::memcmp(p, "hello", 5), 0);
  EXPECT_EQ(b.held(), 4096u);
  EXPECT_EQ(a.held(), 0u);   // NOLINT(bugprone-use-after-move): what a move leaves
  char* q = a.takeChars(5);  // NOLINT(bugprone-use-after-move)
  EXPECT_NE(q, nullptr);
  EXPECT_EQ(a.held(), 4096u);
  EXPECT_EQ(b.takeChars(1), p + 5);
}

}  // namespace

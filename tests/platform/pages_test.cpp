/*
 * Checks two owners of memory, a zero-filled block that is handed on by move and a view of a
 * file's bytes, each from creation through its empty cases.
 */
#include "platform/pages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/fs.h"
#include "tempdir.h"

namespace {

TEST(PageBlock, GivesZeroedWritableMemoryAndMovesOwnership) {
  for (size_t size : {size_t{1}, size_t{4096}, size_t{3} << 20}) {
    plat::pageBlock b(size);
    ASSERT_NE(b.data(), nullptr) << size;
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(b.data()[0], 0);
    EXPECT_EQ(b.data()[size - 1], 0);
    b.data()[size - 1] = 7;
    unsigned char* p = b.data();
    plat::pageBlock moved(std::move(b));
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(moved.data(), p);
    EXPECT_EQ(moved.data()[size - 1], 7);
    // Already owns memory of its own, so the assignment has to replace a held block.
    plat::pageBlock other(16);
    other = std::move(moved);
    EXPECT_EQ(other.data(), p);
    EXPECT_EQ(other.size(), size);
  }
  EXPECT_EQ(plat::pageBlock(0).data(), nullptr);
}

TEST(MappedFile, MapsTheFileBytesExactly) {
  cmtest::TempDir dir;
  const char raw[] = "a = {\r\n\t[\"x\"] = 1,\0tail";
  std::string bytes(raw, sizeof raw);  // with the inner and the final zero byte
  ASSERT_TRUE(plat::fs::writeFile(dir.file("in.lua"), bytes));
  ASSERT_TRUE(plat::fs::writeFile(dir.file("empty.lua"), ""));
  plat::mappedFile f(dir.file("in.lua"));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.bytes(), bytes);
  // An empty file has no bytes but is ok, which sets it apart from a missing one; callers must ask
  // ok() and not look at the length.
  plat::mappedFile empty(dir.file("empty.lua"));
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.bytes().empty());
  plat::mappedFile missing(dir.file("missing.lua"));
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.bytes().empty());
}

}  // namespace

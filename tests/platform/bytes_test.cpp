#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace plat::bytes {
namespace {

// Equality in words against the library's, for texts of every length up to past the
// point where the library takes over, differing in any one byte, and of other lengths.
TEST(Bytes, SameTextAgreesWithTheLibrary) {
  for (size_t n = 0; n <= 80; ++n) {
    std::string a(n, 'a');
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<char>('0' + i % 40);
    const std::string b = a;
    EXPECT_TRUE(sameText(a, b)) << n;
    EXPECT_FALSE(sameText(a, a + "x")) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string c = a;
      c[i] = static_cast<char>(c[i] ^ 0x20);
      EXPECT_FALSE(sameText(a, c)) << n << " " << i;
      EXPECT_EQ(sameBytes(a.data(), c.data(), n), a == c);
      // The same compared in place inside a longer text (unaligned).
      const std::string longer = "!" + c + "?";
      EXPECT_FALSE(sameText(a, std::string_view(longer).substr(1, n))) << n << " " << i;
    }
  }
}

TEST(Bytes, LoadsAndEdges) {
  const char text[] = "0123456789abcdef";
  EXPECT_EQ(load64le(text) & 0xff, static_cast<uint64_t>('0'));
  EXPECT_EQ(load64le(text) >> 56, static_cast<uint64_t>('7'));
  EXPECT_EQ(load64le(text + 1) & 0xff, static_cast<uint64_t>('1'));
  EXPECT_EQ(load64(text), load64(text));
  EXPECT_EQ(loadShort(text, 0), 0u);
  EXPECT_EQ(loadShort(text, 3), loadShort("012\0\0\0\0\0", 8));

  const edgeWords shortOne = edgesOf("abc");
  EXPECT_EQ(shortOne.first, loadShort("abc", 3));
  EXPECT_EQ(shortOne.last, 0u);
  const edgeWords longOne = edgesOf("0123456789abcdef");
  EXPECT_EQ(longOne.first, load64(text));
  EXPECT_EQ(longOne.last, load64(text + 8));
}

TEST(Bytes, HashesOfEqualTextsAreEqualAndNeighboursDiffer) {
  std::string a = "Creature-0-4234-2657-12-215657-0000012345";
  const std::string b = a;
  EXPECT_EQ(hashText(a), hashText(b));
  EXPECT_EQ(hashText(""), hashText(std::string_view()));
  // Texts one byte apart anywhere, and a text and its prefix, give other hashes.
  for (size_t i = 0; i < a.size(); ++i) {
    std::string c = a;
    c[i] = static_cast<char>(c[i] + 1);
    EXPECT_NE(hashText(a), hashText(c)) << i;
    EXPECT_NE(hashText(a), hashText(std::string_view(a).substr(0, i))) << i;
  }
  EXPECT_NE(mix(1), mix(2));
  EXPECT_NE(mix(1, 2, 3), mix(2, 1, 3));
  EXPECT_NE(mix(1, 2, 3), mix(1, 2, 4));
}

TEST(Bytes, CopyShortCopiesExactlyItsBytes) {
  for (size_t n = 0; n <= 40; ++n) {
    std::string from(n, 'x');
    for (size_t i = 0; i < n; ++i) from[i] = static_cast<char>('A' + i);
    std::string to(n + 2, '#');
    copyShort(to.data() + 1, from.data(), n);
    EXPECT_EQ(to, "#" + from + "#") << n;
  }
}

}  // namespace
}  // namespace plat::bytes

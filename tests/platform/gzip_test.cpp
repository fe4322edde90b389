/*
 * Checks that plat::gzip writes a fixed, repeatable stream and that decompress gives back the
 * input or refuses a damaged one. The header and trailer are compared byte by byte, and whole
 * streams by round trip. Compressing a list of pieces is checked against compressing their joined
 * text in one call, so the two forms must stay in step. zlib is called directly only to measure
 * the fastest level for comparison.
 */
#include "platform/gzip.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace gzip = plat::gzip;

namespace {

// Builds the string from numbers because a plain literal would end at its first zero byte.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// A fixed seed makes std::mt19937 give the same sequence everywhere, so a failure can be repeated.
// The cast keeps the low 8 bits of each number.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace

TEST(Gzip, HeaderHasNoNameNoCommentAndTimeZero) {
  auto gz = gzip::compress("123456789");
  ASSERT_TRUE(gz) << gz.error();
  // A 10-byte header and an 8-byte trailer make 18, so the substr calls below stay within the
  // string.
  ASSERT_GE(gz->size(), 18u);
  // Magic, deflate, no flags, mtime 0, "maximum compression", OS unknown.
  EXPECT_EQ(gz->substr(0, 10), bytes({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 0xff}));
  // Trailer: the CRC-32 check value of "123456789" and the length, little-endian.
  EXPECT_EQ(gz->substr(gz->size() - 8), bytes({0x26, 0x39, 0xf4, 0xcb, 9, 0, 0, 0}));
}

TEST(Gzip, EmptyInputIsAStreamOfNothing) {
  auto gz = gzip::compress("");
  ASSERT_TRUE(gz) << gz.error();
  // After the header, 3 and 0 are one empty deflate block marked as the last. The eight zeros are
  // the CRC-32 and the length of no data.
  EXPECT_EQ(*gz, bytes({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 0xff, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto back = gzip::decompress(*gz);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "");
}

TEST(Gzip, RoundTrips) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "[\"Name-Realm\"] = { kills = " + std::to_string(i) + " },\n";
  const std::string inputs[] = {
      "a",
      std::string("\0\1\2\0", 4),
      text,
      randomBytes(1 << 20, 1),  // incompressible: the output is larger than the input
      std::string(5 << 20, 'x'),
  };
  for (const std::string& in : inputs) {
    auto gz = gzip::compress(in);
    ASSERT_TRUE(gz) << gz.error();
    auto back = gzip::decompress(*gz);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == in) << in.size();
  }
  // Repetitive text shrinks a lot, and further than at the fastest level.
  auto gz = gzip::compress(text);
  ASSERT_TRUE(gz);
  EXPECT_LT(gz->size(), text.size() / 5);
  // Goes in as the room available, the worst case for this input, and comes back from compress2 as
  // the size really written.
  uLongf fastSize = compressBound(static_cast<uLong>(text.size()));
  std::string fast(fastSize, '\0');
  ASSERT_EQ(
      compress2(reinterpret_cast<Bytef*>(fast.data()), &fastSize,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 1),
      Z_OK);
  // Both hold the same deflate data between their wrappers (18 and 6 bytes).
  EXPECT_LT(gz->size() - 18, fastSize - 6);
}

// Pieces make the stream of their joined bytes, behind the room asked for in front, and
// the result can take the room asked for behind without moving.
TEST(Gzip, PiecesAreOneStream) {
  std::string text;
  for (int i = 0; i < 50000; ++i)
    text += "[" + std::to_string(i) + "] = " + std::to_string(i * 7) + ",\n";
  const std::string noise = randomBytes(300000, 2);
  // The pieces are views into text and noise, which must outlive the cases. The text is over
  // 800000 bytes long, so the cut at 500007 falls inside it; substr would throw for a start past
  // the end.
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
    size_t head, tail;
  } cases[] = {
      {"none", {}, 0, 0},
      {"one empty", {""}, 16, 16},
      {"empty pieces between", {"", "abc", "", "", "def", ""}, 0, 16},
      {"text cut anywhere",
       {std::string_view(text).substr(0, 7), std::string_view(text).substr(7, 500000),
        std::string_view(text).substr(500007)},
       16,
       16},
      {"text and noise", {text, noise, text}, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined;
    for (std::string_view p : c.pieces) joined += p;
    auto gz = gzip::compress(c.pieces, c.head, c.tail);
    ASSERT_TRUE(gz) << gz.error();
    ASSERT_GE(gz->size(), c.head);
    EXPECT_EQ(gz->substr(0, c.head), std::string(c.head, '\0'));
    // With this capacity, appending c.tail bytes cannot reallocate, so a caller can add them
    // without a copy of the whole stream.
    EXPECT_GE(gz->capacity(), gz->size() + c.tail);
    auto whole = gzip::compress(joined);
    ASSERT_TRUE(whole);
    // Where the input was cut must not show in the output: empty pieces and odd cuts give the same
    // bytes as one call.
    EXPECT_TRUE(gz->substr(c.head) == *whole);
    auto back = gzip::decompress(std::string_view(*gz).substr(c.head));
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == joined);
  }
}

TEST(Gzip, SameInputSameBytes) {
  auto a = gzip::compress("some data, some data, some data");
  auto b = gzip::compress("some data, some data, some data");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST(Gzip, BadStreamsAreRefused) {
  // Random bytes hardly compress, so the stream stays near 10000 bytes and its middle lies well
  // inside the deflate data, away from header and trailer.
  auto gz = gzip::compress(randomBytes(10000, 2));
  ASSERT_TRUE(gz);
  std::string flipped = *gz;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  std::string badCrc = *gz;
  // The last 8 bytes are the CRC-32 and then the length, 4 bytes each, so the sixth from the end
  // belongs to the CRC.
  badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 1);
  // Cutting 4 bytes takes away the length field and leaves the CRC. The stream with one byte added
  // is complete in itself, yet it is refused as a whole.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"not gzip", "plain text, not compressed"},
      {"zlib wrapper instead of gzip", bytes({0x78, 0x9c, 3, 0, 0, 0, 0, 1})},
      {"cut in the middle", gz->substr(0, gz->size() / 2)},
      {"cut before the trailer", gz->substr(0, gz->size() - 4)},
      {"damaged data", flipped},
      {"damaged checksum", badCrc},
      {"data after the stream", *gz + "x"},
  };
  for (const Case& c : cases) {
    auto r = gzip::decompress(c.data);
    EXPECT_FALSE(r.ok()) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error().rfind("cannot decompress", 0), 0u) << r.error();
    }
  }
}

#include "platform/gzip.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "inflate.h"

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

// Lines like those of a saved file: repetitive, but not one byte over and over.
std::string savedLikeText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "[\"Name-Realm\"] = { kills = " + std::to_string(i) + " },\n";
  return text;
}

uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

uint32_t crcOf(std::string_view data) {
  uLong c = crc32(0L, Z_NULL, 0);
  size_t at = 0;
  do {  // crc32 counts in uInt
    size_t n = std::min<size_t>(data.size() - at, 1u << 30);
    c = crc32(c, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(n));
    at += n;
  } while (at < data.size());
  return static_cast<uint32_t>(c);
}

// Every stream checked the same way: its header, its trailer, and zlib's inflater giving
// back exactly the input.
void expectStreamOf(std::string_view gz, std::string_view in) {
  ASSERT_GE(gz.size(), 18u);
  // Magic, deflate, no flags (no name, no comment, no extra field, no header check),
  // modification time 0, "maximum compression", operating system "unknown".
  EXPECT_EQ(gz.substr(0, 10), bytes({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 0xff}));
  EXPECT_EQ(le32(gz, gz.size() - 8), crcOf(in));
  EXPECT_EQ(le32(gz, gz.size() - 4), static_cast<uint32_t>(in.size()));
  auto back = cmtest::gunzip(gz);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == in) << "inflated to " << back->size() << " bytes of " << in.size();
}

}  // namespace

TEST(Gzip, EveryInputInflatesBackWithItsHeaderAndTrailer) {
  const std::string text = savedLikeText(20000);
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"empty", ""},
      {"one byte", "a"},
      {"nul bytes", std::string("\0\1\2\0", 4)},
      {"check value of 123456789", "123456789"},
      {"random 64 KiB - 1", randomBytes(65535, 1)},
      {"random 64 KiB", randomBytes(65536, 2)},
      {"random 64 KiB + 1", randomBytes(65537, 3)},
      {"text 64 KiB - 1", text.substr(0, 65535)},
      {"text 64 KiB", text.substr(0, 65536)},
      {"text 64 KiB + 1", text.substr(0, 65537)},
      {"random 1 MiB", randomBytes(1 << 20, 4)},
      {"saved-file text", text},
      {"one byte 5 MiB times", std::string(5 << 20, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gz = gzip::compress(c.in);
    ASSERT_TRUE(gz) << gz.error();
    expectStreamOf(*gz, c.in);
    // Incompressible data goes in stored blocks: a few bytes for each, and the 18 bytes of
    // header and trailer.
    EXPECT_LE(gz->size(), c.in.size() + c.in.size() / 1000 + 64);
  }
  EXPECT_EQ(crcOf("123456789"), 0xcbf43926u);  // the standard check value
}

TEST(Gzip, EmptyInputIsAStreamOfNothing) {
  auto gz = gzip::compress("");
  ASSERT_TRUE(gz) << gz.error();
  expectStreamOf(*gz, "");
  // Header, one final block of nothing, a check value and a length of 0.
  EXPECT_LE(gz->size(), 10u + 5u + 8u);
  EXPECT_EQ(gz->substr(gz->size() - 8), std::string(8, '\0'));
}

TEST(Gzip, CompressesHarderThanTheFastestLevel) {
  const std::string text = savedLikeText(20000);
  auto gz = gzip::compress(text);
  ASSERT_TRUE(gz);
  EXPECT_LT(gz->size(), text.size() / 5);
  uLongf fastSize = compressBound(static_cast<uLong>(text.size()));
  std::string fast(fastSize, '\0');
  ASSERT_EQ(
      compress2(reinterpret_cast<Bytef*>(fast.data()), &fastSize,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 1),
      Z_OK);
  // Both hold deflate data between their wrappers (18 and 6 bytes).
  EXPECT_LT(gz->size() - 18, fastSize - 6);
}

// Room in front is zeroed and left to the caller, room behind is capacity; the stream
// between is the same as without them.
TEST(Gzip, HeadroomAndTailroom) {
  const std::string text = savedLikeText(5000);
  const std::string noise = randomBytes(300000, 5);
  struct Case {
    const char* name;
    std::string_view in;
    size_t head, tail;
  } cases[] = {
      {"empty, room both sides", "", 16, 16},
      {"text, room in front", text, 16, 0},
      {"text, room behind", text, 0, 16},
      {"noise, room both sides", noise, 4, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gz = gzip::compress(c.in, c.head, c.tail);
    ASSERT_TRUE(gz) << gz.error();
    ASSERT_GE(gz->size(), c.head);
    EXPECT_EQ(gz->substr(0, c.head), std::string(c.head, '\0'));
    EXPECT_GE(gz->capacity(), gz->size() + c.tail);
    auto plain = gzip::compress(c.in);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(gz->substr(c.head) == *plain);
    expectStreamOf(std::string_view(*gz).substr(c.head), c.in);
  }
}

// One buffer for attempt after attempt: a smaller input after a larger one is written
// where the first was, and nothing of the first is left in it.
TEST(Gzip, CompressIntoReusesItsBuffer) {
  const std::string large = savedLikeText(40000) + randomBytes(200000, 6);
  const std::string small = savedLikeText(3000);
  std::string out;
  ASSERT_TRUE(gzip::compressInto(large, out));
  expectStreamOf(out, large);
  const char* buffer = out.data();
  for (std::string_view in :
       {std::string_view(small), std::string_view(large), std::string_view()}) {
    ASSERT_TRUE(gzip::compressInto(in, out));
    EXPECT_EQ(out.data(), buffer);
    EXPECT_EQ(out, *gzip::compress(in));
    expectStreamOf(out, in);
  }
}

TEST(Gzip, SameInputSameBytes) {
  auto a = gzip::compress("some data, some data, some data");
  auto b = gzip::compress("some data, some data, some data");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

// The tests' inflater is strict: a stream it opens is whole and undamaged.
TEST(Gzip, TheTestsInflaterRefusesBadStreams) {
  auto gz = gzip::compress(randomBytes(10000, 2) + savedLikeText(500));
  ASSERT_TRUE(gz);
  std::string flipped = *gz;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  std::string badCrc = *gz;
  badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 1);
  std::string badLength = *gz;
  badLength[badLength.size() - 3] = static_cast<char>(badLength[badLength.size() - 3] ^ 1);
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
      {"damaged check value", badCrc},
      {"damaged length", badLength},
      {"data after the stream", *gz + "x"},
  };
  for (const Case& c : cases) {
    auto r = cmtest::gunzip(c.data);
    EXPECT_FALSE(r.ok()) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error().rfind("cannot decompress", 0), 0u) << r.error();
    }
  }
  EXPECT_TRUE(cmtest::gunzip(*gz).ok());
}

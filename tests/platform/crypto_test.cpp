/*
 * Holds the hashing, random bytes and AES-256-GCM of plat::crypto to known answers and to each
 * other. Sealing returns the ciphertext followed by a 16-byte tag, and opening takes that same
 * layout with the same key, nonce and additional data. Sealing into a new buffer is checked
 * against fixed vectors first and then serves as the reference for sealing in place. Expected
 * bytes are written as hex and mostly compared as hex, so a failure prints readable text.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/encoding.h"
#include "platform/fs.h"

namespace crypto = plat::crypto;
using plat::encoding::hex;

namespace {

// Uses EXPECT because the fatal ASSERT macros work only in functions that return void. Bad hex
// therefore marks the test as failed, but the caller still gets whatever is in out and runs on.
std::string unhex(std::string_view h) {
  std::string out;
  EXPECT_TRUE(plat::encoding::unhex(h, out)) << h;
  return out;
}

}  // namespace

// The lengths try the padding, which adds at least 9 bytes to the last 64-byte block. The 56-byte
// text leaves only 8, so the padding spills into a second block; a million bytes fill 15625 blocks
// exactly, so it gets a block to itself.
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string in;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Prints the length on failure, not the input, which may be a million characters.
  for (const Case& c : cases) EXPECT_EQ(hex(crypto::sha256(c.in)), c.digest) << c.in.size();
}

// Asking for 0 bytes is valid and gives an empty string, not an error.
TEST(Random, FreshBytesOfTheAskedLength) {
  std::set<std::string> seen;
  for (size_t n : {0, 1, 12, 64, 3000000}) {
    auto r = crypto::randomBytes(n);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), n);
    if (n >= 12) {
      EXPECT_TRUE(seen.insert(*r).second);
    }
  }
  auto a = crypto::randomBytes(32), b = crypto::randomBytes(32);
  ASSERT_TRUE(a && b);
  // Two honest draws of 32 bytes are equal with a chance of 1 in 2^256, so equality means a
  // repeated source.
  EXPECT_NE(*a, *b);
  // Not all zero and not one repeated byte: some spread of values.
  auto big = crypto::randomBytes(4096);
  ASSERT_TRUE(big);
  std::set<char> values(big->begin(), big->end());
  // With 4096 draws over 256 values, all of them are expected to turn up, so a bound of 200 leaves
  // ample room and does not fail by chance.
  EXPECT_GT(values.size(), 200u);
}

// The AES-256 cases of the original GCM test vectors (McGrew and Viega, cases 13 to 16).
TEST(AesGcm, PublishedVectors) {
  const std::string k0(32, '\0');
  const std::string k1 = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  // Kept as hex so that case 16 can cut it: 120 digits are the first 60 bytes, which makes the
  // last block 12 bytes instead of 16. GCM encrypts as a stream, so the ciphertext c is cut at the
  // same place, and only the tag has to be given anew.
  const std::string p =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const std::string c =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  // The field sealed is the ciphertext with its tag appended. Case 13 has no text, so its 16 bytes
  // are the tag alone.
  struct Case {
    const char* name;
    std::string key, nonce, aad, plain, sealed;
  } cases[] = {
      {"13", k0, std::string(12, '\0'), "", "", unhex("530f8afbc74536b9a963b4f1c4cb738b")},
      {"14", k0, std::string(12, '\0'), "", std::string(16, '\0'),
       unhex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")},
      {"15", k1, unhex("cafebabefacedbaddecaf888"), "", unhex(p),
       unhex(c + "b094dac5d93471bdec1a502270e3cc6c")},
      {"16", k1, unhex("cafebabefacedbaddecaf888"),
       unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), unhex(p.substr(0, 120)),
       unhex(c.substr(0, 120) + "76fc6ece0f4e1768cddf8853bb2d551b")},
  };
  for (const Case& t : cases) {
    auto s = crypto::aes256gcmSeal(t.key, t.nonce, t.aad, t.plain);
    ASSERT_TRUE(s) << t.name << ": " << s.error();
    EXPECT_EQ(hex(*s), hex(t.sealed)) << t.name;
    auto o = crypto::aes256gcmOpen(t.key, t.nonce, t.aad, t.sealed);
    ASSERT_TRUE(o) << t.name << ": " << o.error();
    EXPECT_EQ(hex(*o), hex(t.plain)) << t.name;
  }
}

// Sealing in place gives the bytes of sealing into a new buffer, the vectors' included,
// and touches nothing outside the text and the room for its tag.
TEST(AesGcm, InPlaceSameAsIntoANewBuffer) {
  const std::string k1 = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string nonce = unhex("cafebabefacedbaddecaf888");
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 7);
  struct Case {
    const char* name;
    std::string aad, plain;
  } cases[] = {
      {"empty", "", ""},
      {"one block", "", std::string(16, '\0')},
      {"odd length, additional data", unhex("feedfacedeadbeef"), "the kept parts of a file"},
      {"a few megabytes", "vault:combat", big},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto want = crypto::aes256gcmSeal(k1, nonce, t.aad, t.plain);
    ASSERT_TRUE(want) << want.error();
    // Guard bytes on both sides of the text and its tag.
    std::string buf = "<<<<" + t.plain + std::string(16, '?') + ">>>>";
    // The pointer skips the 4 guard bytes, and the size counts the text without its tag. The tag
    // goes into the 16 question marks: with an empty text, buf is 24 bytes and the tag fills bytes
    // 4 to 19.
    ASSERT_TRUE(crypto::aes256gcmSealInPlace(k1, nonce, t.aad, buf.data() + 4, t.plain.size()));
    EXPECT_EQ(buf.substr(0, 4), "<<<<");
    EXPECT_EQ(buf.substr(buf.size() - 4), ">>>>");
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(buf.substr(4, buf.size() - 8) == *want);
  }
  std::string shortKey = "abc";
  // The key here is the 5-byte literal; shortKey is the text to seal. No room for a tag was added
  // behind it, so the key has to be refused before anything is written.
  EXPECT_FALSE(crypto::aes256gcmSealInPlace("short", nonce, "", shortKey.data(), shortKey.size()));
}

// A text sealed by another implementation: this backend gives the same bytes and opens them.
TEST(AesGcm, SameBytesAsAnotherImplementation) {
  auto file = plat::fs::readFile(CM_TEST_DATA "/gcm_interop.txt");
  ASSERT_TRUE(file) << file.error();
  std::map<std::string, std::string> f;
  size_t at = 0;
  // Each line is a name, a space and a value. A last line without a newline ends at the file's
  // size, and at then moves past it, which ends the loop.
  while (at < file->size()) {
    size_t end = file->find('\n', at);
    if (end == std::string::npos) end = file->size();
    std::string line = file->substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first space only, so a value may contain spaces itself.
    size_t sp = line.find(' ');
    f[line.substr(0, sp)] = line.substr(sp + 1);
  }
  // Counted before the lookups below, since operator[] would quietly add an empty value for an
  // absent name.
  ASSERT_EQ(f.size(), 5u);
  const std::string key = unhex(f["key"]), nonce = unhex(f["nonce"]);
  auto s = crypto::aes256gcmSeal(key, nonce, f["aad"], f["plaintext"]);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(hex(*s), f["sealed"]);
  auto o = crypto::aes256gcmOpen(key, nonce, f["aad"], unhex(f["sealed"]));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(*o, f["plaintext"]);
}

TEST(AesGcm, OnlyTheExactInputsOpen) {
  const std::string key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string nonce = "twelve bytes";
  const std::string aad = "0123456789abcdef0123456789abcdef";
  const std::string text(1000, 'z');
  auto sealed = crypto::aes256gcmSeal(key, nonce, aad, text);
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_EQ(sealed->size(), text.size() + 16);
  // The untouched inputs must open first; otherwise the refusals below would prove nothing about
  // the single change each case makes.
  auto back = crypto::aes256gcmOpen(key, nonce, aad, *sealed);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, text);

  // Takes s by value, so the original stays as it was for the next case. Flipping the lowest bit
  // always gives a different byte.
  auto flip = [](std::string s, size_t i) {
    s[i] = static_cast<char>(s[i] ^ 1);
    return s;
  };
  // Each case changes one input. The last has 15 bytes, fewer than a tag, so there is no
  // ciphertext length to work out: 15 - 16 would wrap around in size_t.
  struct Case {
    const char* name;
    std::string key, nonce, aad, sealed;
  } cases[] = {
      {"other additional data", key, nonce, aad + ":combat", *sealed},
      {"no additional data", key, nonce, "", *sealed},
      {"other key", flip(key, 31), nonce, aad, *sealed},
      {"other nonce", key, flip(nonce, 0), aad, *sealed},
      {"changed ciphertext byte", key, nonce, aad, flip(*sealed, 0)},
      {"changed tag byte", key, nonce, aad, flip(*sealed, sealed->size() - 1)},
      {"cut short", key, nonce, aad, sealed->substr(0, sealed->size() - 1)},
      {"only part of a tag", key, nonce, aad, sealed->substr(0, 15)},
  };
  for (const Case& c : cases) {
    auto r = crypto::aes256gcmOpen(c.key, c.nonce, c.aad, c.sealed);
    EXPECT_FALSE(r.ok()) << c.name;
  }
}

TEST(AesGcm, WrongSizesAreErrors) {
  const std::string key(32, 'k'), nonce(12, 'n');
  EXPECT_FALSE(crypto::aes256gcmSeal(key.substr(1), nonce, "", "x").ok());
  // A 16-byte key is valid for AES-128, but these functions take 32 bytes only.
  EXPECT_FALSE(crypto::aes256gcmSeal(std::string(16, 'k'), nonce, "", "x").ok());
  EXPECT_FALSE(crypto::aes256gcmSeal(key, nonce.substr(1), "", "x").ok());
  auto r = crypto::aes256gcmSeal(key + "k", nonce, "", "x");
  ASSERT_FALSE(r.ok());
  // The message names the size that was given, here 32 + 1.
  EXPECT_EQ(r.error(), "an AES-256 key is 32 bytes, not 33");
  EXPECT_FALSE(crypto::aes256gcmOpen(key, std::string(16, 'n'), "", std::string(20, 'x')).ok());
}

/*
 * Checks pairing codes and the sealed containers made with their keys. A code is "cmv1." and the
 * base64url text of 64 bytes: 16 for the vault id, 16 for the token, 32 for the key. The helpers
 * build one fixed code, which the parse tests damage in many ways and most seal tests parse to get
 * their id and key. A container is 4 bytes of magic, a 12-byte nonce, the encrypted gzip stream
 * and a 16-byte tag, and it is bound to the vault id without containing it.
 */
#include "main/pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "inflate.h"
#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/gzip.h"

namespace {

const char* const kNoPrefix = "a pairing code starts with cmv1.";
const char* const kIncomplete =
    "that pairing code is not complete: copy it again from My Cindermoth";

// Code bytes 0, 1, ..., 63.
std::string codeBytes() {
  // Every byte differs from the others, so a part cut at the wrong offset cannot pass for the
  // right one.
  std::string b;
  for (int i = 0; i < 64; ++i) b += static_cast<char>(i);
  return b;
}

std::string encoded() { return plat::encoding::base64url(codeBytes()); }
std::string code() { return "cmv1." + encoded(); }

}  // namespace

// White space around the code is dropped, Unicode kinds included, and so are line breaks inside
// it, but an inner space or tab is an error. The prefix is judged first and in exact case; only a
// text that has it can be called incomplete.
TEST(ParseCode, Table) {
  const std::string e = encoded();
  // 64 bytes are 21 groups of three, giving 84 characters, and one byte over, giving 2 more. No
  // "=" fill is written, and parseCode refuses one.
  ASSERT_EQ(e.size(), 86u);
  const std::string c = code();
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: parses
  } cases[] = {
      {"exact", c, nullptr},
      {"spaces around", "   " + c + "  ", nullptr},
      {"line breaks around", "\r\n\n" + c + "\r\n", nullptr},
      {"tabs, vertical tab, form feed", "\t\v\f" + c + "\f\v\t", nullptr},
      {"Unicode spaces around",
       "\xc2\xa0\xc2\x85\xe3\x80\x80\xe2\x80\x83\xe2\x80\xaf" + c +
           "\xe2\x80\xa8\xe2\x80\xa9\xe1\x9a\x80\xe2\x81\x9f\xe2\x80\x8a",
       nullptr},
      {"wrapped onto lines",
       "cmv1." + e.substr(0, 30) + "\n" + e.substr(30, 30) + "\r\n" + e.substr(60), nullptr},
      {"line break right after the prefix", "cmv1.\n" + e, nullptr},
      {"empty", "", kNoPrefix},
      {"only white space", " \n\t\xe3\x80\x80", kNoPrefix},
      {"prefix cut short", "cmv1", kNoPrefix},
      {"upper-case prefix", "CMV1." + e, kNoPrefix},
      {"other version", "cmv2." + e, kNoPrefix},
      {"no prefix", e, kNoPrefix},
      {"space inside the prefix", "cmv 1." + e, kNoPrefix},
      {"byte order mark before", "\xef\xbb\xbf" + c, kNoPrefix},
      {"prefix alone", "cmv1.", kIncomplete},
      {"one character short", c.substr(0, c.size() - 1), kIncomplete},
      {"two characters short", c.substr(0, c.size() - 2), kIncomplete},
      {"trailing fill character", c + "=", kIncomplete},
      {"one character too many", c + "A", kIncomplete},
      {"two characters too many", c + "AA", kIncomplete},
      {"space inside", "cmv1." + e.substr(0, 40) + " " + e.substr(40), kIncomplete},
      {"tab inside", "cmv1." + e.substr(0, 40) + "\t" + e.substr(40), kIncomplete},
      {"standard alphabet", "cmv1." + e.substr(0, 85) + "+", kIncomplete},
      {"damaged character", "cmv1." + e.substr(0, 10) + "*" + e.substr(11), kIncomplete},
  };
  for (const Case& t : cases) {
    auto r = cm::parseCode(t.text);
    if (!t.error) {
      ASSERT_TRUE(r) << t.name << ": " << r.error();
      // Id and token come out as lower-case hex, two characters a byte, while the key stays as 32
      // raw bytes.
      EXPECT_EQ(r->vaultId, "000102030405060708090a0b0c0d0e0f") << t.name;
      EXPECT_EQ(r->token, "101112131415161718191a1b1c1d1e1f") << t.name;
      EXPECT_EQ(r->key, codeBytes().substr(32)) << t.name;
    } else {
      ASSERT_FALSE(r.ok()) << t.name;
      EXPECT_EQ(r.error(), t.error) << t.name;
    }
  }
}

// Two different texts can therefore stand for the same code, so codes are to be compared by their
// parsed parts and not as text.
TEST(ParseCode, UnusedLowBitsOfTheLastCharacterAreIgnored) {
  // The 86th character carries 2 bits of byte 63 and 4 unused bits.
  std::string c = code();
  ASSERT_EQ(c.back(), 'w');  // 0x3f: 11 0000
  c.back() = 'x';            // 11 0001
  auto r = cm::parseCode(c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->key, codeBytes().substr(32));
}

TEST(NewCode, RoundTripsThroughParseCode) {
  auto a = cm::newCode();
  auto b = cm::newCode();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The prefix takes 5 characters and the 64 bytes take 86.
  ASSERT_EQ(a->size(), 91u);
  ASSERT_EQ(a->substr(0, 5), "cmv1.");
  std::string bytes;
  ASSERT_TRUE(plat::encoding::fromBase64url(a->substr(5), bytes));
  ASSERT_EQ(bytes.size(), 64u);
  auto p = cm::parseCode(*a);
  ASSERT_TRUE(p) << p.error();
  // The expected parts are cut from bytes decoded here, separately from parseCode, so the two have
  // to agree on the offsets.
  EXPECT_EQ(p->vaultId, plat::encoding::hex(bytes.substr(0, 16)));
  EXPECT_EQ(p->token, plat::encoding::hex(bytes.substr(16, 16)));
  EXPECT_EQ(p->key, bytes.substr(32));
  EXPECT_EQ(p->vaultId.size(), 32u);
  EXPECT_EQ(p->token.size(), 32u);
}

TEST(Seal, ContainersOpenToTheGzipOfTheData) {
  auto parts = cm::parseCode(code());
  ASSERT_TRUE(parts);
  for (std::string data :
       {std::string(), std::string("CindermothDB = {\n}\n"), std::string(100000, 'q')}) {
    auto gz = plat::gzip::compress(data);
    ASSERT_TRUE(gz);
    auto one = cm::seal(parts->vaultId, parts->key, data);
    auto two = cm::seal(parts->vaultId, parts->key, data);
    ASSERT_TRUE(one && two) << one.error();
    EXPECT_NE(*one, *two);  // a fresh nonce each time
    EXPECT_NE(one->substr(4, 12), two->substr(4, 12));
    for (const std::string* c : {&*one, &*two}) {
      // The 32 bytes added are magic 4, nonce 12 and tag 16; GCM leaves the length of the data
      // itself unchanged.
      ASSERT_EQ(c->size(), gz->size() + 32);
      EXPECT_EQ(c->substr(0, 4), "CMV1");
      // Opened with the bare cipher and not with openSealed, which pins the layout itself: nonce
      // at byte 4, ciphertext and tag from byte 16, the vault id as additional data. A mistake
      // shared by seal and openSealed would show here.
      auto opened =
          plat::crypto::aes256gcmOpen(parts->key, c->substr(4, 12), parts->vaultId, c->substr(16));
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(*opened, *gz);
      auto plain = cmtest::gunzip(*opened);
      ASSERT_TRUE(plain);
      EXPECT_EQ(*plain, data);
    }
    // Only the vault it was made for opens it.
    auto other = cm::openSealed("CMV1", "ffffffffffffffffffffffffffffffff", parts->key, *one);
    EXPECT_FALSE(other.ok());
    auto same = cm::openSealed("CMV1", parts->vaultId, parts->key, *one);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, *gz);
  }
}

// The two steps of a seal: compressed behind room for magic and nonce, then sealed where
// it lies, it opens to the stream of the data.
TEST(Seal, CompressedThenSealedInPlace) {
  auto parts = cm::parseCode(code());
  ASSERT_TRUE(parts);
  for (std::string data :
       {std::string(), std::string("CindermothDB = {\n}\n") + std::string(200000, 'q')}) {
    auto box = cm::compressForSeal(data);
    ASSERT_TRUE(box) << box.error();
    // A string that had to grow for the tag would move its bytes to another buffer, so an
    // unchanged pointer shows that compressForSeal reserved enough room.
    const char* buffer = box->data();
    ASSERT_TRUE(cm::sealInPlace(parts->vaultId, parts->key, *box));
    EXPECT_EQ(box->data(), buffer);  // the tag went into the room left behind
    EXPECT_EQ(box->substr(0, 4), "CMV1");
    auto opened = cm::openSealed("CMV1", parts->vaultId, parts->key, *box);
    ASSERT_TRUE(opened) << opened.error();
    // Compared inside EXPECT_TRUE so that a failure does not print the binary data.
    EXPECT_TRUE(*opened == *plat::gzip::compress(data));
    auto plain = cmtest::gunzip(*opened);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(*plain == data);
  }
}

// sealWith takes a stream that is already compressed, and the caller chooses the magic and the
// additional data. Here both differ from the vault's, so neither kind of container can be opened
// as the other.
TEST(Seal, FightSummaryVariant) {
  auto parts = cm::parseCode(code());
  ASSERT_TRUE(parts);
  auto gz = plat::gzip::compress("{\"fights\":[]}");
  ASSERT_TRUE(gz);
  const std::string aad = parts->vaultId + ":combat";
  auto c = cm::sealWith("CMC1", aad, parts->key, *gz);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->size(), gz->size() + 32);
  EXPECT_EQ(c->substr(0, 4), "CMC1");
  auto opened = cm::openSealed("CMC1", aad, parts->key, *c);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, *gz);
  // Each of these changes one thing: the additional data, the magic, then the length. 31 bytes is
  // one less than magic, nonce and tag need together, and must give an error instead of a read
  // past the end.
  EXPECT_FALSE(cm::openSealed("CMC1", parts->vaultId, parts->key, *c).ok());
  EXPECT_FALSE(cm::openSealed("CMV1", aad, parts->key, *c).ok());
  EXPECT_FALSE(cm::openSealed("CMC1", aad, parts->key, c->substr(0, 31)).ok());
}

// AES-256 needs a key of exactly 32 bytes. One byte less has to come back as an error with a text,
// not as a container.
TEST(Seal, KeyOfTheWrongLengthIsAnError) {
  auto r = cm::seal("000102030405060708090a0b0c0d0e0f", std::string(31, 'k'), "data");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error(), "");
}

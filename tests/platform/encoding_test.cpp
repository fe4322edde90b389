#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace enc = plat::encoding;

TEST(Hex, BothWays) {
  EXPECT_EQ(enc::hex(""), "");
  EXPECT_EQ(enc::hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  std::string out;
  EXPECT_TRUE(enc::unhex("000FA5ff", out));
  EXPECT_EQ(out, std::string("\x00\x0f\xa5\xff", 4));
  EXPECT_FALSE(enc::unhex("abc", out));
  EXPECT_FALSE(enc::unhex("zz", out));
}

TEST(Base64url, Encodes) {
  // RFC 4648 test vectors, without the fill and in the URL-safe alphabet.
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(enc::base64url(c.in), c.out);
    std::string back;
    EXPECT_TRUE(enc::fromBase64url(c.out, back)) << c.out;
    EXPECT_EQ(back, c.in);
  }
}

TEST(Base64url, Decodes) {
  struct Case {
    const char* in;
    bool ok;
    std::string out;
  } cases[] = {
      {"Zm9v\nYmFy", true, "foobar"}, {"\r\nZm\r9vY\nmFy\n", true, "foobar"},
      {"Zm9vYg", true, "foob"},       {"Zm9vYh", true, "foob"},  // unused low bits are not checked
      {"Zm9vY", false, ""},  // a lone last character holds no whole byte
      {"Zm9vYg==", false, ""},        {"Zm9v Ymfy", false, ""},
      {"Zm9v+/", false, ""},  // the standard alphabet's extra characters
      {"Zm9v\tYg", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(enc::fromBase64url(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

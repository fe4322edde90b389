// Outside text made safe to show: one line, nothing a terminal acts on, nothing lost.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Visible, ControlsBecomeEscapesAndTheRestStays) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text, with \\ and \"quotes\"", "plain text, with \\ and \"quotes\""},
      {"", ""},
      // The site's error that would clear the screen, set the window title and start a
      // forged log line.
      {"bad\x1b[2J\x1b]0;owned\x07\nFAKE  sent a sealed copy",
       "bad\\x1b[2J\\x1b]0;owned\\x07\\x0aFAKE  sent a sealed copy"},
      {"a\0b"s, "a\\x00b"},
      {"\0"s, "\\x00"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"\x1f\x7f", "\\x1f\\x7f"},
      // C1 controls written as UTF-8 characters, and the two separators.
      {"\xc2\x80 \xc2\x85 \xc2\x9b", "\\u0080 \\u0085 \\u009b"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u2028para\\u2029"},
      // Characters that reorder or hide the text around them: an override that turns
      // "exe.txt" round, isolates, marks, zero-width spaces and joiners, a no-break space
      // of no width, at the start and inside.
      {"invoice\xe2\x80\xaetxt.exe", "invoice\\u202etxt.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6"
       "a\xe2\x81\xa7"
       "b\xe2\x81\xa8"
       "c\xe2\x81\xa9",
       "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"a\xe2\x80\x8b"
       "b\xe2\x80\x8c"
       "c\xe2\x80\x8d"
       "d\xe2\x80\x8e"
       "e\xe2\x80\x8f",
       "a\\u200bb\\u200cc\\u200dd\\u200ee\\u200f"},
      {"\xef\xbb\xbfstart and in\xef\xbb\xbfside", "\\ufeffstart and in\\ufeffside"},
      // Their neighbours stay: U+200A (hair space), U+2027, U+202F, U+2065 (unassigned),
      // U+206A, U+FEFE and U+FF00.
      {"\xe2\x80\x8a \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xef\xbb\xbe \xef\xbc\x80",
       "\xe2\x80\x8a \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xef\xbb\xbe "
       "\xef\xbc\x80"},
      // Bytes that are not UTF-8 (a lone C1 byte among them) one by one.
      {"\x9b"
       "2J \xff \xc3",
       "\\x9b2J \\xff \\xc3"},
      {"\xe2\x80", "\\xe2\\x80"},
      // Letters of other scripts and characters next to the escaped ones stay.
      {"Ånn-Kel'Thuzad \xc2\xa0 \xe2\x80\xa7 \xe6\x97\xa5",
       "Ånn-Kel'Thuzad \xc2\xa0 \xe2\x80\xa7 \xe6\x97\xa5"},
      {"\xf0\x9f\x90\x89 dragon", "\xf0\x9f\x90\x89 dragon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string once = plat::visible(c.in);
    EXPECT_EQ(once, c.out);
    EXPECT_EQ(plat::visible(once), once);  // nothing more to do the second time
    EXPECT_EQ(once.find('\0'), std::string::npos);
  }
}

// Whatever byte comes, only printable ASCII and whole characters from U+00A0 up are left.
TEST(Visible, NoByteATerminalActsOn) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string shown = plat::visible(all + "\xc2\x9f\xe2\x80\xa8");
  for (char ch : shown) {
    const auto u = static_cast<unsigned char>(ch);
    EXPECT_TRUE(u >= 0x20 && u < 0x7f) << static_cast<int>(u);
  }
  EXPECT_EQ(shown.size(), 95u + 4 * (32 + 1 + 128) + 12u);
}

#ifdef _WIN32
// Windows names may hold a UTF-16 surrogate on its own: it takes UTF-8's three-byte form
// and comes back exactly; every other text converts as before.
TEST(Text, WideNamesWithSurrogatesOnTheirOwnComeBackExactly) {
  const std::wstring cases[] = {L"plain",
                                L"\u00e9t\u00e9 \U0001F600",
                                std::wstring(L"a\xD800"
                                             L"b"),
                                std::wstring(L"\xDC00"),
                                std::wstring(L"x\xDBFF"),
                                std::wstring(L"\xD83D\xDE00\xD83D")};
  for (const std::wstring& w : cases) EXPECT_EQ(plat::widen(plat::narrow(w)), w);
  EXPECT_EQ(plat::narrow(std::wstring(L"a\xD800"
                                      L"b")),
            "a\xED\xA0\x80"
            "b");
  EXPECT_EQ(plat::narrow(L"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(plat::widen("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
}
#endif

}  // namespace

// The one UTF-8 decoder at the edges (host file names, manifests, catalog sources): only the
// shortest form of a code point is a character; every other sequence is one failure, shown as '?'.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp1252.h"

namespace {

// Each case gives the UTF-8 input, whether fromUtf8 must report success, and the Windows-1252
// bytes it must leave in out. A rejected sequence costs exactly one '?', however many bytes it
// spans: the overlong slash between a and b gives "a?b". The last two cases are well-formed code
// points, U+10FFFF and U+D7FF, that fail only because Windows-1252 has no byte for them.
TEST(Cp1252FromUtf8, AcceptsOnlyTheShortestFormOfAValidCodePoint) {
  struct Case {
    const char* what;
    std::string utf8;
    bool ok;
    std::string bytes;  // Windows-1252, '?' for each failure
  } cases[] = {
      {"plain text", "Stamm/1", true, "Stamm/1"},
      {"umlaut", "f\xC3\xBCr", true, "f\xFCr"},
      {"euro sign, three bytes", "\xE2\x82\xAC", true, "\x80"},
      {"NUL as one byte", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"overlong slash", "a\xC0\xAF" "b", false, "a?b"},
      {"overlong NUL", "a\xC0\x80" "b", false, "a?b"},
      {"overlong slash in three bytes", "\xE0\x80\xAF", false, "?"},
      {"overlong in four bytes", "\xF0\x80\x80\xAF", false, "?"},
      {"C1 lead byte", "\xC1\xBF", false, "?"},
      {"first surrogate", "\xED\xA0\x80", false, "?"},
      {"last surrogate", "\xED\xBF\xBF", false, "?"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, "?"},
      {"lead byte F5", "\xF5\x80\x80\x80", false, "?"},
      {"stray continuation byte", "a\x80" "b", false, "a?b"},
      {"cut short at the end", "ab\xE2\x82", false, "ab?"},
      {"cut short by a plain byte", "\xC3" "A", false, "?A"},
      {"valid but not in the set", "\xF0\x9F\x98\x80", false, "?"},
      {"last code point", "\xF4\x8F\xBF\xBF", false, "?"},
      {"just below the surrogates", "\xED\x9F\xBF", false, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    // The output is checked even when fromUtf8 returns false: everything around the bad sequences
    // is still converted.
    EXPECT_EQ(cp1252::fromUtf8(c.utf8, out), c.ok);
    EXPECT_EQ(out, c.bytes);
  }
}

// decodeUtf8 reads one sequence at the given offset and reports its code point and its length in
// bytes. Each case is the smallest or largest value of one length, so n must equal the whole
// input, e.g. two bytes for U+0080.
TEST(Cp1252FromUtf8, DecodesTheEdgesOfEachLength) {
  struct Case {
    std::string utf8;
    char32_t cp;
  } cases[] = {
      {"\x7F", 0x7F},         {"\xC2\x80", 0x80},         {"\xDF\xBF", 0x7FF},          {"\xE0\xA0\x80", 0x800},
      {"\xEF\xBF\xBF", 0xFFFF}, {"\xF0\x90\x80\x80", 0x10000}, {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(unsigned(c.cp));
    char32_t cp = 0;
    std::size_t n = 0;
    EXPECT_TRUE(cp1252::decodeUtf8(c.utf8, 0, cp, n));
    EXPECT_EQ(cp, c.cp);
    EXPECT_EQ(n, c.utf8.size());
  }
}

TEST(Cp1252FromUtf8, RoundTripsEveryByte) {
  for (int b = 0; b < 256; ++b) {
    std::string back;
    // Each of the 256 bytes is turned into UTF-8 and back and must come out unchanged; the byte
    // value is printed on failure.
    EXPECT_TRUE(cp1252::fromUtf8(cp1252::toUtf8(std::string(1, char(b))), back)) << b;
    EXPECT_EQ(back, std::string(1, char(b))) << b;
  }
}

}  // namespace

/*
 * Checks the UTF-8 and UTF-16 conversions on valid text of each encoded length and on malformed
 * input, where the number of U+FFFD written matters as much as their presence.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/base/text.h"

namespace brevanto {
namespace {

struct Utf8Case {
  std::string bytes;
  std::u16string expected;
};

TEST(Text, Utf8ToUtf16ReplacesEachMaximalInvalidSubpart) {
  // E2 80 is a valid start cut short, so it yields one replacement. After ED the next byte may not
  // exceed 9F, so ED A0 80 fails at once and each of its three bytes is replaced separately. The
  // last case passes its length because a plain literal would end at the NUL.
  const Utf8Case kCases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x80\xA6", u"\u2026"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\x80", u"\uFFFD"},
      {"\xC3", u"\uFFFD"},
      {"\xC3x", u"\uFFFDx"},
      {"\xE2\x80", u"\uFFFD"},  // truncated 3-byte sequence: one replacement
      {"\xE2\x80x", u"\uFFFDx"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", u"\uFFFD"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : kCases) {
    // An exact-size heap copy lets the sanitizers see any read past the end.
    auto buffer = std::make_unique<char[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), buffer.get());
    EXPECT_EQ(text::utf8_to_utf16(std::string_view(buffer.get(), c.bytes.size())), c.expected)
        << c.bytes;
  }
}

TEST(Text, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  EXPECT_EQ(text::utf16_to_utf8(u"C:\\Work"), "C:\\Work");
  EXPECT_EQ(text::utf16_to_utf8(u"\u00E9\u2026"), "\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(text::utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone_high[] = {u'a', 0xD83D, u'b'};
  // The literal is split because a b directly after \xBD would be read as another hex digit.
  EXPECT_EQ(text::utf16_to_utf8(std::u16string_view(lone_high, 3)),
            "a\xEF\xBF\xBD"
            "b");
  const char16_t lone_low[] = {0xDE00};
  EXPECT_EQ(text::utf16_to_utf8(std::u16string_view(lone_low, 1)), "\xEF\xBF\xBD");
  // Low before high is not a pair, so each unit is replaced on its own.
  const char16_t reversed[] = {0xDE00, 0xD83D};
  EXPECT_EQ(text::utf16_to_utf8(std::u16string_view(reversed, 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A high surrogate as the last unit has nothing after it to look at.
  const char16_t trailing_high[] = {u'x', 0xD83D};
  EXPECT_EQ(text::utf16_to_utf8(std::u16string_view(trailing_high, 2)), "x\xEF\xBF\xBD");
}

TEST(Text, LossyUtf8KeepsValidTextAndRepairsInvalid) {
  // U+FFFD already in the input is valid text and passes through unchanged.
  EXPECT_EQ(text::utf8_lossy("plain \xEF\xBF\xBD ok"), "plain \xEF\xBF\xBD ok");
  EXPECT_TRUE(text::is_valid_utf8("\xEF\xBF\xBD"));
  EXPECT_FALSE(text::is_valid_utf8("a\xC3"));
  EXPECT_EQ(text::utf8_lossy("a\xC3"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brevanto

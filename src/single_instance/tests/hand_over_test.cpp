/*
 * Pins down the byte format of the hand-over and the names derived from an identifier, without
 * starting a process. Encoding is checked against literal bytes, decoding against a table of
 * payloads for both kinds, and a final round trip joins the two. Many literals contain zero bytes
 * and therefore need the s suffix, without which they would end at the first one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/single_instance/hand_over.h"

namespace brevanto::single_instance {
namespace {

using namespace std::string_literals;

// Separate launches find each other only by computing the same names, so a changed suffix would
// keep differing builds from meeting.
TEST(GuardNames, FormedFromTheIdentifierAlone) {
  EXPECT_EQ(guard_names("com.brevanto.desktop"),
            (GuardNames{"com.brevanto.desktop-sim", "com.brevanto.desktop-sic",
                        "com.brevanto.desktop-siw"}));
}

TEST(HandOverPayload, EncodesWorkingDirectoryThenEachArgumentAfterAZeroByte) {
  const std::vector<std::u16string> args{u"D:\\Apps\\shell.exe", u"--open"};
  const std::string payload = encode_hand_over(u"C:\\Work", args);
  EXPECT_EQ(payload, "C:\\Work\0D:\\Apps\\shell.exe\0--open"s);
  // 7 bytes of folder, 17 of program path and 6 of option, plus two separators: 32. No zero byte
  // follows the last argument.
  EXPECT_EQ(payload.size(), 32u);
}

TEST(HandOverPayload, EncodingReplacesWhatIsNotUnicodeText) {
  // An unpaired surrogate from the system's UTF-16, or invalid bytes from a Linux argv.
  const std::vector<std::u16string> wide{
      u"a\xD800"
      "b",
      u"\xDC00", u""};
  // The empty last argument shows only as the final zero byte. The literals are split before "b"
  // because it would otherwise be read as part of the hex escape.
  EXPECT_EQ(encode_hand_over(u"C:\\\x00E9", wide),
            "C:\\\xC3\xA9\0a\xEF\xBF\xBD"
            "b\0\xEF\xBF\xBD\0"s);
  const std::vector<std::string> narrow{"/usr/bin/shell", "x\xFFy", "a|b"};
  EXPECT_EQ(encode_hand_over("/home/\xC3", narrow),
            "/home/\xEF\xBF\xBD\0/usr/bin/shell\0x\xEF\xBF\xBDy\0a|b"s);
}

struct DecodeCase {
  const char* name;
  std::uint64_t kind;
  std::optional<std::string> bytes;  // empty: null data
  // None means that the kind is refused, which differs from an accepted request with empty fields.
  std::optional<LaunchRequest> expected;
};

TEST(HandOverPayload, DecodesBothKindsAndIgnoresOthers) {
  // With kind 1543 each zero byte starts another argument, so two of them give two arguments even
  // when both are empty. Kind 1542 separates with "|" and ends at the first zero byte. The kind
  // with a bit above the low 32 catches a comparison that narrows the value.
  const DecodeCase kCases[] = {
      {"32-byte example", 1543, "C:\\Work\0D:\\Apps\\shell.exe\0--open"s,
       LaunchRequest{"C:\\Work", {"D:\\Apps\\shell.exe", "--open"}}},
      {"older kind stops at the first zero byte", 1542, "C:\\x|a|b\0junk|c\0"s,
       LaunchRequest{"C:\\x", {"a", "b"}}},
      {"older kind without a zero byte", 1542, "C:\\x|a|"s, LaunchRequest{"C:\\x", {"a", ""}}},
      {"older kind, zero byte first", 1542, "\0C:\\x|a"s, LaunchRequest{"", {}}},
      {"no separator is all working directory", 1543, "C:\\x"s, LaunchRequest{"C:\\x", {}}},
      {"trailing zero byte gives an empty last argument", 1543, "C:\\x\0a\0"s,
       LaunchRequest{"C:\\x", {"a", ""}}},
      {"empty fields count", 1543, "\0\0"s, LaunchRequest{"", {"", ""}}},
      {"bar inside an argument stays", 1543, "C:\\x\0shell.exe\0a|b\0|"s,
       LaunchRequest{"C:\\x", {"shell.exe", "a|b", "|"}}},
      {"zero byte inside the older kind's argument ends it", 1542, "C:\\x|a\0|b"s,
       LaunchRequest{"C:\\x", {"a"}}},
      {"invalid UTF-8 becomes U+FFFD", 1543, "C:\\\xFF\0\xE2\x80\0\xC3\xA9"s,
       LaunchRequest{"C:\\\xEF\xBF\xBD", {"\xEF\xBF\xBD", "\xC3\xA9"}}},
      {"invalid UTF-8 next to the older separator", 1542, "\xE2\x80|\xF0"s,
       LaunchRequest{"\xEF\xBF\xBD", {"\xEF\xBF\xBD"}}},
      {"empty payload", 1543, ""s, LaunchRequest{"", {}}},
      {"null data", 1543, std::nullopt, LaunchRequest{"", {}}},
      {"null data, older kind", 1542, std::nullopt, LaunchRequest{"", {}}},
      {"another kind", 1544, "C:\\x\0a"s, std::nullopt},
      {"kind zero", 0, "C:\\x\0a"s, std::nullopt},
      {"kind differing above 32 bits", (std::uint64_t{1} << 32) | 1543, "C:\\x"s, std::nullopt},
  };
  for (const auto& c : kCases) {
    // Exact-size copies, so that the sanitizers see a read past the end.
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    // An empty payload still gets a non-null buffer of size 0; only the null-data cases pass a
    // null pointer.
    if (c.bytes) {
      size = c.bytes->size();
      buffer = std::make_unique<char[]>(size);
      std::copy(c.bytes->begin(), c.bytes->end(), buffer.get());
    }
    EXPECT_EQ(decode_hand_over(c.kind, buffer.get(), size), c.expected) << c.name;
  }
}

TEST(HandOverPayload, NullDataReadsAsEmptyWhateverTheSize) {
  EXPECT_EQ(decode_hand_over(kHandOverKind, nullptr, 40), (LaunchRequest{"", {}}));
}

TEST(HandOverPayload, RoundTripsArgumentsThatNeedNoReplacement) {
  const std::vector<std::string> args{"/opt/brevanto/brevanto", "", "a|b", "\xE2\x80\xA6", " "};
  const std::string payload = encode_hand_over("/home/u/dir with space", args);
  EXPECT_EQ(decode_hand_over(kHandOverKind, payload.data(), payload.size()),
            (LaunchRequest{"/home/u/dir with space", args}));
}

}  // namespace
}  // namespace brevanto::single_instance

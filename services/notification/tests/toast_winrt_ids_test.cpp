// The ids of the toast events' handlers are TypedEventHandler instances, which no metadata
// lists: Windows derives each from its type signature ("Guid generation for parameterized
// types", learn.microsoft.com/uwp/winrt-cref/winrt-type-system). A wrong id here would leave
// every toast click unheard, and the toast system cannot run where the tests run, so the ids
// are derived again here from the signatures and the ids they are built of.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "services/notification/toast_winrt_ids.h"
#include "src/base/text.h"

namespace brevanto::notification::winrt_ids {
namespace {

// SHA-1 (FIPS 180-4), enough for short messages.
std::array<std::uint8_t, 20> sha1(const std::string& message) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string m = message;
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  m += '\x80';
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (i * 8)) & 0xff);
  const auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      w[t] = 0;
      for (int b = 0; b < 4; ++b)
        w[t] =
            (w[t] << 8) | static_cast<std::uint8_t>(m[block + static_cast<std::size_t>(t * 4 + b)]);
    }
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      std::uint32_t f = 0, k = 0;
      if (t < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
      e = d, d = c, c = rotl(b, 30), b = a, a = temp;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<std::uint8_t, 20> digest{};
  for (std::size_t i = 0; i < 20; ++i)
    digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string text_of(const Iid& iid) {
  char s[40];
  std::snprintf(s, sizeof s, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned>(iid.data1), iid.data2, iid.data3, iid.data4[0], iid.data4[1],
                iid.data4[2], iid.data4[3], iid.data4[4], iid.data4[5], iid.data4[6], iid.data4[7]);
  return s;
}

// The type system's rule: SHA-1 over the namespace id (big-endian bytes) and the signature in
// UTF-8; the first 16 bytes, as a version 5, variant 1 UUID read big-endian.
Iid parameterized_iid(const std::string& signature) {
  static constexpr std::uint8_t kNamespace[16] = {0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                                  0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};
  const auto d = sha1(std::string(reinterpret_cast<const char*>(kNamespace), 16) + signature);
  Iid iid{};
  iid.data1 =
      (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
  iid.data2 = static_cast<std::uint16_t>((d[4] << 8) | d[5]);
  iid.data3 = static_cast<std::uint16_t>((((d[6] << 8) | d[7]) & 0x0fff) | 0x5000);
  iid.data4 = {static_cast<std::uint8_t>((d[8] & 0x3f) | 0x80),
               d[9],
               d[10],
               d[11],
               d[12],
               d[13],
               d[14],
               d[15]};
  return iid;
}

std::string runtime_class(std::u16string_view name, const Iid& default_interface) {
  return "rc(" + text::utf16_to_utf8(name) + ";" + text_of(default_interface) + ")";
}

std::string typed_event_handler(const std::string& sender, const std::string& result) {
  return "pinterface(" + text_of(kTypedEventHandler) + ";" + sender + ";" + result + ")";
}

TEST(ToastWinrtIds, Sha1MatchesTheStandardsExample) {
  // The examples of FIPS 180: one block, and a message that needs a second block.
  constexpr std::array<std::uint8_t, 20> kAbc = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81,
                                                 0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50,
                                                 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  constexpr std::array<std::uint8_t, 20> kTwoBlocks = {0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2,
                                                       0x6e, 0xba, 0xae, 0x4a, 0xa1, 0xf9, 0x51,
                                                       0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1};
  EXPECT_EQ(sha1("abc"), kAbc);
  EXPECT_EQ(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), kTwoBlocks);
}

TEST(ToastWinrtIds, EventHandlerIdsFollowFromTheirSignatures) {
  const std::string toast = runtime_class(kToastNotificationClass, kToastNotification);
  EXPECT_EQ(
      toast,
      "rc(Windows.UI.Notifications.ToastNotification;{997e2675-059e-4e60-8b06-1760917c8b80})");
  struct Case {
    std::string result;
    Iid expected;
  };
  const Case kCases[] = {
      {"cinterface(IInspectable)", kToastActivatedHandler},
      {runtime_class(kToastDismissedEventArgsClass, kToastDismissedEventArgs),
       kToastDismissedHandler},
      {runtime_class(kToastFailedEventArgsClass, kToastFailedEventArgs), kToastFailedHandler},
  };
  for (const auto& c : kCases) {
    const std::string signature = typed_event_handler(toast, c.result);
    EXPECT_EQ(text_of(parameterized_iid(signature)), text_of(c.expected)) << signature;
  }
}

}  // namespace
}  // namespace brevanto::notification::winrt_ids

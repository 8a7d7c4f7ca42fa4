/*
 * Converts between UTF-8 and UTF-16 and repairs malformed input instead of failing. One decoder
 * walks UTF-8 and hands each code point to a callback, which appends it in the target encoding.
 * The validity check repeats the decoder's byte ranges without decoding, and the lossy conversion
 * returns its input unchanged when that check passes. A change to the ranges in one of the two
 * must therefore be made in the other.
 */
#include "src/base/text.h"

#include <cstdint>
#include <cstring>

namespace brevanto::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to U+10FFFF that is not a surrogate, and does not check; its callers
// replace bad input first. U+2026 takes the three-byte branch and becomes E2 80 A6.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // For U+1F600 this leaves F600; its top ten bits, 3D, give D83D and its low ten, 200, give
    // DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// The UTF-8 decoder of the WHATWG Encoding Standard: calls sink(code point) for each decoded
// code point, with U+FFFD for each maximal subpart of an invalid sequence.
template <class Sink>
void decode_utf8(std::string_view input, Sink&& sink) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  const std::size_t size = input.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      sink(static_cast<char32_t>(lead));
      ++i;
      continue;
    }
    int needed = 0;
    char32_t cp = 0;
    // The range allowed for the next byte. Only the byte right after the lead is ever narrowed: E0
    // and F0 exclude overlong forms, ED excludes surrogates, and F4 excludes values above
    // U+10FFFF.
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the replacement branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
      needed = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
      needed = 3;
      cp = lead & 0x07;
    } else {
      sink(kReplacement);
      ++i;
      continue;
    }
    // j stops at the first byte that does not fit, so E2 80 followed by x gives one U+FFFD and
    // then x. It starts past the lead, so the loop always advances.
    std::size_t j = i + 1;
    bool valid = true;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= size || bytes[j] < lower || bytes[j] > upper) {
        valid = false;
        break;
      }
      // Later continuation bytes take the full 80 to BF range again.
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (bytes[j] & 0x3F);
    }
    sink(valid ? cp : kReplacement);
    // An invalid byte is not consumed: it starts the next sequence.
    i = j;
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view input) {
  std::string out;
  // Only a starting size: a single unit can need up to three bytes.
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char16_t unit = input[i];
    // The length test comes before input[i + 1] is read, so a high surrogate at the very end falls
    // to the replacement branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < input.size() && input[i + 1] >= 0xDC00 &&
        input[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (static_cast<char32_t>(input[i + 1]) - 0xDC00);
      append_utf8(out, cp);
      // Skips the low surrogate just consumed with its partner.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view input) {
  std::u16string out;
  out.reserve(input.size());
  decode_utf8(input, [&](char32_t cp) { append_utf16(out, cp); });
  return out;
}

std::string utf8_lossy(std::string_view input) {
  if (is_valid_utf8(input)) return std::string(input);
  std::string out;
  // One bad byte grows to the three bytes of U+FFFD; the slack covers four such replacements, and
  // the string grows beyond that.
  out.reserve(input.size() + 8);
  decode_utf8(input, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

bool is_valid_utf8(std::string_view input) {
  // The same rules as decode_utf8, without decoding: runs of ASCII are skipped eight bytes at a
  // time, since nearly all text this sees (addresses, JSON) is ASCII.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  const std::size_t size = input.size();
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      std::uint64_t word = 0;
      // memcpy permits a load from an unaligned address. Byte order does not matter, because the
      // mask tests the top bit of each byte alike.
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int needed = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
      needed = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
      needed = 3;
    } else {
      return false;
    }
    ++i;
    for (int k = 0; k < needed; ++k, ++i) {
      // Running out of input in the middle of a sequence counts as invalid.
      if (i >= size || bytes[i] < lower || bytes[i] > upper) return false;
      lower = 0x80;
      upper = 0xBF;
    }
  }
  return true;
}

}  // namespace brevanto::text

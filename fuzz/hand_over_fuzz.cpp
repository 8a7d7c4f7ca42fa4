// The single-instance hand-over payload, both kinds. Input: a kind byte, then the payload.
// Properties: the current kind's decoding inverts its encoding; the older kind stops at 0x00;
// the UTF-16 encoder agrees with the UTF-8 one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "src/base/text.h"
#include "src/single_instance/hand_over.h"

namespace si = brevanto::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::uint8_t* payload = data + 1;
  const std::size_t length = size - 1;
  const std::string_view input(reinterpret_cast<const char*>(payload), length);

  // A kind other than the two is ignored.
  if (selector >= 0xf0) {
    FUZZ_CHECK(!si::decode_hand_over(selector, payload, length), "unknown kind was read", "",
               input);
    return 0;
  }
  const bool legacy = (selector & 1) != 0;
  const auto kind = legacy ? si::kLegacyHandOverKind : si::kHandOverKind;
  const auto request = si::decode_hand_over(kind, length ? payload : nullptr, length);
  FUZZ_CHECK(request.has_value(), "a known kind was not read", "", input);

  if (legacy) {
    // Only the bytes up to the first 0x00 count.
    const auto cut = input.substr(0, input.find('\0'));
    const auto same = si::decode_hand_over(kind, cut.data(), cut.size());
    FUZZ_CHECK(same && *same == *request, "bytes after 0x00 changed the older kind", "", input);
    return 0;
  }

  // Encoding what was read gives a payload that reads the same; for valid UTF-8 it is the
  // payload itself.
  const std::string encoded = si::encode_hand_over(request->working_directory, request->arguments);
  const auto again = si::decode_hand_over(kind, encoded.data(), encoded.size());
  FUZZ_CHECK(again && *again == *request, "encode(decode(x)) reads differently", encoded, input);
  if (brevanto::text::is_valid_utf8(input)) {
    FUZZ_CHECK(encoded == input, "a valid payload did not survive decode and encode", encoded,
               input);
  }
  // The UTF-16 form of the same elements encodes to the same bytes.
  std::vector<std::u16string> wide;
  for (const auto& argument : request->arguments)
    wide.push_back(brevanto::text::utf8_to_utf16(argument));
  const std::string from_wide =
      si::encode_hand_over(brevanto::text::utf8_to_utf16(request->working_directory), wide);
  FUZZ_CHECK(from_wide == encoded, "UTF-16 and UTF-8 encoders disagree", from_wide, input);
  return 0;
}

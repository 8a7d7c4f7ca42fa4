#include "services/bridge/invoke_key.h"

#include <array>
#include <cstdint>

#include "src/base/random.h"
#include "src/base/z85.h"

namespace brevanto::bridge {

Result<InvokeKey> InvokeKey::draw() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = random::fill(bytes); !filled) return std::move(filled).error();
  auto text = z85::encode(bytes);
  if (!text) return std::move(text).error();
  return InvokeKey(std::move(text).value());
}

bool InvokeKey::matches(std::string_view candidate) const noexcept {
  // Constant time in the key's content: every byte is compared whatever the earlier ones were.
  if (candidate.size() != text_.size() || text_.empty()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    difference |= static_cast<unsigned char>(text_[i]) ^ static_cast<unsigned char>(candidate[i]);
  }
  return difference == 0;
}

}  // namespace brevanto::bridge

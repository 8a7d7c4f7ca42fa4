// The invoke key: a secret of one run that every page message must carry. It is written into
// the bridge's page script inside a closure and nowhere else: it has no accessor, is never
// logged, printed or stored, and is compared in constant time.
#pragma once

#include <string>
#include <string_view>

#include "services/bridge/path_style.h"
#include "src/base/result.h"

namespace brevanto::bridge {

class InvokeKey {
 public:
  // 16 bytes from the system random source, Z85-encoded (20 characters).
  [[nodiscard]] static Result<InvokeKey> draw();
  // A fixed key, for tests that speak to the bridge as a page would.
  [[nodiscard]] static InvokeKey for_testing(std::string text) {
    return InvokeKey(std::move(text));
  }

  [[nodiscard]] bool matches(std::string_view candidate) const noexcept;

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  friend std::string render_bridge_script(const InvokeKey& key, PathStyle style);
  std::string text_;
};

}  // namespace brevanto::bridge

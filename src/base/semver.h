// Semantic versions, SemVer 2.0.0 (https://semver.org/spec/v2.0.0.html).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/base/result.h"

namespace brevanto {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers without the leading "-", empty when absent
  std::string build;  // build metadata without the leading "+", empty when absent

  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

}  // namespace brevanto

/*
 * Parses a version such as 1.2.3-rc.1+linux into numbers, pre-release and build text, and prints
 * it back. parse_semver cuts the suffixes off from the back, checks each, and then reads the three
 * numbers that remain. The first fault ends the parse with its message.
 */
#include "src/base/semver.h"

#include <limits>

namespace brevanto {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// <numeric identifier>: "0", or a non-zero digit followed by digits.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return make_error(std::string(what) + " version is empty");
  // "0" passes, "01" does not.
  if (s.size() > 1 && s[0] == '0')
    return make_error(std::string(what) + " version has a leading zero");
  std::uint64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return make_error(std::string(what) + " version is not a number");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps: after 1844674407370955161 the digit 5 gives
    // the 64-bit maximum and passes, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return make_error(std::string(what) + " version is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers; in a pre-release, numeric identifiers carry no leading zero.
Result<void> check_identifiers(std::string_view s, bool pre_release) {
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  if (s.empty()) return make_error(std::string(what) + " is empty");
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view ident =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches a doubled dot and one at either end: for "rc." the last round starts at the end of
    // the text and finds nothing.
    if (ident.empty()) return make_error(std::string(what) + " has an empty identifier");
    bool numeric = true;
    for (char c : ident) {
      if (!is_ident_char(c)) return make_error(std::string(what) + " has an invalid character");
      numeric = numeric && is_digit(c);
    }
    // Refuses "01" but not "0" or "01a"; build metadata may hold "001".
    if (pre_release && numeric && ident.size() > 1 && ident[0] == '0')
      return make_error("pre-release identifier has a leading zero");
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {};
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut first because it may contain '-': in 1.0.0+a-b the hyphen starts no
  // pre-release. A second '+' stays in the build text and fails its check.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (auto ok = check_identifiers(v.build, false); !ok) return std::move(ok).error();
    core = core.substr(0, plus);
  }
  // Only the first hyphen separates, so 1.0.0-a-b has the pre-release "a-b".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (auto ok = check_identifiers(v.pre, true); !ok) return std::move(ok).error();
    core = core.substr(0, dash);
  }
  const auto dot1 = core.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  // Requires exactly two dots. "1..3" gets past this and fails below as an empty minor version.
  if (dot2 == std::string_view::npos || core.find('.', dot2 + 1) != std::string_view::npos) {
    return make_error("expected three numbers separated by '.'");
  }
  auto major = parse_number(core.substr(0, dot1), "major");
  if (!major) return std::move(major).error();
  // For 10.20.30 the dots are at 2 and 5, so this takes two characters from 3: "20".
  auto minor = parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return std::move(minor).error();
  auto patch = parse_number(core.substr(dot2 + 1), "patch");
  if (!patch) return std::move(patch).error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Empty parts are left out with their sign, so a parsed version prints as it was read.
std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace brevanto

// URL patterns by the WHATWG URL Pattern Standard (https://urlpattern.spec.whatwg.org/).
//
// Components without regexp groups (fixed text, named groups and "*" wildcards, with or without
// modifiers, the common case) are matched by a small backtracking machine of our own that tries
// each (step, position) pair once: no recursion, and time bounded by pattern size x input length x
// wildcard span, whatever the modifiers. Components with regexp groups are matched with std::regex
// (ECMAScript grammar), which cannot do everything JavaScript's "v" flag does: no named groups,
// lookbehind, Unicode property escapes or set operations; "." matches one byte, not one code
// point. Like any backtracking engine, JavaScript's included, it can take exponential time on a
// regular expression written that way, and because libstdc++'s matcher recurses once per input
// byte, such components refuse inputs longer than kMaxRegexInput bytes (no match), rather than
// risk the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/result.h"
#include "src/base/url/url.h"

namespace brevanto::url {

struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
      base_url;
};

struct UrlPatternComponentResult {
  std::string input;
  // Group name and matched text, in pattern order; an unmatched optional group has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

namespace detail {
class ComponentMatcher;
}

class UrlPattern {
 public:
  static constexpr std::size_t kMaxRegexInput = 4096;

  // A pattern in the constructor string syntax, e.g. "https://example.com/*"; relative patterns
  // need `base_url`.
  static Result<UrlPattern> create(std::string_view pattern,
                                   std::optional<std::string_view> base_url = std::nullopt,
                                   bool ignore_case = false);
  // A pattern given by components; a missing component matches anything.
  static Result<UrlPattern> create(const UrlPatternInit& init, bool ignore_case = false);

  // Whether the URL matches. A string that does not parse as a URL does not match.
  [[nodiscard]] bool test(std::string_view input,
                          std::optional<std::string_view> base_url = std::nullopt) const;
  [[nodiscard]] bool test(const Url& url) const;
  [[nodiscard]] bool test(const UrlPatternInit& input) const;

  // As test, with the matched text of each group.
  [[nodiscard]] std::optional<UrlPatternResult> exec(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  [[nodiscard]] std::optional<UrlPatternResult> exec(const Url& url) const;
  [[nodiscard]] std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

  // The component pattern texts, normalised as the standard exposes them.
  [[nodiscard]] const std::string& protocol() const { return protocol_.pattern; }
  [[nodiscard]] const std::string& username() const { return username_.pattern; }
  [[nodiscard]] const std::string& password() const { return password_.pattern; }
  [[nodiscard]] const std::string& hostname() const { return hostname_.pattern; }
  [[nodiscard]] const std::string& port() const { return port_.pattern; }
  [[nodiscard]] const std::string& pathname() const { return pathname_.pattern; }
  [[nodiscard]] const std::string& search() const { return search_.pattern; }
  [[nodiscard]] const std::string& hash() const { return hash_.pattern; }
  [[nodiscard]] bool has_regexp_groups() const;

  struct Component {
    std::string pattern;
    std::shared_ptr<const detail::ComponentMatcher> matcher;  // immutable, shared by copies
  };

 private:
  struct Inputs;
  [[nodiscard]] std::optional<UrlPatternResult> match(const Inputs& inputs) const;

  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace brevanto::url

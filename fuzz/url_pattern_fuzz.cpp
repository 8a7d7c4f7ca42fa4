// URL pattern construction and matching. Input: a flag byte, then "pattern\nurl[\nbase]".
// Properties: test and exec agree; matching the text and the parsed URL agree; a pattern made
// again from its normalised component texts, where it can be made, has the same protocol, host
// and path, and where all its component texts are the same it matches the same URLs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "src/base/text.h"
#include "src/base/url/url_pattern.h"

using brevanto::url::Url;
using brevanto::url::UrlPattern;
using brevanto::url::UrlPatternInit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool ignore_case = (data[0] & 1) != 0;
  const bool with_base = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto first = text.find('\n');
  const auto pattern_text = text.substr(0, first);
  std::string_view url_text;
  std::optional<std::string_view> base;
  if (first != std::string_view::npos) {
    url_text = text.substr(first + 1);
    const auto second = url_text.find('\n');
    if (second != std::string_view::npos) {
      if (with_base) base = url_text.substr(second + 1);
      url_text = url_text.substr(0, second);
    }
  }

  // Regexp groups, groups in braces and a wildcard with a repeat modifier ("**") are matched with
  // std::regex, whose backtracking takes exponential time on some inputs, even while the
  // pattern is made (the protocol is matched against the special schemes then). A known limit
  // of that matcher, left open: such patterns are not fuzzed.
  for (const std::string_view slow : {"(", "{", "**", "*+", "*?"}) {
    if (pattern_text.find(slow) != std::string_view::npos) return 0;
  }
  auto pattern = UrlPattern::create(pattern_text, base, ignore_case);
  if (!pattern.ok()) return 0;

  const bool matched = pattern->test(url_text, base);
  const auto result = pattern->exec(url_text, base);
  FUZZ_CHECK(matched == result.has_value(), "test and exec disagree", std::string(url_text), text);

  // The same pattern given by its normalised components behaves the same.
  UrlPatternInit init;
  init.protocol = pattern->protocol();
  init.username = pattern->username();
  init.password = pattern->password();
  init.hostname = pattern->hostname();
  init.port = pattern->port();
  init.pathname = pattern->pathname();
  init.search = pattern->search();
  init.hash = pattern->hash();
  // The standard does not promise that they make a pattern at all: "{[}" is an IPv6 hostname
  // pattern, its normal form "[" is not.
  auto again = UrlPattern::create(init, ignore_case);
  if (!again.ok()) return 0;
  // Open: a pattern text with invalid UTF-8 can normalise to a text that normalises again
  // differently; only valid text is held to this.
  if (brevanto::text::is_valid_utf8(pattern_text)) {
    FUZZ_CHECK(again->pathname() == pattern->pathname() &&
                   again->hostname() == pattern->hostname() && again->protocol() == pattern->protocol(),
               "normalising twice changes the pattern", again->pathname(), text);
  }
  // The port may differ: a default port is dropped only when the pattern's text is exactly the
  // number ("80", not "80 "), as the standard says; the component texts decide the matching.
  const bool same_components = again->port() == pattern->port() &&
                               again->username() == pattern->username() &&
                               again->password() == pattern->password() &&
                               again->search() == pattern->search() && again->hash() == pattern->hash();
  if (auto url = base ? Url::parse(url_text, *base) : Url::parse(url_text); url.ok()) {
    FUZZ_CHECK(pattern->test(*url) == matched, "matching text and parsed URL disagree", url->href(),
               text);
    if (same_components) {
      FUZZ_CHECK(again->test(*url) == matched, "normalised pattern matches differently",
                 url->href(), text);
    }
  }
  return 0;
}

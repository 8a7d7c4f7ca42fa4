// URL pattern construction and matching. Input: a flag byte, then "pattern\nurl[\nbase]".
// Properties: test and exec agree; matching the text and the parsed URL agree; a pattern made
// again from its normalised component texts, where it can be made, has the same protocol, host
// and path (a second time, where the first normal form holds an empty group), and where all its
// component texts are the same it matches the same URLs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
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

  // Regexp groups are matched with std::regex, whose backtracking takes exponential time on some
  // patterns the author writes (as any backtracking engine, JavaScript's included); they are not
  // fuzzed. Everything else, wildcards with modifiers included, has bounded matching.
  if (pattern_text.find('(') != std::string_view::npos) return 0;
  auto pattern = UrlPattern::create(pattern_text, base, ignore_case);
  if (!pattern.ok()) return 0;

  const bool matched = pattern->test(url_text, base);
  const auto result = pattern->exec(url_text, base);
  FUZZ_CHECK(matched == result.has_value(), "test and exec disagree", std::string(url_text), text);

  // The same pattern given by its normalised components behaves the same.
  const auto normal_form = [](const UrlPattern& p) {
    UrlPatternInit init;
    init.protocol = p.protocol();
    init.username = p.username();
    init.password = p.password();
    init.hostname = p.hostname();
    init.port = p.port();
    init.pathname = p.pathname();
    init.search = p.search();
    init.hash = p.hash();
    return init;
  };
  const auto same_shape = [](const UrlPattern& a, const UrlPattern& b) {
    return a.pathname() == b.pathname() && a.hostname() == b.hostname() &&
           a.protocol() == b.protocol();
  };
  // The standard does not promise that they make a pattern at all: "{[}" is an IPv6 hostname
  // pattern, its normal form "[" is not.
  auto again = UrlPattern::create(normal_form(*pattern), ignore_case);
  if (!again.ok()) return 0;
  // An empty group reads differently the first time, as the standard says: "{}?" in the text
  // adds no part but ends the fixed text before it, so "/a/{}?." encodes "/a/" and "." apart
  // and keeps the dot segment that "/a/." loses when read again; and a group whose text encodes
  // to nothing ("{#.}?" in an opaque path: "#" starts the fragment) stays in the first normal
  // form as "{}?" and is dropped when that is read again. From the second time on the form is
  // stable.
  const bool empty_group =
      pattern_text.find("{}") != std::string_view::npos ||
      (pattern->pathname() + pattern->hostname() + pattern->protocol()).find("{}") !=
          std::string::npos;
  if (empty_group) {
    auto third = UrlPattern::create(normal_form(*again), ignore_case);
    FUZZ_CHECK(third.ok() && same_shape(*third, *again),
               "normalising a third time changes the pattern", again->pathname(), text);
  } else {
    FUZZ_CHECK(same_shape(*again, *pattern), "normalising twice changes the pattern",
               again->pathname(), text);
  }
  // The port may differ: a default port is dropped only when the pattern's text is exactly the
  // number ("80", not "80 "), as the standard says; the component texts decide the matching.
  const bool same_components =
      same_shape(*again, *pattern) && again->port() == pattern->port() &&
      again->username() == pattern->username() && again->password() == pattern->password() &&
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

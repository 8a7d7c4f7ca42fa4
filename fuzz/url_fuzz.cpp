// URL parsing, with and without a base. Input: a flag byte, then either the input alone or
// "base\ninput". Property: a parsed URL serialises to an href that parses again to the same
// href, with and without the base it was resolved against.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "src/base/url/url.h"

using brevanto::url::Url;

namespace {

void check_round_trip(const Url& url, std::string_view context) {
  const std::string href = url.href();
  auto again = Url::parse(href);
  FUZZ_CHECK(again.ok(), "href does not parse again", href, context);
  FUZZ_CHECK(again->href() == href, "href changes when parsed again", href + " -> " + again->href(),
             context);
  // The getters take the URL apart; putting them together must give the href.
  std::string rebuilt = url.protocol();
  if (url.has_host()) {
    rebuilt += "//";
    if (!url.username().empty() || !url.password().empty()) {
      rebuilt += url.username();
      if (!url.password().empty()) rebuilt += ":" + url.password();
      rebuilt += "@";
    }
    rebuilt += url.host();
  } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
    rebuilt += "/.";
  }
  rebuilt += url.pathname();
  if (url.query()) rebuilt += "?" + std::string(*url.query());
  if (url.fragment()) rebuilt += "#" + std::string(*url.fragment());
  FUZZ_CHECK(rebuilt == href, "getters do not add up to the href", href + " vs " + rebuilt,
             context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    auto url = Url::parse(text);
    if (url.ok()) check_round_trip(*url, text);
    return 0;
  }
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto base_text = text.substr(0, newline);
  const auto input = text.substr(newline + 1);
  auto base = Url::parse(base_text);
  if (!base.ok()) {
    FUZZ_CHECK(!Url::parse(input, base_text).ok(), "a base that does not parse was accepted",
               std::string(base_text), text);
    return 0;
  }
  auto url = Url::parse(input, &*base);
  auto by_text = Url::parse(input, base_text);
  FUZZ_CHECK(url.ok() == by_text.ok(), "base as URL and as text disagree", std::string(input),
             text);
  if (!url.ok()) return 0;
  FUZZ_CHECK(url->href() == by_text->href(), "base as URL and as text disagree", url->href(), text);
  check_round_trip(*url, text);
  return 0;
}

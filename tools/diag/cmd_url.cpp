/*
 * Answers each input line with the parts of the URL parsed from it, or with a failure flag, and
 * registers that handler during static initialization.
 */
#include "src/base/url/url.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

// "<url>" or "<url>\t<base>": the URL API's components, or {"failure": true}.
json::Json url_line(std::string_view line) {
  // Only the first tab splits, so "a\tb\tc" parses "a" against the base "b\tc", and a trailing tab
  // passes an empty base, not none.
  const auto tab = line.find('\t');
  const auto url = tab == std::string_view::npos
                       ? url::Url::parse(line)
                       : url::Url::parse(line.substr(0, tab), line.substr(tab + 1));
  if (!url) return json::Json{{"failure", true}};
  return json::Json{{"href", url->href()},         {"protocol", url->protocol()},
                    {"username", url->username()}, {"password", url->password()},
                    {"host", url->host()},         {"hostname", url->hostname()},
                    {"port", url->port()},         {"pathname", url->pathname()},
                    {"search", url->search()},     {"hash", url->hash()}};
}

BREVANTO_DIAG_COMMAND("url", "URL [TAB base] -> {href, protocol, ..., hash} or {failure}",
                      url_line);

}  // namespace
}  // namespace brevanto::diag

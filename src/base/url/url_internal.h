// Pieces of the URL parser that the URL pattern's canonicalisation reuses. Not for other users.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/url/url.h"

namespace brevanto::url::detail {

// The states that the standard's algorithms pass as "state override".
enum class StateOverride : std::uint8_t {
  none,
  scheme_start,
  hostname,
  port,
  path_start,
  opaque_path,
  query,
  fragment,
};

// The special schemes, and the other schemes as one (Url::scheme_type_ holds one of them).
enum class SchemeType : std::uint8_t { other, http, https, ws, wss, ftp, file };
SchemeType scheme_type(std::string_view scheme);

using CharSet = std::array<bool, 256>;

constexpr CharSet make_c0_control_set() {
  CharSet set{};
  for (int i = 0; i < 256; ++i) set[static_cast<std::size_t>(i)] = i < 0x20 || i > 0x7E;
  return set;
}
constexpr CharSet with(CharSet set, std::string_view extra) {
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Percent-encode sets.
inline constexpr CharSet kC0ControlSet = make_c0_control_set();
inline constexpr CharSet kFragmentSet = with(kC0ControlSet, " \"<>`");
inline constexpr CharSet kQuerySet = with(kC0ControlSet, " \"#<>");
inline constexpr CharSet kSpecialQuerySet = with(kQuerySet, "'");
inline constexpr CharSet kPathSet = with(kQuerySet, "?^`{}");
inline constexpr CharSet kUserinfoSet = with(kPathSet, "/:;=@[\\]|");
inline constexpr CharSet kComponentSet = with(kUserinfoSet, "$%&+,");

// UTF-8 percent-encodes every byte of `input` that is in `set`, appending to `out`.
void percent_encode(std::string& out, std::string_view input, const CharSet& set);

// Runs the basic URL parser on `input` (already valid UTF-8) into `url`, which the state
// override algorithms modify in place. Returns false on failure. Without a state override the
// caller has already trimmed the input and removed its tabs and newlines (Url::parse does).
bool run_parser(Url& url, std::string_view input, const Url* base, StateOverride state_override);

// Accessors the URL pattern needs on a record under construction.
void set_scheme(Url& url, std::string_view scheme);
void set_opaque_empty_path(Url& url);

// The default port of a special scheme, or -1.
int default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace brevanto::url::detail

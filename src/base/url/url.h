// URLs parsed by the WHATWG URL Standard (https://url.spec.whatwg.org/): the basic URL parser,
// the URL serializer and the getters of the URL API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/result.h"

namespace brevanto::url {

namespace detail {
class Parser;
}

class Url {
 public:
  // The basic URL parser. A validation error that the standard treats as failure fails with an
  // Error; other validation errors are ignored, as browsers do. Any byte sequence is accepted as
  // input: invalid UTF-8 is read with U+FFFD in place of each invalid sequence.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  // As above with the base given as text; fails when the base itself does not parse.
  static Result<Url> parse(std::string_view input, std::string_view base);

  // WHATWG URL API getters.
  [[nodiscard]] std::string href() const;
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] std::string protocol() const;
  [[nodiscard]] std::string username() const { return username_; }
  [[nodiscard]] std::string password() const { return password_; }
  [[nodiscard]] std::string host() const;
  [[nodiscard]] std::string hostname() const { return host_; }
  [[nodiscard]] std::string port() const;
  [[nodiscard]] std::string pathname() const { return path_; }
  [[nodiscard]] std::string search() const;
  [[nodiscard]] std::string hash() const;

  // Views. The scheme without ":" (lower case). Whether the URL has a host; hostname() is its
  // text (ASCII form, IPv6 in brackets), which may be empty (file URLs).
  [[nodiscard]] std::string_view scheme() const { return scheme_; }
  [[nodiscard]] bool has_host() const { return has_host_; }
  // The serialized path: from the end of the host (and port) up to the query or fragment.
  [[nodiscard]] std::string_view path() const { return path_; }
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_; }
  // The port number, absent when the URL has none or it is the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port_number() const;
  // Query and fragment without their "?" / "#"; absent (rather than empty) when the URL has none.
  [[nodiscard]] std::optional<std::string_view> query() const;
  [[nodiscard]] std::optional<std::string_view> fragment() const;
  // True for the special schemes: ftp, file, http, https, ws, wss.
  [[nodiscard]] bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class detail::Parser;

  std::string scheme_;
  // What the parser needs to know of scheme_: which special scheme it is, if any (the values of
  // detail::SchemeType).
  std::uint8_t scheme_type_ = 0;
  std::string username_;
  std::string password_;
  std::string host_;  // serialized host
  bool has_host_ = false;
  std::int32_t port_ = -1;  // -1: none
  // The path list serialized: each segment preceded by "/"; or the opaque path itself.
  std::string path_;
  bool opaque_path_ = false;
  std::string query_;
  bool has_query_ = false;
  std::string fragment_;
  bool has_fragment_ = false;
};

// Percent-decoding as the standard defines it: "%" followed by two hex digits becomes that byte;
// any other "%" stays as it is. The result is bytes, not necessarily UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace brevanto::url

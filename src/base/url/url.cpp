// The basic URL parser of the WHATWG URL Standard, https://url.spec.whatwg.org/#url-parsing.
// Step names follow the standard. The parser works on UTF-8 bytes: every code point outside
// ASCII is percent-encoded by every encode set, so encoding byte by byte gives the standard's
// result, and the only place that needs code points (domain to ASCII) gets the whole host.
#include "src/base/url/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/base/text.h"
#include "src/base/url/idna.h"
#include "src/base/url/url_internal.h"

namespace brevanto::url {
namespace detail {
namespace {

constexpr int kEof = -1;

constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

// The bytes that end a run in the authority, host, path and opaque path states, as masks:
// kStops for other URLs, kSpecialStops (where a backslash is a slash) for special ones.
constexpr std::uint8_t kAuthorityStop = 1;
constexpr std::uint8_t kHostStop = 2;
constexpr std::uint8_t kPathStop = 4;
constexpr std::uint8_t kOverridePathStop = 8;  // the path state with a state override
constexpr std::uint8_t kOpaquePathStop = 16;
constexpr std::array<std::uint8_t, 256> make_stops(bool special) {
  std::array<std::uint8_t, 256> table{};
  const auto mark = [&table](std::string_view bytes, std::uint8_t stop) {
    for (char c : bytes) table[static_cast<unsigned char>(c)] |= stop;
  };
  mark("@/?#", kAuthorityStop);
  mark(":/?#[]", kHostStop);
  mark("/?#", kPathStop);
  mark("/", kOverridePathStop);
  mark(" ?#", kOpaquePathStop);
  if (special) mark("\\", kAuthorityStop | kHostStop | kPathStop | kOverridePathStop);
  return table;
}
constexpr std::array<std::uint8_t, 256> kStops = make_stops(false);
constexpr std::array<std::uint8_t, 256> kSpecialStops = make_stops(true);

// The bytes a scheme may have after its first letter.
constexpr std::array<bool, 256> kSchemeByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] =
        is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
  }
  return table;
}();

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// Whether a path segment may be one of the forms of "." and "..": the parser then looks closer.
bool maybe_dot_segment(std::string_view s) {
  return s.size() <= 6 && (s.front() == '.' || s.front() == '%');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

[[gnu::cold]] std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---- Hosts ----------------------------------------------------------------------------------

// The IPv4 number parser. Values beyond 2^32 are clamped: they fail the IPv4 parser either way.
struct Ipv4Number {
  bool ok = false;
  std::uint64_t value = 0;
};
Ipv4Number parse_ipv4_number(std::string_view input) {
  if (input.empty()) return {};
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  if (input.empty()) return {true, 0};
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return {};
      digit = hex_value(c);
    } else if (radix == 10) {
      if (!is_ascii_digit(c)) return {};
      digit = c - '0';
    } else {
      if (c < '0' || c > '7') return {};
      digit = c - '0';
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return {true, value};
}

[[gnu::cold]] bool ends_in_a_number(std::string_view input) {
  // Split on "." and drop one empty last part.
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
    return true;
  return parse_ipv4_number(last).ok;
}

[[gnu::cold]] std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number.ok) return std::nullopt;
    numbers[count++] = number.value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

[[gnu::cold]] std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

[[gnu::cold]] std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(
            address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

[[gnu::cold]] std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buffer[8];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, address[static_cast<std::size_t>(i)], 16).ptr;
    out.append(buffer, end);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

[[gnu::cold]] std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  percent_encode(out, input, kC0ControlSet);
  return out;
}

// Unicode 15.1 changed the IDNA mapping table for a few code points that older ICUs (the
// distribution's ICU 72, the system ICU of older Windows builds) still treat the old way. Applying
// the new mappings first gives every platform the current result; a newer ICU maps the replaced
// text to itself.
struct NewerMapping {
  std::string_view from;  // UTF-8
  std::string_view to;
};
constexpr NewerMapping kNewerMappings[] = {
    {"\xE1\xA0\x8E", ""},  // U+180E MONGOLIAN VOWEL SEPARATOR: ignored
    {"\xE2\x81\xAA", ""},  // U+206A..U+206F deprecated format controls: ignored
    {"\xE2\x81\xAB", ""},
    {"\xE2\x81\xAC", ""},
    {"\xE2\x81\xAD", ""},
    {"\xE2\x81\xAE", ""},
    {"\xE2\x81\xAF", ""},
    {"\xE1\xBA\x9E", "\xC3\x9F"},          // U+1E9E capital sharp s -> U+00DF
    {"\xD3\x80", "\xD3\x8F"},              // U+04C0 palochka -> U+04CF
    {"\xE2\x86\x83", "\xE2\x86\x84"},      // U+2183 reversed one hundred -> U+2184
    {"\xF0\xAF\xA1\xA8", "\xE3\x9B\xBC"},  // U+2F868 -> U+36FC
};

// Whether a mapping's text starts at `domain[i]`: only a few lead bytes can start one.
const NewerMapping* newer_mapping_at(std::string_view domain, std::size_t i) {
  const auto lead = static_cast<unsigned char>(domain[i]);
  if (lead != 0xD3 && lead != 0xE1 && lead != 0xE2 && lead != 0xF0) return nullptr;
  for (const auto& mapping : kNewerMappings) {
    if (domain.substr(i, mapping.from.size()) == mapping.from) return &mapping;
  }
  return nullptr;
}

bool has_newer_mapping(std::string_view domain) {
  for (std::size_t i = 0; i < domain.size(); ++i) {
    if (newer_mapping_at(domain, i) != nullptr) return true;
  }
  return false;
}

std::string apply_newer_idna_mappings(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size();) {
    if (const NewerMapping* mapping = newer_mapping_at(domain, i)) {
      out += mapping->to;
      i += mapping->from.size();
    } else {
      out.push_back(domain[i++]);
    }
  }
  return out;
}

constexpr std::size_t kMaxUts46Input = std::size_t{1} << 16;

// Domain to ASCII with beStrict false.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // An all-ASCII domain is only lower-cased, labels starting with "xn--" included: browsers
  // and the conformance data do not decode and check ASCII Punycode labels.
  const bool plain_ascii = std::all_of(domain.begin(), domain.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string result;
  if (plain_ascii) {
    result.assign(domain);
    for (char& c : result) c = to_lower(c);
  } else {
    // ICU's UTS #46 processing takes time quadratic in the number of labels; no real domain
    // comes near this bound (DNS allows 253 bytes), and refusing beyond it keeps a hostile
    // megabyte host from stalling the caller.
    if (domain.size() > kMaxUts46Input) return std::nullopt;
    auto converted = has_newer_mapping(domain) ? idna::to_ascii(apply_newer_idna_mappings(domain))
                                               : idna::to_ascii(domain);
    if (!converted) return std::nullopt;
    result = std::move(converted).value();
  }
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

// Each ASCII byte that may stay in a domain as it is, lower-cased; 0 for the others: the bytes
// that a domain may not have, and "%" and the bytes from 0x80, which need decoding or mapping.
constexpr std::array<char, 256> kPlainDomainByte = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x80; ++c) {
    if (!is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      table[static_cast<std::size_t>(c)] = to_lower(static_cast<char>(c));
    }
  }
  return table;
}();

// Domain to ASCII of a domain whose every byte is in kPlainDomainByte: it is only lower-cased.
// Writes it to `out` and returns true; returns false (with `out` undefined) for any other
// domain, which needs the full algorithm.
bool lower_plain_domain(std::string_view input, std::string& out) {
  out.resize(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char lower = kPlainDomainByte[static_cast<unsigned char>(input[i])];
    if (lower == 0) return false;
    out[i] = lower;
  }
  return true;
}

// Whether the last label (ignoring one trailing dot) starts with a digit: only then can the
// domain end in a number.
bool may_end_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const auto dot = domain.rfind('.');
  const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
  return start < domain.size() && is_ascii_digit(domain[start]);
}

// The host parser; writes the serialized host to `out` and returns true, or returns false
// (with `out` undefined) when the host does not parse.
bool parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return false;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return false;
    out = serialize_ipv6(*address);
    return true;
  }
  if (is_opaque) {
    auto host = parse_opaque_host(input);
    if (!host) return false;
    out = std::move(*host);
    return true;
  }
  if (input.empty()) return false;
  if (!lower_plain_domain(input, out)) {
    std::optional<std::string> ascii_domain;
    if (input.find('%') == std::string_view::npos) {
      // The input is valid UTF-8 already (the parser's input is); nothing to decode.
      ascii_domain = domain_to_ascii(input);
    } else {
      ascii_domain = domain_to_ascii(text::utf8_lossy(percent_decode(input)));
    }
    if (!ascii_domain) return false;
    out = std::move(*ascii_domain);
  }
  if (may_end_in_a_number(out) && ends_in_a_number(out)) {
    const auto ipv4 = parse_ipv4(out);
    if (!ipv4) return false;
    out = serialize_ipv4(*ipv4);
  }
  return true;
}

// ---- The state machine ----------------------------------------------------------------------

enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

void append_escaped(std::string& out, unsigned char byte) {
  const char escaped[3] = {'%', kHexUpper[byte >> 4], kHexUpper[byte & 0xF]};
  out.append(escaped, 3);
}

#if defined(__SSE2__)
// A percent-encode set as sixteen bytes are tested against it at once. Every set holds the C0
// controls and the bytes from 0x7F, so it is a range test plus the set's printable members.
// The range is the bytes from 0x20 (0x21 when the set holds the space) to 0x7E: adding a bias
// moves it to the lowest signed bytes, so one signed comparison finds every byte outside it.
// Two members that differ in one bit are found together: (byte | bit) == (member | bit), and a
// pair's place may hold one member (bit 0). Each set takes the first of a few shapes (places
// for pairs, places for single members) that it fits, so that there are few loops to build.
struct Shape {
  std::size_t pairs;
  std::size_t singles;
};
constexpr Shape kShapes[] = {{2, 0}, {2, 1}, {2, 5}};
constexpr std::size_t kMaxPairs = 2;
constexpr std::size_t kMaxSingles = 5;
struct BlockSet {
  char low = 0x20;
  // Unused places find 0x00, which every set holds.
  std::array<char, kMaxPairs> pair_bit{};
  std::array<char, kMaxPairs> pair_value{};
  std::array<char, kMaxSingles> singles{};
  std::size_t shape = 0;  // in kShapes
};
constexpr BlockSet block_set(const CharSet& set) {
  BlockSet result;
  result.low = set[' '] ? 0x21 : 0x20;
  std::array<char, 0x80> pair_bit{};
  std::array<char, 0x80> pair_value{};
  std::array<char, 0x80> singles{};
  std::size_t pairs = 0;
  std::size_t single_count = 0;
  std::array<bool, 0x80> taken{};
  for (int c = 0x21; c < 0x7F; ++c) {
    if (!set[static_cast<std::size_t>(c)] || taken[static_cast<std::size_t>(c)]) continue;
    taken[static_cast<std::size_t>(c)] = true;
    int partner = 0;
    for (int bit = 1; bit < 0x80 && partner == 0; bit <<= 1) {
      const int other = c ^ bit;
      if (other > c && other < 0x7F && set[static_cast<std::size_t>(other)] &&
          !taken[static_cast<std::size_t>(other)]) {
        partner = other;
      }
    }
    if (partner != 0) {
      taken[static_cast<std::size_t>(partner)] = true;
      pair_bit[pairs] = static_cast<char>(c ^ partner);
      pair_value[pairs] = static_cast<char>(c | partner);
      ++pairs;
    } else {
      singles[single_count++] = static_cast<char>(c);
    }
  }
  result.shape = std::size(kShapes);
  for (std::size_t k = 0; k < std::size(kShapes); ++k) {
    if (pairs <= kShapes[k].pairs &&
        pairs + single_count <= kShapes[k].pairs + kShapes[k].singles) {
      result.shape = k;
      break;
    }
  }
  if (result.shape == std::size(kShapes)) return result;  // fits none: the table takes it
  const Shape shape = kShapes[result.shape];
  for (std::size_t k = 0; k < pairs; ++k) {
    result.pair_bit[k] = pair_bit[k];
    result.pair_value[k] = pair_value[k];
  }
  for (std::size_t k = 0; k < single_count; ++k) {
    if (k < shape.singles) {
      result.singles[k] = singles[k];
    } else {
      result.pair_value[pairs++] = singles[k];
    }
  }
  return result;
}
struct VectorSet {
  const CharSet* set;
  BlockSet block;
};
// The sets the parser encodes long runs with; others take the table alone.
constexpr VectorSet kVectorSets[] = {
    {&kC0ControlSet, block_set(kC0ControlSet)}, {&kFragmentSet, block_set(kFragmentSet)},
    {&kQuerySet, block_set(kQuerySet)},         {&kSpecialQuerySet, block_set(kSpecialQuerySet)},
    {&kPathSet, block_set(kPathSet)},
};
static_assert(std::all_of(std::begin(kVectorSets), std::end(kVectorSets),
                          [](const VectorSet& entry) {
                            return entry.block.shape < std::size(kShapes);
                          }),
              "a set the parser encodes long runs with fits none of the block shapes");

template <std::size_t kPairs, std::size_t kSingles>
struct BlockTest {
  explicit BlockTest(const BlockSet& set)
      : bias(_mm_set1_epi8(static_cast<char>(0x80 - set.low))),
        limit(_mm_set1_epi8(static_cast<char>(0x7E - set.low - 0x80))) {
    for (std::size_t k = 0; k < kPairs; ++k) {
      pair_bit[k] = _mm_set1_epi8(set.pair_bit[k]);
      pair_value[k] = _mm_set1_epi8(set.pair_value[k]);
    }
    for (std::size_t k = 0; k < kSingles; ++k) single[k] = _mm_set1_epi8(set.singles[k]);
    static_assert(kPairs <= kMaxPairs && kSingles <= kMaxSingles);
  }
  // 0xFF in each place of a byte in the set.
  __m128i hits(const unsigned char* at) const {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hit = _mm_cmpgt_epi8(_mm_add_epi8(block, bias), limit);
    for (std::size_t k = 0; k < kPairs; ++k) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(block, pair_bit[k]), pair_value[k]));
    }
    for (std::size_t k = 0; k < kSingles; ++k) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, single[k]));
    }
    return hit;
  }
  __m128i bias;
  __m128i limit;
  __m128i pair_bit[kPairs > 0 ? kPairs : 1];
  __m128i pair_value[kPairs > 0 ? kPairs : 1];
  __m128i single[kSingles > 0 ? kSingles : 1];
};

// Appends the kept bytes from `start` up to each byte that `mask` marks (from `base`), then
// its escape, and moves `start` past it.
void encode_marked(std::string& out, std::string_view input, std::size_t base, unsigned mask,
                   std::size_t& start) {
  while (mask != 0) {
    const std::size_t found = base + static_cast<std::size_t>(__builtin_ctz(mask));
    mask &= mask - 1;
    if (found > start) out.append(input.data() + start, found - start);
    append_escaped(out, static_cast<unsigned char>(input[found]));
    start = found + 1;
  }
}

// Encodes an input of at least sixteen bytes, looked at two blocks at a time: appends to `out`
// everything up to each byte in the set and its escape, and moves `start` past it. Returns the
// size; the bytes from `start` to the end are kept but not appended.
template <std::size_t kPairs, std::size_t kSingles>
std::size_t encode_blocks(std::string& out, std::string_view input, const BlockSet& set,
                          std::size_t& start) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t size = input.size();
  const BlockTest<kPairs, kSingles> test(set);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m128i first = test.hits(bytes + i);
    const __m128i second = test.hits(bytes + i + 16);
    if (_mm_movemask_epi8(_mm_or_si128(first, second)) == 0) continue;
    encode_marked(out, input, i, static_cast<unsigned>(_mm_movemask_epi8(first)), start);
    encode_marked(out, input, i + 16, static_cast<unsigned>(_mm_movemask_epi8(second)), start);
  }
  if (i + 16 <= size) {
    encode_marked(out, input, i, static_cast<unsigned>(_mm_movemask_epi8(test.hits(bytes + i))),
                  start);
    i += 16;
  }
  if (i < size) {
    // The last block overlaps bytes already looked at; they are shifted out.
    const std::size_t last = size - 16;
    encode_marked(out, input, i,
                  static_cast<unsigned>(_mm_movemask_epi8(test.hits(bytes + last))) >> (i - last),
                  start);
  }
  return size;
}

std::size_t encode_blocks(std::string& out, std::string_view input, const BlockSet& set,
                          std::size_t& start) {
  static_assert(std::size(kShapes) == 3);
  switch (set.shape) {
    case 0:
      return encode_blocks<kShapes[0].pairs, kShapes[0].singles>(out, input, set, start);
    case 1:
      return encode_blocks<kShapes[1].pairs, kShapes[1].singles>(out, input, set, start);
    default:
      return encode_blocks<kShapes[2].pairs, kShapes[2].singles>(out, input, set, start);
  }
}

const BlockSet* vector_block_set(const CharSet& set) {
  for (const auto& entry : kVectorSets) {
    if (entry.set == &set) return &entry.block;
  }
  return nullptr;
}
#endif

}  // namespace

void percent_encode(std::string& out, std::string_view input, const CharSet& set) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t size = input.size();
  if (size < 16) {
    // A short input that needs no escape is appended at once.
    bool hit = false;
    for (std::size_t k = 0; k < size; ++k) hit |= set[bytes[k]];
    if (!hit) {
      out.append(input);
      return;
    }
  }
  std::size_t start = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (const BlockSet* block = size >= 16 ? vector_block_set(set) : nullptr) {
    i = encode_blocks(out, input, *block, start);
  }
#endif
  for (; i < size; ++i) {
    // Most bytes are kept: test eight at once and skip them together.
    while (i + 8 <= size) {
      unsigned hit = 0;
      for (std::size_t k = 0; k < 8; ++k) hit |= static_cast<unsigned>(set[bytes[i + k]]);
      if (hit != 0) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char byte = bytes[i];
    if (!set[byte]) continue;
    if (i > start) out.append(input.data() + start, i - start);
    append_escaped(out, byte);
    start = i + 1;
  }
  out.append(input.data() + start, size - start);
}

SchemeType scheme_type(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? SchemeType::ws : SchemeType::other;
    case 3:
      if (scheme == "wss") return SchemeType::wss;
      return scheme == "ftp" ? SchemeType::ftp : SchemeType::other;
    case 4:
      if (scheme == "http") return SchemeType::http;
      return scheme == "file" ? SchemeType::file : SchemeType::other;
    case 5:
      return scheme == "https" ? SchemeType::https : SchemeType::other;
    default:
      return SchemeType::other;
  }
}

namespace {

int default_port(SchemeType type) {
  switch (type) {
    case SchemeType::http:
    case SchemeType::ws:
      return 80;
    case SchemeType::https:
    case SchemeType::wss:
      return 443;
    case SchemeType::ftp:
      return 21;
    default:
      return -1;
  }
}

}  // namespace

int default_port(std::string_view scheme) { return default_port(scheme_type(scheme)); }

bool is_special_scheme(std::string_view scheme) { return scheme_type(scheme) != SchemeType::other; }

void set_scheme(Url& url, std::string_view scheme);
void set_opaque_empty_path(Url& url);

class Parser {
 public:
  Parser(Url& url, std::string_view input, const Url* base, StateOverride state_override)
      : url_(url),
        input_(input),
        base_(base),
        override_(state_override),
        type_(static_cast<SchemeType>(url.scheme_type_)) {}

  bool run();

  static void set_scheme(Url& url, std::string_view scheme) {
    url.scheme_.assign(scheme);
    url.scheme_type_ = static_cast<std::uint8_t>(scheme_type(scheme));
  }
  static void set_opaque_empty_path(Url& url) {
    url.path_.clear();
    url.opaque_path_ = true;
  }

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? input_.substr(next) : std::string_view{};
  }
  std::string_view rest_from_pointer() const {
    const auto p = static_cast<std::size_t>(pointer_);
    return p <= input_.size() ? input_.substr(p) : std::string_view{};
  }
  bool special() const { return type_ != SchemeType::other; }
  bool is_file() const { return type_ == SchemeType::file; }
  static bool is_file(const Url& url) {
    return static_cast<SchemeType>(url.scheme_type_) == SchemeType::file;
  }
  void set_url_scheme(std::string_view scheme, SchemeType type) {
    url_.scheme_.assign(scheme);
    url_.scheme_type_ = static_cast<std::uint8_t>(type);
    type_ = type;
  }
  void set_url_scheme(const Url& from) {
    set_url_scheme(from.scheme_, static_cast<SchemeType>(from.scheme_type_));
  }
  // The offset of the first byte from `i` that ends a run of `stop`, or the input's size.
  std::size_t find_stop(std::size_t i, std::uint8_t stop) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data());
    const auto& stops = special() ? kSpecialStops : kStops;
    while (i < input_.size() && (stops[bytes[i]] & stop) == 0) ++i;
    return i;
  }
  bool includes_credentials() const { return !url_.username_.empty() || !url_.password_.empty(); }

  void append_segment(std::string_view segment) {
    url_.path_.push_back('/');
    url_.path_.append(segment);
  }
  std::string_view first_segment(const Url& url) const {
    if (url.path_.empty()) return {};
    const auto end = url.path_.find('/', 1);
    return std::string_view(url.path_).substr(
        1, end == std::string::npos ? std::string::npos : end - 1);
  }
  void shorten_path() {
    if (is_file() && !url_.path_.empty() && url_.path_.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(std::string_view(url_.path_).substr(1))) {
      return;
    }
    const auto slash = url_.path_.rfind('/');
    if (slash != std::string::npos) url_.path_.erase(slash);
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.has_host_ = base_->has_host_;
    url_.port_ = base_->port_;
  }
  bool set_host(std::string_view input) {
    if (!parse_host(input, !special(), url_.host_)) return false;
    url_.has_host_ = true;
    return true;
  }

  Url& url_;
  std::string_view input_;
  const Url* base_;
  StateOverride override_;
  SchemeType type_;  // url_.scheme_type_, kept in step with it
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

bool Parser::run() {
  State state = State::scheme_start;
  switch (override_) {
    case StateOverride::none:
    case StateOverride::scheme_start:
      state = State::scheme_start;
      break;
    case StateOverride::hostname:
      state = State::host;
      break;
    case StateOverride::port:
      state = State::port;
      break;
    case StateOverride::path_start:
      state = State::path_start;
      break;
    case StateOverride::opaque_path:
      state = State::opaque_path;
      break;
    case StateOverride::query:
      state = State::query;
      break;
    case StateOverride::fragment:
      state = State::fragment;
      break;
  }
  const bool has_override = override_ != StateOverride::none;

  for (;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          // The letters, digits, "+", "-" and "." that follow are taken at once; the scheme
          // state then looks at the byte after them.
          const auto start = static_cast<std::size_t>(pointer_);
          std::size_t end = start + 1;
          while (end < input_.size() && kSchemeByte[static_cast<unsigned char>(input_[end])]) ++end;
          buffer_.resize(end - start);
          // Setting 0x20 lower-cases a letter and keeps the digits, "+", "-" and ".".
          char* scheme = buffer_.data();
          for (std::size_t i = start; i < end; ++i) *scheme++ = static_cast<char>(input_[i] | 0x20);
          pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
          state = State::scheme;
        } else if (!has_override) {
          state = State::no_scheme;
          --pointer_;
        } else {
          return false;
        }
        break;

      case State::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          const SchemeType buffer_type = scheme_type(buffer_);
          if (has_override) {
            const bool buffer_special = buffer_type != SchemeType::other;
            if (special() != buffer_special) return true;
            if ((includes_credentials() || url_.port_ != -1) && buffer_type == SchemeType::file)
              return true;
            if (is_file() && url_.has_host_ && url_.host_.empty()) return true;
          }
          set_url_scheme(buffer_, buffer_type);
          if (has_override) {
            if (url_.port_ == default_port(type_)) url_.port_ = -1;
            return true;
          }
          buffer_.clear();
          if (is_file()) {
            state = State::file;
          } else if (special() && base_ != nullptr &&
                     static_cast<SchemeType>(base_->scheme_type_) == type_) {
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (at(pointer_ + 1) == '/') {
            state = State::path_or_authority;
            ++pointer_;
          } else {
            url_.path_.clear();
            url_.opaque_path_ = true;
            state = State::opaque_path;
          }
        } else if (!has_override) {
          buffer_.clear();
          state = State::no_scheme;
          pointer_ = -1;
        } else {
          return false;
        }
        break;

      case State::no_scheme:
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return false;
        if (base_->opaque_path_ && c == '#') {
          set_url_scheme(*base_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          url_.fragment_.clear();
          url_.has_fragment_ = true;
          state = State::fragment;
        } else if (!is_file(*base_)) {
          state = State::relative;
          --pointer_;
        } else {
          state = State::file;
          --pointer_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::relative;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::relative:
        set_url_scheme(*base_);
        if (c == '/' || (special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          if (c == '?') {
            url_.query_.clear();
            url_.has_query_ = true;
            state = State::query;
          } else if (c == '#') {
            url_.fragment_.clear();
            url_.has_fragment_ = true;
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.clear();
            url_.has_query_ = false;
            shorten_path();
            state = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority_from_base();
          state = State::path;
          --pointer_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::special_authority_ignore_slashes;
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer_;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (std::size_t i = 0; i < buffer_.size(); ++i) {
            const char code_point = buffer_[i];
            if (code_point == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(password_token_seen_ ? url_.password_ : url_.username_,
                           std::string_view(&buffer_[i], 1), kUserinfoSet);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::host;
        } else {
          // A run of bytes up to the next one this state treats specially, appended at once.
          const auto start = static_cast<std::size_t>(pointer_);
          const std::size_t end = find_stop(start + 1, kAuthorityStop);
          if (buffer_.empty() && at(static_cast<std::ptrdiff_t>(end)) != '@') {
            // No userinfo: the host state reads the same bytes from the start.
            state = State::host;
            --pointer_;
            break;
          }
          buffer_.append(input_.substr(start, end - start));
          pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::host:
        if (has_override && is_file()) {
          --pointer_;
          state = State::file_host;
        } else if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (override_ == StateOverride::hostname) return false;
          if (!set_host(buffer_)) return false;
          buffer_.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return false;
          if (has_override && buffer_.empty() && (includes_credentials() || url_.port_ != -1))
            return false;
          if (!set_host(buffer_)) return false;
          buffer_.clear();
          state = State::path_start;
          if (has_override) return true;
        } else if (c == '[' || c == ']') {
          inside_brackets_ = c == '[';
          buffer_.push_back(static_cast<char>(c));
        } else {
          // A run of bytes up to the next one this state treats specially, appended at once.
          const auto start = static_cast<std::size_t>(pointer_);
          const std::size_t end = find_stop(start + 1, kHostStop);
          const int next = at(static_cast<std::ptrdiff_t>(end));
          if (buffer_.empty() && next != '[' && next != ']') {
            // The whole host is this run: parsed from the input, as the branches above would.
            const std::string_view host = input_.substr(start, end - start);
            if (next == ':') {
              if (override_ == StateOverride::hostname) return false;
              if (!set_host(host)) return false;
              state = State::port;
              pointer_ = static_cast<std::ptrdiff_t>(end);
            } else {
              if (!set_host(host)) return false;
              state = State::path_start;
              pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
              if (has_override) return true;
            }
            break;
          }
          buffer_.append(input_.substr(start, end - start));
          pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') ||
                   has_override) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return false;
            }
            url_.port_ = static_cast<int>(port) == default_port(type_)
                             ? -1
                             : static_cast<std::int32_t>(port);
            buffer_.clear();
            if (has_override) return true;
          }
          if (has_override) return false;
          state = State::path_start;
          --pointer_;
        } else {
          return false;
        }
        break;

      case State::file:
        set_url_scheme("file", SchemeType::file);
        url_.host_.clear();
        url_.has_host_ = true;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && is_file(*base_)) {
          url_.host_ = base_->host_;
          url_.has_host_ = base_->has_host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          if (c == '?') {
            url_.query_.clear();
            url_.has_query_ = true;
            state = State::query;
          } else if (c == '#') {
            url_.fragment_.clear();
            url_.has_fragment_ = true;
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.clear();
            url_.has_query_ = false;
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            --pointer_;
          }
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && is_file(*base_)) {
            url_.host_ = base_->host_;
            url_.has_host_ = base_->has_host_;
            const auto base_first = first_segment(*base_);
            if (!starts_with_windows_drive_letter(rest_from_pointer()) &&
                is_normalized_windows_drive_letter(base_first)) {
              append_segment(base_first);
            }
          }
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (!has_override && is_windows_drive_letter(buffer_)) {
            // The drive letter quirk: the buffer is kept and becomes the first path segment.
            state = State::path;
          } else if (buffer_.empty()) {
            url_.host_.clear();
            url_.has_host_ = true;
            if (has_override) return true;
            state = State::path_start;
          } else {
            if (!parse_host(buffer_, !special(), url_.host_)) return false;
            if (url_.host_ == "localhost") url_.host_.clear();
            url_.has_host_ = true;
            if (has_override) return true;
            buffer_.clear();
            state = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!has_override && c == '?') {
          url_.query_.clear();
          url_.has_query_ = true;
          state = State::query;
        } else if (!has_override && c == '#') {
          url_.fragment_.clear();
          url_.has_fragment_ = true;
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer_;
        } else if (has_override && !url_.has_host_) {
          append_segment("");
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special() && c == '\\') ||
            (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) append_segment("");
          } else if (is_single_dot(buffer_) && !slash) {
            append_segment("");
          } else if (!is_single_dot(buffer_)) {
            if (is_file() && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            append_segment(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_.clear();
            url_.has_query_ = true;
            state = State::query;
          }
          if (c == '#') {
            url_.fragment_.clear();
            url_.has_fragment_ = true;
            state = State::fragment;
          }
        } else {
          // A run of bytes up to the next segment end, encoded at once.
          const auto start = static_cast<std::size_t>(pointer_);
          const std::size_t end =
              find_stop(start + 1, has_override ? kOverridePathStop : kPathStop);
          const std::string_view segment = input_.substr(start, end - start);
          if (buffer_.empty() && !maybe_dot_segment(segment) &&
              !(is_file() && url_.path_.empty() && is_windows_drive_letter(segment))) {
            // A whole segment that is no dot segment and no drive letter goes to the path at
            // once; its end is then taken as the branch above takes it.
            url_.path_.push_back('/');
            percent_encode(url_.path_, segment, kPathSet);
            const int next = at(static_cast<std::ptrdiff_t>(end));
            if (next == '?' && !has_override) {
              url_.query_.clear();
              url_.has_query_ = true;
              state = State::query;
            } else if (next == '#' && !has_override) {
              url_.fragment_.clear();
              url_.has_fragment_ = true;
              state = State::fragment;
            }
            pointer_ = static_cast<std::ptrdiff_t>(end);
            break;
          }
          percent_encode(buffer_, segment, kPathSet);
          pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url_.query_.clear();
          url_.has_query_ = true;
          state = State::query;
        } else if (c == '#') {
          url_.fragment_.clear();
          url_.has_fragment_ = true;
          state = State::fragment;
        } else if (c == ' ') {
          const int next = at(pointer_ + 1);
          url_.path_ += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          // A run up to the next space, query or fragment, encoded at once.
          const auto start = static_cast<std::size_t>(pointer_);
          const std::size_t end = find_stop(start, kOpaquePathStop);
          percent_encode(url_.path_, input_.substr(start, end - start), kC0ControlSet);
          pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::query:
        if ((!has_override && c == '#') || c == kEof) {
          url_.has_query_ = true;
          if (c == '#') {
            url_.fragment_.clear();
            url_.has_fragment_ = true;
            state = State::fragment;
          }
        } else {
          // The query runs to the fragment (or the end); encoded at once.
          const auto start = static_cast<std::size_t>(pointer_);
          std::size_t end = has_override ? input_.size() : input_.find('#', start);
          if (end == std::string_view::npos) end = input_.size();
          percent_encode(url_.query_, input_.substr(start, end - start),
                         special() ? kSpecialQuerySet : kQuerySet);
          pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          // The fragment runs to the end.
          const auto start = static_cast<std::size_t>(pointer_);
          percent_encode(url_.fragment_, input_.substr(start), kFragmentSet);
          url_.has_fragment_ = true;
          pointer_ = static_cast<std::ptrdiff_t>(input_.size()) - 1;
        }
        break;
    }
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return true;
}

bool run_parser(Url& url, std::string_view input, const Url* base, StateOverride state_override) {
  if (state_override != StateOverride::none &&
      input.find_first_of("\t\n\r") != std::string_view::npos) {
    // The parser removes every tab and newline, with or without a state override.
    std::string cleaned;
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    return Parser(url, cleaned, base, state_override).run();
  }
  return Parser(url, input, base, state_override).run();
}

void set_scheme(Url& url, std::string_view scheme) { Parser::set_scheme(url, scheme); }
void set_opaque_empty_path(Url& url) { Parser::set_opaque_empty_path(url); }

}  // namespace detail

namespace {

std::string_view trim_c0_and_space(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  return input;
}

// The offset of the first byte from `i` that is not printable ASCII (below 0x20 or from 0x80),
// or the size.
std::size_t skip_printable_ascii(const unsigned char* bytes, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  if (size >= 16) {
    // As signed bytes, those from 0x80 are negative: one comparison finds them and the controls.
    const auto unusual = [bytes](std::size_t at) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      return _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
    };
    for (; i + 32 <= size; i += 32) {
      const __m128i first = unusual(i);
      const __m128i second = unusual(i + 16);
      if (_mm_movemask_epi8(_mm_or_si128(first, second)) == 0) continue;
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(first)) |
                        static_cast<unsigned>(_mm_movemask_epi8(second)) << 16;
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    for (; i + 16 <= size; i += 16) {
      if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(unusual(i))); mask != 0) {
        return i + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
    if (i == size) return size;
    // The last block overlaps bytes already looked at; they are shifted out.
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(unusual(size - 16))) >> (i - (size - 16));
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : size;
  }
#endif
  while (i < size && bytes[i] >= 0x20 && bytes[i] < 0x80) ++i;
  return i;
}

// The length of the well-formed UTF-8 sequence that starts with a byte from 0x80 at `bytes`
// (`size` bytes left), or 0 when it is not one.
std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t size) {
  const unsigned char lead = bytes[0];
  const auto continuation = [&](std::size_t k, unsigned char low, unsigned char high) {
    return k < size && bytes[k] >= low && bytes[k] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// Whether the parser can take the input as it is: it has no tab or newline to remove and is
// well-formed UTF-8. Most addresses are printable ASCII throughout, looked at a block at a time.
bool parses_as_is(std::string_view input) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t size = input.size();
  std::size_t i = 0;
  while ((i = skip_printable_ascii(bytes, i, size)) < size) {
    const unsigned char byte = bytes[i];
    if (byte < 0x80) {
      if (byte == '\t' || byte == '\n' || byte == '\r') return false;
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(bytes + i, size - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Removes every tab and newline and replaces invalid UTF-8 (the input is trimmed already).
[[gnu::cold]] std::string clean_input(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  if (!text::is_valid_utf8(out)) out = text::utf8_lossy(out);
  return out;
}

}  // namespace

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline; the parser works
  // on the caller's bytes unless that removal or invalid UTF-8 makes a copy necessary.
  input = trim_c0_and_space(input);
  // The record is parsed where the result keeps it, and the result is returned as it is: a Url
  // is seven strings, costly to move.
  Result<Url> result(std::in_place);
  Url& url = result.value();
  bool parsed = false;
  if (parses_as_is(input)) {
    parsed = detail::run_parser(url, input, base, detail::StateOverride::none);
  } else {
    const std::string cleaned = clean_input(input);
    parsed = detail::run_parser(url, cleaned, base, detail::StateOverride::none);
  }
  if (!parsed) result = make_error("invalid URL");
  return result;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  if (!base_url) return make_error("invalid base URL");
  return parse(input, &base_url.value());
}

namespace {

// One appending function that every piece of href() goes through keeps href() small.
[[gnu::noinline]] void append_piece(std::string& out, std::string_view piece) { out.append(piece); }

}  // namespace

std::string Url::href() const {
  // Measured first, so that the text is put together in one allocation.
  char port[8];
  std::size_t port_size = 0;
  if (has_host_ && port_ != -1) {
    port_size = static_cast<std::size_t>(std::to_chars(port, port + sizeof port, port_).ptr - port);
  }
  const bool credentials = has_host_ && (!username_.empty() || !password_.empty());
  const bool slash_dot =
      !has_host_ && !opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/';
  std::string out;
  out.reserve(scheme_.size() + 1 + (has_host_ ? 2 + host_.size() + 1 + port_size : 0) +
              (credentials ? username_.size() + 1 + password_.size() + 1 : 0) + 2 + path_.size() +
              1 + query_.size() + 1 + fragment_.size());
  append_piece(out, scheme_);
  if (has_host_) {
    append_piece(out, "://");
    if (credentials) {
      append_piece(out, username_);
      if (!password_.empty()) {
        append_piece(out, ":");
        append_piece(out, password_);
      }
      append_piece(out, "@");
    }
    append_piece(out, host_);
    if (port_size != 0) {
      append_piece(out, ":");
      append_piece(out, std::string_view(port, port_size));
    }
  } else {
    append_piece(out, slash_dot ? ":/." : ":");
  }
  append_piece(out, path_);
  if (has_query_) {
    append_piece(out, "?");
    append_piece(out, query_);
  }
  if (has_fragment_) {
    append_piece(out, "#");
    append_piece(out, fragment_);
  }
  return out;
}

namespace {

// The getters other than href() put their text together here, in one allocation: one small
// function instead of the string concatenations each would inline.
[[gnu::noinline]] std::string join(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view piece : pieces) out.append(piece);
  return out;
}

}  // namespace

std::string Url::origin() const {
  using detail::SchemeType;
  const auto type = static_cast<SchemeType>(scheme_type_);
  if (type == SchemeType::other && scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner && (inner->scheme_type_ == static_cast<std::uint8_t>(SchemeType::http) ||
                  inner->scheme_type_ == static_cast<std::uint8_t>(SchemeType::https))) {
      return inner->origin();
    }
    return "null";
  }
  if (type == SchemeType::other || type == SchemeType::file) return "null";
  const std::string port = this->port();
  return join({scheme_, "://", host_, port.empty() ? "" : ":", port});
}

std::string Url::protocol() const { return join({scheme_, ":"}); }

std::string Url::host() const {
  if (!has_host_) return {};
  const std::string port = this->port();
  return join({host_, port.empty() ? "" : ":", port});
}

std::string Url::port() const { return port_ == -1 ? std::string{} : std::to_string(port_); }

std::string Url::search() const {
  return !has_query_ || query_.empty() ? std::string{} : join({"?", query_});
}

std::string Url::hash() const {
  return !has_fragment_ || fragment_.empty() ? std::string{} : join({"#", fragment_});
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ == -1) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return std::string_view(query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(fragment_);
}

bool Url::is_special() const {
  return static_cast<detail::SchemeType>(scheme_type_) != detail::SchemeType::other;
}

std::string percent_decode(std::string_view input) { return detail::percent_decode(input); }

}  // namespace brevanto::url

/*
 * Checks the URL parser and its percent-encoder against rows of web-platform-tests JSON, tables
 * written here, and generated inputs whose expected result follows from a rule or a simpler
 * computation. Inputs usually travel through a buffer of exactly their size into Url::parse, and
 * the getters of the resulting record are then compared with the expected text. Tests and cases
 * that need ICU for a non-ASCII host ask idna::available() first and are skipped without it. Where
 * large or random input has no expected text, a failed parse is accepted, and a successful one
 * must serialise to something that parses back to itself. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "src/base/text.h"
#include "src/base/url/idna.h"
#include "src/base/url/tests/wpt_data.h"
#include "src/base/url/url.h"
#include "src/base/url/url_internal.h"

namespace brevanto::url {
namespace {

using testing::ExactBuffer;
using testing::load_wpt;

// Reads a string member of a data row; a missing or mistyped member fails the run.
std::optional<std::string> row_string(const json::Json& row, const char* key, std::size_t index) {
  // Reports with ADD_FAILURE and returns nullopt because the ASSERT macros only work in functions
  // returning void. The caller must test the result with its own ASSERT_TRUE to stop the run.
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) {
    ADD_FAILURE() << "malformed row " << index << ": `" << key << "` is not a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The base goes in as text, so a base that does not parse makes the whole result a failure. Both
// buffers are freed on return, which is fine because the Url keeps its components in strings of
// its own.
Result<Url> parse_exact(const std::string& input, const std::optional<std::string>& base) {
  const ExactBuffer in(input);
  if (!base) return Url::parse(in.view());
  const ExactBuffer base_in(*base);
  return Url::parse(in.view(), base_in.view());
}

TEST(UrlConformance, UrlTestData) {
  // Rows with non-ASCII hosts go through idna::to_ascii, so without ICU they would fail for a
  // reason that has nothing to do with the parser.
  if (!idna::available()) GTEST_SKIP() << "no system ICU here (Wine ships no icu.dll)";
  const json::Json rows = load_wpt("urltestdata.json");
  // load_wpt has already recorded a failure when it returns null; this stops the test before the
  // rows are walked.
  ASSERT_TRUE(rows.is_array());
  std::size_t cases = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Json& row = rows[i];
    if (row.is_string()) continue;  // a comment
    ASSERT_TRUE(row.is_object()) << "malformed row " << i;
    const auto input = row_string(row, "input", i);
    ASSERT_TRUE(input);
    // The key must be present: null means that the row has no base, while an absent key or another
    // type is a malformed row.
    const auto base_it = row.find("base");
    ASSERT_TRUE(base_it != row.end() && (base_it->is_null() || base_it->is_string()))
        << "malformed row " << i << ": `base`";
    const std::optional<std::string> base =
        base_it->is_null() ? std::nullopt : std::optional<std::string>(base_it->get<std::string>());
    // Counted only after comment rows are skipped, so that the check after the loop catches a data
    // file with no real cases, which would otherwise pass.
    ++cases;
    SCOPED_TRACE("row " + std::to_string(i) + ": " + *input + " against " +
                 base.value_or("(none)"));

    const auto url = parse_exact(*input, base);
    const auto failure = row.find("failure");
    // The presence of the key marks a row that must not parse, and its value may only be true. The
    // streamed href() is evaluated only when the expectation fails, that is when there is a Url to
    // read.
    if (failure != row.end()) {
      ASSERT_TRUE(failure->is_boolean() && failure->get<bool>()) << "malformed row " << i;
      EXPECT_FALSE(url.ok()) << url->href();
      continue;
    }
    // Reports and goes on to the next row instead of asserting, so that one run shows all the rows
    // that fail to parse.
    if (!url.ok()) {
      ADD_FAILURE() << "failed: " << url.error().message;
      continue;
    }
    // Pairs a key of the data row with the getter that must return its value; a new getter is
    // covered by adding one entry to the table.
    struct Getter {
      const char* key;
      std::string (Url::*get)() const;
    };
    static constexpr Getter kGetters[] = {
        {"href", &Url::href},         {"protocol", &Url::protocol}, {"username", &Url::username},
        {"password", &Url::password}, {"host", &Url::host},         {"hostname", &Url::hostname},
        {"port", &Url::port},         {"pathname", &Url::pathname}, {"search", &Url::search},
        {"hash", &Url::hash},
    };
    for (const auto& getter : kGetters) {
      const auto expected = row_string(row, getter.key, i);
      ASSERT_TRUE(expected);
      // The inner parentheses are required, since a call binds more tightly than the
      // member-pointer operator.
      EXPECT_EQ(((*url).*getter.get)(), *expected) << getter.key;
    }
    // The origin is optional in a row; rows without it are not checked for one.
    if (row.contains("origin")) {
      const auto origin = row_string(row, "origin", i);
      ASSERT_TRUE(origin);
      EXPECT_EQ(url->origin(), *origin);
    }
  }
  EXPECT_GT(cases, 0u) << "no cases read";
}

// The host cases, run as the standard's tests run them: as the host of an https URL.
TEST(UrlConformance, ToAsciiData) {
  if (!idna::available()) GTEST_SKIP() << "no system ICU here (Wine ships no icu.dll)";
  const json::Json rows = load_wpt("toascii.json");
  ASSERT_TRUE(rows.is_array());
  std::size_t cases = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Json& row = rows[i];
    if (row.is_string()) continue;
    ASSERT_TRUE(row.is_object()) << "malformed row " << i;
    const auto input = row_string(row, "input", i);
    ASSERT_TRUE(input);
    const auto output = row.find("output");
    ASSERT_TRUE(output != row.end() && (output->is_null() || output->is_string()))
        << "malformed row " << i << ": `output`";
    ++cases;
    SCOPED_TRACE("row " + std::to_string(i) + ": " + *input);
    // The path behind the host is there to be checked below: a byte in the input that ended the
    // host early would push the rest of it into the path, the query or the fragment.
    const auto url = parse_exact("https://" + *input + "/x", std::nullopt);
    // A null output means that the host must be refused.
    if (output->is_null()) {
      EXPECT_FALSE(url.ok()) << url->href();
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << "failed: " << url.error().message;
      continue;
    }
    const std::string expected = output->get<std::string>();
    // host() adds a colon and the port only when one is stored, so with no port it must equal
    // hostname().
    EXPECT_EQ(url->host(), expected);
    EXPECT_EQ(url->hostname(), expected);
    EXPECT_EQ(url->pathname(), "/x");
    EXPECT_EQ(url->href(), "https://" + expected + "/x");
  }
  EXPECT_GT(cases, 0u) << "no cases read";
}

TEST(Url, ViewsOfTheParsedUrl) {
  struct Case {
    const char* input;
    const char* scheme;
    bool has_host;
    const char* hostname;
    const char* path;
  };
  const Case kCases[] = {
      {"HTTPS://Mail.Brevanto.COM:443/mail/INBOX?q=1#top", "https", true, "mail.brevanto.com",
       "/mail/INBOX"},
      {"https://\xEF\xBD\x8D\xEF\xBD\x81\xEF\xBD\x89\xEF\xBD\x8C.example/", "https", true,
       "mail.example", "/"},  // fullwidth letters map to ASCII
      {"http://b\u00FCcher.example/a", "http", true, "xn--bcher-kva.example", "/a"},
      {"http://[::1]:8080/x", "http", true, "[::1]", "/x"},
      {"file:///C:/dir/", "file", true, "", "/C:/dir/"},
      {"mailto:ana@example.com", "mailto", false, "", "ana@example.com"},
      {"about:blank", "about", false, "", "blank"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    const std::string_view input(c.input);
    // The cast matters where char is signed: a byte from 0x80 would be negative there and the
    // comparison would never hold.
    const bool international = std::any_of(
        input.begin(), input.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
    // Only the non-ASCII cases are skipped, since an all-ASCII domain is lower-cased without
    // calling ICU.
    if (international && !idna::available()) continue;  // no system ICU here
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->has_host(), c.has_host);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->path(), c.path);
  }
}

TEST(Url, BaseGivenAsTextMustParse) {
  // The space ends the scheme attempt after "not", and with no base of its own the text cannot be
  // relative, so the base fails and the input is never parsed.
  EXPECT_FALSE(Url::parse("/x", "not a url").ok());
  // The path goes from /a/c/d to /a/c when the last segment is dropped for a relative input, then
  // to /a for "..", and "b" makes it /a/b.
  const auto url = Url::parse("../b?q", "https://example.com/a/c/d");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://example.com/a/b?q");
}

// The usual absolute address takes the parser's shortcuts (the scheme, the host and each path
// segment as one run, an ASCII host lower-cased in place); anything a little different takes the
// byte-by-byte steps. Both must give the same record: these are the usual forms and their
// neighbours on every side of that line.
TEST(Url, UsualAddressesAndTheirNeighbours) {
  struct Case {
    const char* input;
    std::optional<std::string> href;  // nullopt: failure
  };
  // Some expected values come from several steps. "0x7f.1" has a last label that is a number, so
  // it is read as IPv4: 127 goes in the top byte and 1 fills the remaining three, giving
  // 127.0.0.1. "a.1" takes the same way and fails, because "a" is no number. Port "0080" is the
  // number 80, which https keeps because its default is 443, while ws drops it.
  const Case kCases[] = {
      {"HTTPS://Mail.Brevanto.COM/Mail/Inbox?Q=1#Top",
       "https://mail.brevanto.com/Mail/Inbox?Q=1#Top"},
      // No path, empty and default ports, the largest port and one beyond.
      {"https://example.com", "https://example.com/"},
      {"https://example.com?q", "https://example.com/?q"},
      {"https://example.com#f", "https://example.com/#f"},
      {"https://example.com:443/", "https://example.com/"},
      {"https://example.com:/", "https://example.com/"},
      {"https://example.com:0080/", "https://example.com:80/"},
      {"ws://example.com:80/", "ws://example.com/"},
      {"ftp://example.com:21/x", "ftp://example.com/x"},
      {"wss://example.com:443", "wss://example.com/"},
      {"https://example.com:65535/", "https://example.com:65535/"},
      {"https://example.com:65536/", std::nullopt},
      {"https://example.com:8x/", std::nullopt},
      // Userinfo, dot segments, backslashes, extra or missing slashes.
      {"https://user@example.com/", "https://user@example.com/"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2E%2e/c", "https://example.com/c"},
      {"https://example.com/%2e./x", "https://example.com/x"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://example.com/a/.", "https://example.com/a/"},
      {"https://example.com/.hidden/x", "https://example.com/.hidden/x"},
      {"https://example.com\\a\\b", "https://example.com/a/b"},
      {"https://example.com/a\\b", "https://example.com/a/b"},
      {"https:///example.com/", "https://example.com/"},
      {"https:example.com", "https://example.com/"},
      // Hosts: numbers, brackets, percent-escapes, forbidden and non-ASCII bytes, a final dot.
      {"https://1.2.3.4/", "https://1.2.3.4/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://a.1/", std::nullopt},
      {"https://[::1]:8080/", "https://[::1]:8080/"},
      {"https://exa%41mple.com/", "https://exaample.com/"},
      {"https://ex ample.com/", std::nullopt},
      {"https://example.com./", "https://example.com./"},
      {"https://b\u00FCcher.example/", "https://xn--bcher-kva.example/"},
      // Encoding in each component; the special query set holds "'".
      {"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f"},
      {"https://example.com/\u00E9?\u00E9#\u00E9", "https://example.com/%C3%A9?%C3%A9#%C3%A9"},
      {"https://example.com/?'", "https://example.com/?%27"},
      {"sc://example.com/?'", "sc://example.com/?'"},
      // Other schemes.
      {"file://host/x", "file://host/x"},
      {"sc://Host/x", "sc://Host/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    // 0xC3 is the first UTF-8 byte of both non-ASCII letters used in the table. A new case whose
    // host has a letter with another lead byte needs this condition widened.
    if (std::string_view(c.input).find("\xC3") != std::string_view::npos && !idna::available())
      continue;  // no system ICU here
    const auto url = parse_exact(c.input, std::nullopt);
    if (!c.href) {
      EXPECT_FALSE(url.ok()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->href(), *c.href);
  }
}

// Hosts and paths of every length around the sixteen-byte blocks that the input checks and the
// encoders look at, with and without a port.
TEST(Url, HostAndPathOfEveryLength) {
  // The host length also shifts the path within the whole input: without a port its first letter
  // moves from byte 10 to byte 49, so it meets every position in a sixteen-byte block.
  for (std::size_t host_length = 1; host_length <= 40; ++host_length) {
    std::string host(host_length, 'h');
    // From three letters on the dot falls inside the host, as in "h.h"; in a shorter one it would
    // come first or last and leave an empty label.
    if (host_length > 2) host[host_length / 2] = '.';
    for (std::size_t path_length = 0; path_length <= 40; ++path_length) {
      const std::string path(path_length, 'p');
      // 8080 is not the default port of https, so it must survive into href().
      for (const char* port : {"", ":8080"}) {
        const std::string input = "HTTPS://" + host + port + "/" + path + "?q#f";
        SCOPED_TRACE(input);
        const auto url = parse_exact(input, std::nullopt);
        ASSERT_TRUE(url.ok());
        EXPECT_EQ(url->href(), "https://" + host + port + "/" + path + "?q#f");
        EXPECT_EQ(url->hostname(), host);
        EXPECT_EQ(url->pathname(), "/" + path);
      }
    }
  }
}

// ---- Bad input: a result or a failure, never a crash, a hang or an over-read ----------------

// A parsed URL's serialisation is valid UTF-8 and parses again to itself.
void expect_stable(const Result<Url>& url) {
  // Failing to parse is an acceptable outcome here; a test that needs success must check that
  // itself.
  if (!url) return;
  const std::string href = url->href();
  EXPECT_TRUE(text::is_valid_utf8(href)) << href;
  const ExactBuffer again(href);
  const auto reparsed = Url::parse(again.view());
  // In a helper this assertion leaves only the helper: the failure is recorded and the calling
  // loop continues with its next input.
  ASSERT_TRUE(reparsed.ok()) << href;
  EXPECT_EQ(reparsed->href(), href);
}

TEST(UrlBadInput, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string input;
    std::optional<std::string> href;  // nullopt: failure
  };
  // U+FFFD is the bytes EF BF BD, and one is expected for each byte that cannot belong to a
  // sequence: after ED a second byte may be at most 9F, so ED A0 80 gives three. The same byte
  // fails an https host but is only escaped in an "sc" host, which is opaque. The literal split
  // after \xFF is needed, as the "a" that follows would otherwise be read as another digit of the
  // escape.
  const Case kCases[] = {
      {"https://example.com/\xFF", "https://example.com/%EF%BF%BD"},
      {"https://example.com/?\xC3", "https://example.com/?%EF%BF%BD"},
      {"https://example.com/#\xED\xA0\x80", "https://example.com/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://ex\xFF"
       "ample.com/",
       std::nullopt},  // U+FFFD is not allowed in a domain
      {"https://ex%FFample.com/", std::nullopt},
      {"sc://h\xFF/", "sc://h%EF%BF%BD/"},
      {"\xFF:x", std::nullopt},
      {"sc:\xC0\xAF", "sc:%EF%BF%BD%EF%BF%BD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_exact(c.input, std::nullopt);
    if (!c.href) {
      EXPECT_FALSE(url.ok());
      continue;
    }
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->href(), *c.href);
  }
}

TEST(UrlBadInput, EmbeddedNulBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length; a string built from a plain char pointer would
  // end at the first NUL. NUL is forbidden in a host, whereas the path, query and fragment below
  // escape it as %00.
  const ExactBuffer in_host("https://exa\0mple.com/"s);
  EXPECT_FALSE(Url::parse(in_host.view()).ok());
  const ExactBuffer in_path("https://example.com/a\0b?c\0d#e\0f"s);
  const auto url = Url::parse(in_path.view());
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://example.com/a%00b?c%00d#e%00f");
  // NULs at either end are trimmed like spaces, so this becomes an empty input, which cannot parse
  // without a base.
  const ExactBuffer only_nuls("\0\0\0"s);
  EXPECT_FALSE(Url::parse(only_nuls.view()).ok());
}

// The encoder skips runs of kept bytes a block at a time; every byte of a set, at every place
// of every run length around the block sizes, must come out as a byte-by-byte encoder gives it.
TEST(UrlPercentEncode, BlockSkippingAgreesWithBytewiseEncoding) {
  using namespace detail;
  // With SSE2, inputs of sixteen bytes or more use the block code for the sets listed in
  // kVectorSets; the userinfo and component sets are not there and cover the table loop at the
  // same lengths.
  const CharSet* sets[] = {&kC0ControlSet, &kFragmentSet, &kQuerySet,    &kSpecialQuerySet,
                           &kPathSet,      &kUserinfoSet, &kComponentSet};
  // Includes the neighbours of the range limits in the block test (0x1F and space, 0x7E and 0x7F,
  // 0x80 and 0xFF), members of various sets, and "a" as a byte that is kept.
  const unsigned char probes[] = {0x00, 0x1F, ' ', '"', '#', '\'', '/',  '<',  '>',  '?', '^',
                                  '`',  '{',  '}', '%', 'a', 0x7E, 0x7F, 0x80, 0xC3, 0xFF};
  for (const CharSet* set : sets) {
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t place = 0; place < length; ++place) {
        for (const unsigned char probe : probes) {
          std::string input(length, 'k');
          input[place] = static_cast<char>(probe);
          // A second probe goes in the last byte, so that the tail is tested along with the moving
          // place. For length 20 and place 3 the index is 23 % 21 = 2, a space at byte 19. Tails
          // matter because the last block overlaps the one before: at length 17 it is loaded from
          // byte 1 and its mask shifted by 15, leaving only byte 16.
          input[length - 1] = static_cast<char>(probes[(place + length) % std::size(probes)]);
          std::string expected;
          for (const char c : input) {
            const auto byte = static_cast<unsigned char>(c);
            if ((*set)[byte]) {
              constexpr char kHex[] = "0123456789ABCDEF";
              expected += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
            } else {
              expected.push_back(c);
            }
          }
          const ExactBuffer in(input);
          // The encoder must append and leave earlier text alone, since the parser adds each
          // segment to a path that already holds others.
          std::string out = "x";
          percent_encode(out, in.view(), *set);
          // Asserts rather than expects: there are over a hundred thousand combinations, and one
          // broken rule could fail a great many of them.
          ASSERT_EQ(out, "x" + expected) << "length " << length << " place " << place;
        }
      }
    }
  }
}

// Long inputs are checked for tabs, newlines and invalid UTF-8 a block at a time: such a byte
// anywhere must have the effect it has in a short input.
TEST(UrlBadInput, RemovedAndReplacedBytesAnywhereInLongInputs) {
  const std::string head = "https://example.com/";
  const std::string tail = "abcdefghijklmnopqrstuvwxyz0123456789-abcdefghij?q=1#f";
  const std::string plain = head + tail;
  const auto expected_plain = Url::parse(plain);
  ASSERT_TRUE(expected_plain.ok());
  // Starts after the host, so the extra byte lands in the path, query or fragment. It stops before
  // the end, so a plain byte always follows: a tab or newline in last place would be trimmed
  // rather than removed by the step under test.
  for (std::size_t place = head.size(); place < plain.size(); ++place) {
    for (const char* removed : {"\t", "\n", "\r"}) {
      const std::string input = plain.substr(0, place) + removed + plain.substr(place);
      const auto url = parse_exact(input, std::nullopt);
      ASSERT_TRUE(url.ok()) << place;
      EXPECT_EQ(url->href(), expected_plain->href()) << place;
    }
    const std::string invalid = plain.substr(0, place) + "\xFF" + plain.substr(place);
    const std::string replaced = plain.substr(0, place) + "\xEF\xBF\xBD" + plain.substr(place);
    const auto url = parse_exact(invalid, std::nullopt);
    // The replaced text is valid UTF-8 and is parsed from the caller's bytes, while the invalid
    // one is first copied and repaired; both ways must give the same record.
    const auto expected = Url::parse(replaced);
    ASSERT_TRUE(url.ok() && expected.ok()) << place;
    EXPECT_EQ(url->href(), expected->href()) << place;
  }
}

TEST(UrlBadInput, MegabyteInputs) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string long_label(kMiB, 'a');
  std::string dot_segments;
  // Adds whole units until the size reaches the limit, so the string may end slightly above it:
  // 149797 units of seven bytes make 1048579.
  for (std::size_t i = 0; dot_segments.size() < kMiB; ++i) dot_segments += "../a/./";
  std::string at_signs;
  for (std::size_t i = 0; at_signs.size() < kMiB; ++i) at_signs += "u:p@";
  std::string idn_label;
  for (std::size_t i = 0; idn_label.size() < kMiB; ++i) idn_label += "\xC3\xA9";
  std::string many_labels;
  // Many short non-ASCII labels are the costly shape for ICU, whose time grows with the square of
  // their number. This host and the single long label above exceed kMaxUts46Input, so both are
  // refused before ICU is called.
  for (std::size_t i = 0; many_labels.size() < kMiB; ++i) many_labels += "\xE2\x82\xAC.";
  // The aim is that each input finishes, so the outcomes differ. The run of nines is clamped while
  // it is read and then refused as an IPv4 address, and the "x" after the spaces keeps them from
  // being trimmed.
  const std::string inputs[] = {
      "https://example.com/" + long_label,
      "https://" + long_label + ".com/",
      "https://example.com/" + dot_segments,
      "https://" + at_signs + "example.com/",
      "https://" + idn_label + "/",
      "https://" + many_labels + "/",
      "https://[" + std::string(kMiB, ':') + "]/",
      "https://" + std::string(kMiB, '9') + "/",
      "https://example.com:" + std::string(kMiB, '0') + "1/",
      "sc:" + std::string(kMiB, ' ') + "x",
      std::string(kMiB, '/'),
      "file:" + std::string(kMiB, '\\'),
      "https://example.com/?" + std::string(kMiB, '%'),
  };
  for (const auto& input : inputs) {
    // Only the first 40 bytes are traced, or a failure would print a megabyte.
    SCOPED_TRACE(input.substr(0, 40));
    expect_stable(parse_exact(input, std::nullopt));
  }
  // expect_stable would also accept a failure, so the value is checked here: leading zeros keep
  // the running port at 0 however many there are, and the final digit makes it 1.
  const auto port =
      parse_exact("https://example.com:" + std::string(kMiB, '0') + "1/", std::nullopt);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(port->port(), "1");
}

TEST(UrlBadInput, RandomBytesAroundUrlStructure) {
  // Fragments of URL syntax glued with random bytes: every result must serialise to valid
  // UTF-8 that parses again to itself.
  static constexpr const char* kPieces[] = {
      "http:",
      "https:",
      "file:",
      "sc:",
      "//",
      "/",
      "\\",
      "?",
      "#",
      "@",
      ":",
      "[",
      "]",
      "::",
      "%",
      "%2e",
      ".",
      "..",
      "C|",
      "0x",
      "1.2.3.4",
      "xn--",
      "\xC3\xA9",
      "\xFF",
      " ",
      "\t",
      "a",
      "80",
      "\xEF\xBC\x8E",
      "\xE2\x80\x8D",
      "\0",
  };
  // The fixed seed makes a failing round repeatable, and the standard fixes this generator's
  // sequence. The plain remainders below keep that, whereas the results of the library's
  // distributions may differ between implementations.
  std::mt19937 random(20261213);
  // Has credentials, a port that is not the default, a query and a fragment, so relative inputs
  // have something to inherit in each place. An empty input, for example, gives the base without
  // its fragment.
  const Url base = Url::parse("https://user:pw@example.com:8080/a/b?q#f").value();
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      if (random() % 5 == 0) {
        input.push_back(static_cast<char>(random() % 256));
      } else {
        const char* piece = kPieces[random() % std::size(kPieces)];
        // The "\0" entry reads as an empty string through a char pointer, so the single NUL byte
        // is built by hand.
        input += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
      }
    }
    SCOPED_TRACE(input);
    const ExactBuffer in(input);
    // Without a base, an input with no scheme fails at once; parsing the same bytes against the
    // base takes them through the relative states as well.
    expect_stable(Url::parse(in.view()));
    expect_stable(Url::parse(in.view(), &base));
  }
}

}  // namespace
}  // namespace brevanto::url

/*
 * Replays a JSON table of conformance rows against UrlPattern, then checks origins, defaults,
 * modifiers, creation errors and long inputs with hand-written cases. For a table row, the JSON
 * becomes constructor arguments, the pattern is created and its component strings are compared;
 * then the row's input is executed and the matched text and groups are compared component by
 * component. Data of an unexpected shape is reported as a failure, so a change of format cannot
 * pass unnoticed. The hand-written tests build their own patterns and share no state with the
 * table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/base/url/idna.h"
#include "src/base/url/tests/wpt_data.h"
#include "src/base/url/url_pattern.h"

namespace brevanto::url {
namespace {

using testing::ExactBuffer;
using testing::load_wpt;

// Conformance rows that the matcher does not support, by row index, with the reason.
struct Skip {
  std::size_t row;
  const char* reason;
};
// The numbers are positions in the JSON array. When the data is updated and a row is inserted or
// removed before one of these, the entries point at other rows and have to be found again.
constexpr Skip kSkips[] = {
    {352, "std::regex has no \"v\" flag set operations ([[a-z]--a])"},
    {353, "std::regex has no \"v\" flag set operations ([\\d&&[0-1]])"},
    {366, "std::regex has no named groups ((?<x>a))"},
    {367, "std::regex has no named groups ((?<x>baz))"},
};

// Null means that the row runs. The search is linear, which is fine for a list this short.
const char* skip_reason(std::size_t row) {
  for (const auto& skip : kSkips) {
    if (skip.row == row) return skip.reason;
  }
  return nullptr;
}

// Used both to vet the keys of `expected_obj` and to walk the match results. The spelling must
// agree with the two lookup functions below, where a name they do not recognise ends up at the
// hash.
constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

// A malformed row stops the test: the data is read exactly.
#define ROW_CHECK(condition, what)                                  \
  do {                                                              \
    if (!(condition)) {                                             \
      ADD_FAILURE() << "malformed row " << index << ": " << (what); \
      return;                                                       \
    }                                                               \
  } while (false)

// Sets `malformed` on a bad member but does not clear it on success, so the caller must start it
// at false. Members absent from the object keep the default of UrlPatternInit, which lets a row
// tell "not given" from an empty string.
std::optional<UrlPatternInit> read_init(const json::Json& object, bool& malformed) {
  UrlPatternInit init;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == "ignoreCase") continue;  // an options member given as init: ignored, as in JS
    if (!it.value().is_string()) {
      malformed = true;
      return std::nullopt;
    }
    const std::string value = it.value().get<std::string>();
    const std::string& key = it.key();
    if (key == "protocol")
      init.protocol = value;
    else if (key == "username")
      init.username = value;
    else if (key == "password")
      init.password = value;
    else if (key == "hostname")
      init.hostname = value;
    else if (key == "port")
      init.port = value;
    else if (key == "pathname")
      init.pathname = value;
    else if (key == "search")
      init.search = value;
    else if (key == "hash")
      init.hash = value;
    else if (key == "baseURL")
      init.base_url = value;
    else {
      // An unknown member is an error of the data, not something to pass over: otherwise a new or
      // misspelt key would quietly weaken the row.
      malformed = true;
      return std::nullopt;
    }
  }
  return init;
}

// Expects a name from kComponents; the last return takes "hash" and anything unrecognised, so
// check a name before passing it in.
const std::string& pattern_component(const UrlPattern& pattern, std::string_view name) {
  if (name == "protocol") return pattern.protocol();
  if (name == "username") return pattern.username();
  if (name == "password") return pattern.password();
  if (name == "hostname") return pattern.hostname();
  if (name == "port") return pattern.port();
  if (name == "pathname") return pattern.pathname();
  if (name == "search") return pattern.search();
  return pattern.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& result,
                                                  std::string_view name) {
  if (name == "protocol") return result.protocol;
  if (name == "username") return result.username;
  if (name == "password") return result.password;
  if (name == "hostname") return result.hostname;
  if (name == "port") return result.port;
  if (name == "pathname") return result.pathname;
  if (name == "search") return result.search;
  return result.hash;
}

using GroupMap = std::map<std::string, std::optional<std::string>>;

// Returns void because ROW_CHECK and the ASSERT macros leave through a plain `return`. That ends
// this row alone, and the caller's loop goes on with the next. ROW_CHECK also needs the parameter
// to be called `index`.
void run_row(const json::Json& row, std::size_t index) {
  ROW_CHECK(row.is_object(), "not an object");
  const auto pattern_args = row.find("pattern");
  ROW_CHECK(pattern_args != row.end() && pattern_args->is_array(), "`pattern` is not a list");

  // The constructor's arguments: (string | init)?, then a base URL string and/or options.
  std::optional<std::string> pattern_text;
  std::optional<UrlPatternInit> pattern_init;
  std::optional<std::string> base_url;
  bool ignore_case = false;
  bool argument_error = false;  // a combination the constructor rejects
  bool malformed = false;
  const auto& args = *pattern_args;
  // No arguments at all means an empty init, in which no component is given.
  if (args.empty()) {
    pattern_init = UrlPatternInit{};
  } else if (args[0].is_string()) {
    pattern_text = args[0].get<std::string>();
  } else {
    ROW_CHECK(args[0].is_object(), "`pattern[0]`");
    pattern_init = read_init(args[0], malformed);
    ROW_CHECK(!malformed, "`pattern[0]` members");
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].is_string()) {
      if (i != 1 || pattern_init) argument_error = true;
      base_url = args[i].get<std::string>();
    } else {
      ROW_CHECK(args[i].is_object(), "`pattern` options");
      for (auto it = args[i].begin(); it != args[i].end(); ++it) {
        ROW_CHECK(it.key() == "ignoreCase" && it.value().is_boolean(), "unknown option");
        ignore_case = it.value().get<bool>();
      }
      if (i != args.size() - 1) argument_error = true;
    }
  }

  const auto expected_obj = row.find("expected_obj");
  // `expected_obj` has two forms: the string "error", when creation must fail, or an object of
  // expected component strings.
  const bool expect_error = expected_obj != row.end() && expected_obj->is_string();
  if (expect_error) ROW_CHECK(expected_obj->get<std::string>() == "error", "`expected_obj`");

  // The outer optional stays empty when create was not called because the arguments were already
  // rejected; the inner Result holds what create answered.
  std::optional<Result<UrlPattern>> created;
  if (!argument_error) {
    if (pattern_text) {
      // Both buffers end with this block while the pattern is used further down, so the pattern
      // must not keep views into its arguments.
      const ExactBuffer text(*pattern_text);
      const std::optional<ExactBuffer> base =
          base_url ? std::optional<ExactBuffer>(*base_url) : std::nullopt;
      created = UrlPattern::create(
          text.view(), base ? std::optional<std::string_view>(base->view()) : std::nullopt,
          ignore_case);
    } else {
      created = UrlPattern::create(*pattern_init, ignore_case);
    }
  }
  if (expect_error) {
    // Either way of failing counts: arguments that this function rejected, for which the C++
    // interface has no call, or an error from create.
    EXPECT_TRUE(!created || !created->ok()) << "the pattern was accepted";
    return;
  }
  // Also guards the next line: with an argument error `created` is empty and must not be
  // dereferenced.
  ASSERT_FALSE(argument_error)
      << "the data expects a pattern from arguments the constructor rejects";
  ASSERT_TRUE(created->ok()) << created->error().message;
  const UrlPattern& pattern = created->value();

  if (expected_obj != row.end()) {
    ROW_CHECK(expected_obj->is_object(), "`expected_obj`");
    // Compares just the components that the row lists; the others are not checked here.
    for (auto it = expected_obj->begin(); it != expected_obj->end(); ++it) {
      ROW_CHECK(it.value().is_string(), "`expected_obj` member");
      bool known = false;
      for (const char* name : kComponents) known = known || it.key() == name;
      ROW_CHECK(known, "`expected_obj` member " + it.key());
      EXPECT_EQ(pattern_component(pattern, it.key()), it.value().get<std::string>()) << it.key();
    }
  }

  const auto inputs = row.find("inputs");
  // A row without inputs tests creation alone.
  if (inputs == row.end()) return;
  ROW_CHECK(inputs->is_array(), "`inputs`");
  const auto expected_match = row.find("expected_match");
  ROW_CHECK(expected_match != row.end(), "`expected_match` missing");

  // exec(input, baseURL?)
  std::optional<UrlPatternResult> result;
  // Set when the arguments of exec have a shape that cannot be passed to it. `result` then stays
  // empty, which must not be mistaken for "no match".
  bool input_error = false;
  if (inputs->empty()) {
    result = pattern.exec(UrlPatternInit{});
  } else if ((*inputs)[0].is_string()) {
    const std::string input = (*inputs)[0].get<std::string>();
    std::optional<std::string> input_base;
    if (inputs->size() > 1) {
      ROW_CHECK((*inputs)[1].is_string(), "`inputs[1]`");
      input_base = (*inputs)[1].get<std::string>();
    }
    result = pattern.exec(input, input_base);
  } else {
    ROW_CHECK((*inputs)[0].is_object(), "`inputs[0]`");
    // `malformed` is still false here, because a bad pattern init has already returned above.
    const auto init = read_init((*inputs)[0], malformed);
    ROW_CHECK(!malformed, "`inputs[0]` members");
    if (inputs->size() > 1) {
      input_error = true;  // an init with a separate base URL is a type error
    } else {
      result = pattern.exec(*init);
    }
  }
  // "error" is met solely by the init-plus-base case above. A string input that fails to parse is
  // a plain non-match, which the data writes as null.
  if (expected_match->is_string()) {
    ROW_CHECK(expected_match->get<std::string>() == "error", "`expected_match`");
    EXPECT_TRUE(input_error) << "exec accepted its arguments";
    return;
  }
  ASSERT_FALSE(input_error);
  if (expected_match->is_null()) {
    EXPECT_FALSE(result.has_value()) << "matched";
    return;
  }
  ROW_CHECK(expected_match->is_object(), "`expected_match`");
  ASSERT_TRUE(result.has_value()) << "did not match";
  // Names components whose pattern is the empty string instead of "*". Both match empty text, but
  // "*" yields a group "0" holding "" and an empty pattern yields no group, so the expectation
  // below depends on this list.
  std::vector<std::string> exactly_empty;
  if (const auto empty = row.find("exactly_empty_components"); empty != row.end()) {
    ROW_CHECK(empty->is_array(), "`exactly_empty_components`");
    for (const auto& name : *empty) {
      ROW_CHECK(name.is_string(), "`exactly_empty_components` member");
      exactly_empty.push_back(name.get<std::string>());
    }
  }
  for (const char* name : kComponents) {
    const auto& actual = result_component(*result, name);
    // Copied to a map because the expected groups are a JSON object: names and values are
    // compared, their order is not. The hand-written tests look at the order.
    GroupMap actual_groups;
    for (const auto& [key, value] : actual.groups) actual_groups[key] = value;
    const auto expected = expected_match->find(name);
    std::string expected_input;
    GroupMap expected_groups;
    if (expected == expected_match->end()) {
      // An unlisted component was matched by its default "*" against the empty string.
      if (std::find(exactly_empty.begin(), exactly_empty.end(), name) == exactly_empty.end())
        expected_groups["0"] = "";
    } else {
      ROW_CHECK(expected->is_object(), std::string("`expected_match.") + name + "`");
      const auto in = expected->find("input");
      ROW_CHECK(in != expected->end() && in->is_string(), "`input`");
      expected_input = in->get<std::string>();
      const auto groups = expected->find("groups");
      ROW_CHECK(groups != expected->end() && groups->is_object(), "`groups`");
      for (auto it = groups->begin(); it != groups->end(); ++it) {
        ROW_CHECK(it.value().is_string() || it.value().is_null(), "group value");
        // Null stands for a group that took no part in the match, which is different from a group
        // that matched "".
        expected_groups[it.key()] = it.value().is_null()
                                        ? std::nullopt
                                        : std::optional<std::string>(it.value().get<std::string>());
      }
    }
    EXPECT_EQ(actual.input, expected_input) << name;
    EXPECT_EQ(actual_groups, expected_groups) << name;
  }
}

TEST(UrlPatternConformance, UrlPatternTestData) {
  // Rows with internationalised hosts cannot pass without ICU, so the whole table is left out.
  if (!idna::available()) GTEST_SKIP() << "no system ICU here (Wine ships no icu.dll)";
  const json::Json rows = load_wpt("urlpatterntestdata.json");
  ASSERT_TRUE(rows.is_array());
  // An empty list would otherwise pass without testing anything.
  ASSERT_FALSE(rows.empty());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    // `index` counts skipped rows too, so it stays equal to the position in the file that kSkips
    // and the trace refer to.
    if (skip_reason(index) != nullptr) continue;
    // The checks fail inside run_row, at lines shared by the whole table; the trace adds which row
    // was running.
    SCOPED_TRACE("row " + std::to_string(index) + ": " + json::dump(rows[index]));
    run_row(rows[index], index);
  }
}

}  // namespace
}  // namespace brevanto::url

namespace brevanto::url {
namespace {

// Patterns of the shape the capability grant uses: an origin followed by "/*".
TEST(UrlPattern, OriginPatternAdmitsOnlyThatOrigin) {
  const auto pattern = UrlPattern::create("https://mail.brevanto.com/*");
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  EXPECT_EQ(pattern->protocol(), "https");
  EXPECT_EQ(pattern->hostname(), "mail.brevanto.com");
  // The port is empty, not a wildcard, because the pattern names a host without a port. Port 443
  // still matches, since URL parsing drops the default port of https, while 8443 does not. User
  // name, password, search and hash are left open, as the cases with "user:pw@" and "?b=c#d" show.
  EXPECT_EQ(pattern->port(), "");
  EXPECT_EQ(pattern->pathname(), "/*");
  struct Case {
    const char* url;
    bool match;
  };
  const Case kCases[] = {
      {"https://mail.brevanto.com/mail/INBOX", true},
      {"https://mail.brevanto.com/", true},
      {"https://mail.brevanto.com", true},
      {"https://MAIL.Brevanto.com:443/a?b=c#d", true},
      {"https://user:pw@mail.brevanto.com/x", true},
      {"http://mail.brevanto.com/", false},
      {"https://mail.brevanto.com:8443/", false},
      {"https://evil.mail.brevanto.com/", false},
      {"https://mail.brevanto.com.evil.example/", false},
      {"https://xn--mail-brevanto-com/", false},
      {"not a url", false},
  };
  // Each address goes through the string overload and, if it parses, through the Url overload,
  // which must agree. One that does not parse, such as "not a url", is checked as a string only
  // and must simply not match.
  for (const auto& c : kCases) {
    EXPECT_EQ(pattern->test(c.url), c.match) << c.url;
    const auto url = Url::parse(c.url);
    if (url) {
      EXPECT_EQ(pattern->test(*url), c.match) << c.url;
    }
  }
}

TEST(UrlPattern, InitDefaultsAndGroups) {
  UrlPatternInit init;
  init.protocol = "https";
  // The dot belongs to the optional group as its suffix: "eu.example.com" gives `sub` the value
  // "eu" without the dot, and "example.com" alone matches as well.
  init.hostname = "{:sub.}?example.com";
  init.pathname = "/users/:id/*";
  const auto pattern = UrlPattern::create(init);
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  // Search was not given in the init, so it defaults to a wildcard and the "?s=1" below is
  // accepted.
  EXPECT_EQ(pattern->search(), "*");
  const auto result = pattern->exec("https://eu.example.com/users/42/avatar/large.png?s=1");
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->pathname.groups.size(), 2u);
  EXPECT_EQ(result->pathname.groups[0].first, "id");
  EXPECT_EQ(result->pathname.groups[0].second, "42");
  // The unnamed wildcard runs across slashes, whereas `:id` stops at the next one:
  // "/users/42/avatar/large.png" splits into "42" and "avatar/large.png".
  EXPECT_EQ(result->pathname.groups[1].second, "avatar/large.png");
  EXPECT_EQ(result->hostname.groups[0].second, "eu");
  // The host would match without its optional group. The path is what fails: `:id` needs at least
  // one character and nothing follows "/users/".
  EXPECT_FALSE(pattern->test("https://example.com/users/"));
}

TEST(UrlPattern, CreationErrors) {
  const char* kBad[] = {
      "/relative/without/base",       // needs a base URL
      "https://example.com/:id/:id",  // duplicate group name
      "https://example.com/(",        // unterminated regexp group
      "https://example.com/{a",       // unterminated group
      "https://example.com/([a-)",    // invalid regular expression
  };
  for (const char* text : kBad) EXPECT_FALSE(UrlPattern::create(text).ok()) << text;
  // The counterpart of the first bad pattern: a relative pattern is accepted once a base URL
  // supplies the rest.
  EXPECT_TRUE(UrlPattern::create("/relative/*", "https://example.com/base/").ok());
}

TEST(UrlPattern, IgnoreCase) {
  const auto pattern = UrlPattern::create("https://example.com/Mail/*", std::nullopt, true);
  ASSERT_TRUE(pattern.ok());
  EXPECT_TRUE(pattern->test("https://example.com/mail/INBOX"));
  // Without the third argument matching is case-sensitive, so "/Mail/" and "/mail/" differ.
  const auto exact = UrlPattern::create("https://example.com/Mail/*");
  ASSERT_TRUE(exact.ok());
  EXPECT_FALSE(exact->test("https://example.com/mail/INBOX"));
}

// Wildcards with modifiers ("**", "{*s}?", ":a+") run without std::regex. Each of these patterns
// took std::regex exponential time, while the pattern was made (the protocol is tried against the
// special schemes) or while it matched.
TEST(UrlPattern, RepeatedWildcardsMatchWithoutBacktrackingBlowUp) {
  // A star directly after a wildcard is its modifier, so thirty stars are fifteen repeated
  // wildcards in a row. They can share out the same text in very many ways, and in "https" they
  // all have to match nothing.
  const std::string stars(30, '*');
  const auto repeated = UrlPattern::create("htt" + stars + "ps://example.com/" + stars);
  ASSERT_TRUE(repeated.ok()) << repeated.error().message;
  EXPECT_TRUE(repeated->test("https://example.com/a/b"));
  EXPECT_FALSE(repeated->test("ftp://example.com/a"));
  EXPECT_FALSE(repeated->test("https://example.org/" + std::string(200, 'x')));

  // The first of the twenty stars modifies `:product`; the other nineteen form nine repeated
  // wildcards and a single one.
  const auto optional = UrlPattern::create("http{*s}?://{*.}?example.com/:a:b*/:product" +
                                           std::string(20, '*') + "/x");
  ASSERT_TRUE(optional.ok()) << optional.error().message;
  // The path ends in "/y" where the pattern wants "/x", so the matcher has to rule out each
  // division of the 300 letters between the wildcards before it can answer. If visited states were
  // no longer remembered, this would show as a test that does not finish.
  EXPECT_FALSE(optional->test("https://sub.example.com/" + std::string(300, 'a') + "/y"));
  EXPECT_TRUE(optional->test("https://sub.example.com/ab/p/x"));
}

// What each modifier captures, as the regular expression the standard generates would.
TEST(UrlPattern, ModifierGroups) {
  struct Case {
    const char* pathname;
    const char* input;
    bool match;
    // Expected groups in pattern order, compared only if the input matches. An absent value is a
    // group that took no part; "" is one that matched nothing.
    std::vector<std::optional<std::string>> groups;
  };
  const std::optional<std::string> none;
  const Case kCases[] = {
      {"/:a?", "", true, {none}},  // the slash before a group is its prefix: "{/:a}?"
      {"/:a?", "/x", true, {"x"}},
      {"/:a?", "/", false, {}},
      {"/:a+", "/x/y/z", true, {"x/y/z"}},
      {"/:a+", "", false, {}},
      {"/:a*", "", true, {none}},
      {"/:a*", "/x/y", true, {"x/y"}},
      {"/*?", "/", true, {""}},
      {"/*?", "", true, {none}},
      {"/x*?", "/x", true, {none}},  // an optional wildcard that would match nothing is skipped
      {"/x*?", "/xy", true, {"y"}},
      {"/x**", "/xab", true, {"ab"}},
      {"/x*+", "/x", true, {""}},  // the required repetition may match nothing
      {"*{}**?", "foobar", true, {"foobar", none}},
      {"/x{.:ext}?", "/x.png", true, {"png"}},
      {"/x{.:ext}?", "/x", true, {none}},
      {"/x{.:ext}?", "/x.", false, {}},
      {"/(foo){-:n}+", "/foo-1-2", true, {"foo", "1-2"}},
      {"{/:seg}*", "/a/b/c", true, {"a/b/c"}},
      {"{/:seg}*", "", true, {none}},
      {"/a{b}*c", "/abbbc", true, {}},
      {"/a{b}?c", "/ac", true, {}},
      {"/a{b}+c", "/ac", false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pathname) + " against \"" + c.input + "\"");
    UrlPatternInit init;
    init.pathname = c.pathname;
    const auto pattern = UrlPattern::create(init);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    // The input is an init as well, because an https URL string always parses to a path of at
    // least "/" and could not deliver the empty path that several cases need.
    UrlPatternInit input;
    input.pathname = c.input;
    const auto result = pattern->exec(input);
    // A wrong match result ends the whole test here, while wrong groups are recorded and the loop
    // goes on.
    ASSERT_EQ(result.has_value(), c.match);
    if (!result) continue;
    std::vector<std::optional<std::string>> groups;
    for (const auto& group : result->pathname.groups) groups.push_back(group.second);
    EXPECT_EQ(groups, c.groups);
  }
}

// Long inputs: wildcard components match in linear time without deep recursion; components that
// need std::regex refuse inputs beyond its bound instead of risking the stack.
TEST(UrlPattern, LongInputs) {
  // 1 << 20 is 1048576 characters, enough to expose a matcher that recurses once per character.
  const std::string long_query(1 << 20, 'q');
  const auto origin = UrlPattern::create("https://mail.brevanto.com/*");
  ASSERT_TRUE(origin.ok());
  EXPECT_TRUE(origin->test("https://mail.brevanto.com/compose?to=" + long_query));

  const auto segments = UrlPattern::create("https://example.com/:a/:b/*.png");
  ASSERT_TRUE(segments.ok());
  // The last wildcard tries its longest end first and steps back four characters until ".png"
  // fits. For ".gif" it steps back over the entire span before it fails. PatternMatcher keeps one
  // visited bit per instruction and position: 14 instructions over about a million positions come
  // to roughly 1.8 MB.
  EXPECT_TRUE(segments->test("https://example.com/x/y/" + std::string(1 << 20, 'z') + ".png"));
  EXPECT_FALSE(segments->test("https://example.com/x/y/" + std::string(1 << 20, 'z') + ".gif"));

  const auto regexp = UrlPattern::create("https://example.com/:id(\\d+)");
  ASSERT_TRUE(regexp.ok());
  EXPECT_TRUE(regexp->test("https://example.com/123"));
  // With its leading slash the path is one character longer than kMaxRegexInput. It consists of
  // digits, which the expression itself would accept, so the refusal has to come from the length
  // bound.
  EXPECT_FALSE(regexp->test("https://example.com/" + std::string(UrlPattern::kMaxRegexInput, '1')));
}

}  // namespace
}  // namespace brevanto::url

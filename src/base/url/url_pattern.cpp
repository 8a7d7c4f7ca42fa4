// The URL Pattern Standard, https://urlpattern.spec.whatwg.org/. Section and step names follow
// the standard; positions are byte offsets into UTF-8 text, which select the same substrings as
// the standard's code point positions.
#include "src/base/url/url_pattern.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <regex>

#include "src/base/text.h"
#include "src/base/url/pattern_matcher.h"
#include "src/base/url/url_internal.h"

namespace brevanto::url {
namespace detail {
namespace {

// ---- Tokens ---------------------------------------------------------------------------------

enum class TokenType : std::uint8_t {
  open,
  close,
  regexp,
  name,
  character,
  escaped_character,
  // "+" or "?". The "*" has its own type because it may be a wildcard or a modifier, and the
  // parser decides that from what precedes it.
  other_modifier,
  asterisk,
  // Appended once, after the last real token, with an empty value and the input's size as its
  // index. Parsers can therefore rely on a non-empty token list.
  end,
  invalid_character,
};

// `index` is the byte offset where the token starts in the input, while `value` may begin later
// because it leaves out the introducing syntax. For ":id" at offset 4 the index is 4 and the value
// is "id"; for "\*" the value is "*".
struct Token {
  TokenType type = TokenType::invalid_character;
  std::size_t index = 0;
  std::string value;
};

// The strict policy ends tokenizing with an error at the first malformed construct and is used
// when one component is parsed. The lenient policy records an invalid_character token instead and
// is used to split a whole constructor string, where ":" and the like are plain separators.
enum class TokenizePolicy : std::uint8_t { strict, lenient };

// One code point of valid UTF-8 at `at`: its value and length in bytes.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t at) {
  // The caller must ensure that `at` is below s.size(); there is no check here.
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length, and the mask below keeps its payload bits. For C3 A9 the
  // length is 2, C3 & 1F is 3, and (3 << 6) | 29 gives U+00E9.
  const std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t cp = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length && at + i < s.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  }
  // The length is clamped so that a sequence cut off at the end cannot move the caller's position
  // past the input.
  return {cp, std::min(length, s.size() - at)};
}

// IdentifierStart / IdentifierPart of ECMAScript. Outside ASCII every letter-like code point is
// accepted; the standard's Unicode ID_Start / ID_Continue tables are not carried here.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c >= 0x80) {
    // These ranges are punctuation, variation selectors and pictographs. One of them right after a
    // group name ends the name and stays literal text.
    return c != 0xFFFD && !(c >= 0x2000 && c <= 0x206F) && !(c >= 0x3000 && c <= 0x303F) &&
           !(c >= 0xFE00 && c <= 0xFE0F) && !(c >= 0x1F000 && c <= 0x1FAFF);
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_') return true;
  // Digits may continue a name but not start one, which leaves names starting with a digit free
  // for the automatic numbering in PatternParser::add_part.
  return !first && c >= '0' && c <= '9';
}

// Scans the input once. `index_` marks the start of the token being built, while `next_index_` and
// `code_point_` describe the code point read last. Lookahead moves `next_index_` freely, and
// `index_` advances only in add(), so a branch of run() that continues must have added a token or
// the loop would not progress. An instance serves one run, because the token list is moved out at
// the end.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_get_next(index_);
      if (code_point_ == '*') {
        add_default(TokenType::asterisk);
        continue;
      }
      if (code_point_ == '+' || code_point_ == '?') {
        add_default(TokenType::other_modifier);
        continue;
      }
      if (code_point_ == '\\') {
        // Nothing follows the backslash, so there is no code point to read. Under the lenient
        // policy the backslash itself becomes an invalid token, which also ends the loop.
        if (index_ == input_.size() - 1) {
          if (!error(next_index_, index_)) return make_error("pattern ends with a lone \"\\\"");
          continue;
        }
        // The position after the backslash is kept before get_next() moves on, so that the token's
        // value holds the escaped code point without the backslash.
        const std::size_t escaped_index = next_index_;
        get_next();
        add_with_default_length(TokenType::escaped_character, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == '{') {
        add_default(TokenType::open);
        continue;
      }
      if (code_point_ == '}') {
        add_default(TokenType::close);
        continue;
      }
      if (code_point_ == ':') {
        // `name_position` is the end of the name accepted so far. The code point that stops the
        // loop has been read but not accepted, so it is scanned again as the next token: ":id/"
        // gives the name "id" and then the character "/".
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < input_.size()) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
          name_position = next_index_;
        }
        if (name_position <= name_start) {
          if (!error(name_start, index_)) return make_error("a \":\" without a group name");
          continue;
        }
        add_with_default_length(TokenType::name, name_position, name_start);
        continue;
      }
      if (code_point_ == '(') {
        auto status = regexp_token();
        if (!status) return std::move(status).error();
        continue;
      }
      add_default(TokenType::character);
    }
    // Here `index_` equals the input's size, so the value is empty and the end token's offset
    // closes the last component of a constructor string.
    add_with_default_length(TokenType::end, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Finds the ")" that balances the "(" at `index_` and stores the text between them. It works on
  // a local `position`, so `index_` still points at the "(" when an error has to be reported.
  // Under the lenient policy a malformed group counts as success after an invalid token was added.
  Result<void> regexp_token() {
    int depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    bool failed = false;
    while (position < input_.size()) {
      seek_and_get_next(position);
      // Group expressions are limited to ASCII, both for plain and for escaped code points.
      if (code_point_ >= 0x80) {
        failed = true;
        break;
      }
      // The whole group must be a plain capture. A leading "?" would turn it into "(?:...)" or a
      // lookahead once the parentheses are put back around it.
      if (position == start && code_point_ == '?') {
        failed = true;
        break;
      }
      // An escape and its code point are passed over as a pair, so that "\)" does not close the
      // group and "\(" does not open another.
      if (code_point_ == '\\') {
        if (position == input_.size() - 1) {
          failed = true;
          break;
        }
        get_next();
        if (code_point_ >= 0x80) {
          failed = true;
          break;
        }
        position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        --depth;
        if (depth == 0) {
          position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        // A nested parenthesis is accepted only in the "(?" form. A plain nested "(" would add a
        // capture of its own and shift the numbering by which ComponentMatcher::exec assigns
        // captures to names.
        ++depth;
        if (position == input_.size() - 1) {
          failed = true;
          break;
        }
        const std::size_t temporary = next_index_;
        get_next();
        if (code_point_ != '?') {
          failed = true;
          break;
        }
        // The "?" was only peeked at. Going back to it lets the loop read it as ordinary text of
        // the expression.
        next_index_ = temporary;
      }
      position = next_index_;
    }
    // The last test catches "()": there `position` is start + 1, which makes the length 0. The
    // order of the tests matters, since with an unclosed "(" at the very end `position` equals
    // `start` and the unsigned subtraction would wrap.
    if (failed || depth != 0 || position - start - 1 == 0) {
      if (!error(start, index_)) return make_error("invalid regular expression group");
      return {};
    }
    // `position` lies behind the closing ")", hence the extra 1. For "(\d+)" at offset 0, start is
    // 1 and position is 5, so the value has 3 bytes: "\d+".
    add(TokenType::regexp, position, start, position - start - 1);
    return {};
  }

  // Reads at `next_index_` without a bounds check. Callers make sure beforehand that a byte is
  // left, which is what their comparisons with size() - 1 are for.
  void get_next() {
    const auto [cp, length] = decode(input_, next_index_);
    code_point_ = cp;
    next_index_ += length;
  }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  // The token takes its start from `index_`, so it must be pushed before `index_` moves to the
  // next position.
  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    tokens_.push_back(
        Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_with_default_length(TokenType type, std::size_t next_position,
                               std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_with_default_length(type, next_index_, index_); }
  // False under the strict policy (the caller fails); under the lenient one, an invalid token.
  bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::strict) return false;
    add_with_default_length(TokenType::invalid_character, next_position, value_position);
    return true;
  }

  // A view: the text must outlive the tokenizer. The tokens copy their values and do not depend on
  // it afterwards.
  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// ---- Parts ----------------------------------------------------------------------------------

struct Options {
  // A segment wildcard such as ":id" does not match across this character.
  std::string_view delimiter;  // one ASCII code point or empty
  // The one character that, standing directly before a group, becomes part of that group. With "/"
  // the pattern "/:id?" makes the slash optional along with the name.
  std::string_view prefix;
  bool ignore_case = false;
};

constexpr Options kDefaultOptions{"", "", false};
constexpr Options kHostnameOptions{".", "", false};
constexpr Options kPathnameOptions{"/", "/", false};

// Also compared with expressions written out by the user: add_part turns "(.*)" into the same part
// as "*".
constexpr std::string_view kFullWildcardRegexp = ".*";

using EncodingCallback = Result<std::string> (*)(std::string_view);

// Working byte by byte is correct for UTF-8, because the bytes of a multi-byte sequence are all
// 0x80 or above and cannot equal one of the ASCII characters listed.
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
      result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

// Escapes exactly the characters the tokenizer gives a meaning to, so that the result reads back
// as literal text. "." and "/" need no escape here, unlike in a regular expression: "a.b+" becomes
// "a.b\+".
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

// With the delimiter "/" this is "[^\/]+?". An empty delimiter gives "[^]+?", which ECMAScript
// reads as one or more of any character. add_part compares user-written expressions with this
// text, so both must be built here.
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Modifier::none gives an empty text, so callers can append the result without a test.
std::string_view modifier_text(Modifier modifier) {
  switch (modifier) {
    case Modifier::zero_or_more:
      return "*";
    case Modifier::optional:
      return "?";
    case Modifier::one_or_more:
      return "+";
    case Modifier::none:
      break;
  }
  return "";
}

// Components with more parts than this are refused: a bound on what one pattern may cost.
constexpr std::size_t kMaxParts = 1024;

// Groups tokens into parts. Literal text is gathered in `pending_fixed_value_` across tokens and
// turned into one part just before the next group or the end, so the encoding callback sees whole
// runs of text and not single characters. An instance serves one parse, as the parts are moved out
// and the counters are not reset.
class PatternParser {
 public:
  PatternParser(EncodingCallback encode, const Options& options)
      : encode_(encode), options_(options), segment_wildcard_(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> parse(std::string_view input) {
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens) return std::move(tokens).error();
    tokens_ = std::move(tokens).value();
    while (index_ < tokens_.size()) {
      // A round adds at most two parts, pending text and a group, and the final round at most one.
      // A list that is returned thus holds no more than kMaxParts + 1.
      if (parts_.size() > kMaxParts) return make_error("pattern has too many parts");
      // A character is tried first because it may turn out to be the prefix of a group behind it.
      // If no group follows, the same token is used further down as literal text.
      const Token* char_token = try_consume(TokenType::character);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : std::string{};
        // Just the configured prefix stays attached to the group. In a pathname "/:id" keeps "/"
        // as its prefix, while in "a:id" the "a" becomes fixed text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        if (auto s = maybe_add_part_from_pending(); !s) return std::move(s).error();
        const Token* modifier = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !s)
          return std::move(s).error();
        continue;
      }
      const Token* fixed = char_token;
      // Escaped characters are tried only after the group test, so an escaped "\/" before ":id" is
      // literal text and does not become the group's prefix.
      if (fixed == nullptr) fixed = try_consume(TokenType::escaped_character);
      if (fixed != nullptr) {
        pending_fixed_value_ += fixed->value;
        continue;
      }
      const Token* open = try_consume(TokenType::open);
      if (open != nullptr) {
        // Inside braces any text may be the prefix or suffix, not just the configured prefix
        // character. Without a name, expression or wildcard in between, the whole text lands in
        // `prefix` and `suffix` stays empty.
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        // Braces do not nest: an inner "{" is taken by none of the steps above and fails here.
        if (try_consume(TokenType::close) == nullptr) return make_error("expected \"}\"");
        const Token* modifier = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !s)
          return std::move(s).error();
        continue;
      }
      // What remains is the end token or misplaced syntax, such as a "}" or "+" with nothing to
      // apply to, which is an error.
      if (auto s = maybe_add_part_from_pending(); !s) return std::move(s).error();
      if (try_consume(TokenType::end) == nullptr) return make_error("unexpected pattern syntax");
    }
    return std::move(parts_);
  }

 private:
  // The pointers stay valid for the whole parse because `tokens_` is not changed once parsing has
  // begun.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // Called right after a group, where "*" means repetition. In "**" the first is therefore the
  // wildcard and the second its modifier.
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::other_modifier);
    return token != nullptr ? token : try_consume(TokenType::asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    // Behind a name, "*" is left alone so that try_consume_modifier can take it: ":path*" is a
    // repeated name, not a name and a wildcard. A name may still be followed by an expression, as
    // in ":id(\d+)".
    if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::asterisk);
    return token;
  }
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* token = try_consume(TokenType::character);
      if (token == nullptr) token = try_consume(TokenType::escaped_character);
      if (token == nullptr) break;
      result += token->value;
    }
    return result;
  }
  // Must run before a group is added, or the text would end up behind it. Empty text adds no part.
  Result<void> maybe_add_part_from_pending() {
    if (pending_fixed_value_.empty()) return {};
    auto encoded = encode_(pending_fixed_value_);
    if (!encoded) return std::move(encoded).error();
    pending_fixed_value_.clear();
    parts_.push_back(
        Part{PartType::fixed_text, std::move(encoded).value(), Modifier::none, "", "", ""});
    return {};
  }
  // Adds the part for one group. The prefix and suffix arrive unencoded and are encoded here,
  // while the expression is taken over as written. Modifiers are told apart by the token's text
  // since "+" and "?" share a token type.
  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, const std::string& suffix,
                        const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?")
        modifier = Modifier::optional;
      else if (modifier_token->value == "*")
        modifier = Modifier::zero_or_more;
      else if (modifier_token->value == "+")
        modifier = Modifier::one_or_more;
    }
    // Braces around plain text without a modifier have no effect, so the text joins the pending
    // run: "a{b}c" becomes the single fixed text "abc".
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
      pending_fixed_value_ += prefix;
      return {};
    }
    if (auto s = maybe_add_part_from_pending(); !s) return s;
    // Text in braces with a modifier, such as "{abc}?", becomes a fixed part of its own. "{}?" has
    // nothing to repeat and adds nothing.
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::move(encoded).error();
      parts_.push_back(
          Part{PartType::fixed_text, std::move(encoded).value(), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    PartType type = PartType::regexp;
    // An expression that spells out one of the wildcards is stored as that wildcard. A pattern
    // such as "/(.*)" then counts as having no regexp groups, and ComponentMatcher can run it
    // without std::regex.
    if (regexp_value == segment_wildcard_) {
      type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::full_wildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    // Fixed text has an empty name and so cannot collide with a group, whose name is not empty.
    // The scan over all parts is bounded by kMaxParts.
    for (const auto& part : parts_) {
      if (part.name == name) return make_error("duplicate group name \"" + name + "\"");
    }
    // The prefix and suffix are encoded separately, so each must be acceptable to the callback by
    // itself. A failure of either fails the component.
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::move(encoded_prefix).error();
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::move(encoded_suffix).error();
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(encoded_prefix).value(), std::move(encoded_suffix).value()});
    return {};
  }

  EncodingCallback encode_;
  Options options_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

// Generate a regular expression and name list.
std::string generate_regexp(const std::vector<Part>& parts, const Options& options) {
  // The expression has one capture for each part that is not fixed text, in the order of the
  // parts. ComponentMatcher::exec pairs captures with names by that order, so anything else added
  // here has to use "(?:".
  std::string result = "^";
  for (const auto& part : parts) {
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier_text(part.modifier);
      }
      continue;
    }
    std::string regexp_value = part.value;
    if (part.type == PartType::segment_wildcard)
      regexp_value = segment_wildcard_regexp(options);
    else if (part.type == PartType::full_wildcard)
      regexp_value = kFullWildcardRegexp;
    if (part.prefix.empty() && part.suffix.empty()) {
      // The modifier stands outside the capture, so a group left out by "?" is unmatched rather
      // than empty.
      if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
        result += "(" + regexp_value + ")";
        result += modifier_text(part.modifier);
      } else {
        // For repetition the modifier goes inside the capture, which then holds the whole repeated
        // text and not just the last round.
        result += "((?:" + regexp_value + ")";
        result += modifier_text(part.modifier);
        result += ")";
      }
      continue;
    }
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      // The prefix and suffix share the outer group with the capture, so an optional group drops
      // them together: "/:id?" becomes "(?:\/([^\/]+?))?" and also matches an empty text.
      result += "(?:" + escape_regexp_string(part.prefix) + "(" + regexp_value + ")" +
                escape_regexp_string(part.suffix) + ")";
      result += modifier_text(part.modifier);
      continue;
    }
    // Repetitions after the first are separated by suffix plus prefix, and the capture spans from
    // the first value to the last. "/:p+" becomes "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", so
    // "/a/b/c" captures "a/b/c" without the leading slash.
    result += "(?:" + escape_regexp_string(part.prefix) + "((?:" + regexp_value +
              ")(?:" + escape_regexp_string(part.suffix) + escape_regexp_string(part.prefix) +
              "(?:" + regexp_value + "))*)" + escape_regexp_string(part.suffix) + ")";
    // The group above demands at least one value, so zero_or_more is reached by making the whole
    // of it optional.
    if (part.modifier == Modifier::zero_or_more) result += "?";
  }
  result += "$";
  return result;
}

// Tests with first = false because the text would continue a name already begun, where digits
// count too.
bool starts_with_name_code_point(std::string_view text) {
  return !text.empty() && is_valid_name_code_point(decode(text, 0).first, false);
}

// Generate a pattern string.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  // Writes the parts back as a pattern in normal form. Braces are added where the plain text would
  // be tokenized into other parts than these.
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_text(part.modifier);
      continue;
    }
    // Automatic names begin with a digit and are not written out; names given in the pattern
    // cannot begin with one.
    const bool custom_name = !(part.name[0] >= '0' && part.name[0] <= '9');
    // A suffix, or a prefix other than the configured one, can be attached to a group by braces
    // alone.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":id" would swallow what follows it. Before the text "x" it would read ":idx", and
    // before an unnamed "(\d+)" the expression would become its own; so these are written "{:id}x"
    // and "{:id}(\d+)".
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == Modifier::none && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::fixed_text) {
        needs_grouping = starts_with_name_code_point(next->value);
      } else {
        needs_grouping = next->name[0] >= '0' && next->name[0] <= '9';
      }
    }
    // The "/" before this group belongs to the fixed text. Written as "/:id" it would be read back
    // as the group's prefix, so the result is "/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::fixed_text && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      // A segment wildcard without a name has no short form, so its expression is written out.
      // Parsing turns it back into a segment wildcard.
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::full_wildcard) {
      // A bare "*" directly behind a group that has no modifier would be read as that group's
      // modifier, so "(.*)" is used there. After fixed text, after a modifier, behind a prefix or
      // inside its own braces "*" is unambiguous.
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::fixed_text ||
           previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(.*)";
      }
    }
    // The backslash ends the name. For the name "id" and the suffix "foo" the output is
    // "{:id\foo}", since "{:idfoo}" would name another group.
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        starts_with_name_code_point(part.suffix)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

// ---- Canonicalisation (the encoding callbacks) ----------------------------------------------

Result<std::string> canonicalize_protocol(std::string_view value) {
  // Empty input is passed through, because callers also encode empty prefixes and suffixes, and an
  // empty scheme would not parse.
  if (value.empty()) return std::string{};
  Url dummy;
  // The scheme is checked and lowered by parsing a complete URL built around it: "HTTPS" gives
  // "https".
  const std::string input = std::string(value) + "://dummy.test";
  if (!run_parser(dummy, input, nullptr, StateOverride::none))
    return make_error("invalid protocol");
  return std::string(dummy.scheme());
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
  std::string out;
  // This encoding cannot fail, and process_init relies on that by calling value() without a check.
  percent_encode(out, value, kUserinfoSet);
  return out;
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string{};
  // Parsed as the host of a special URL, so that an internationalised name gets the same ASCII
  // form as in the URLs it is matched against (which the conformance data expects).
  Url dummy;
  set_scheme(dummy, "https");
  if (!run_parser(dummy, value, nullptr, StateOverride::hostname))
    return make_error("invalid hostname");
  return dummy.hostname();
}

// Literal text in an IPv6 pattern may be just a fragment of an address, so the characters are
// checked one by one and lowered, without parsing an address: "[2001:DB8:" gives "[2001:db8:".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return make_error("invalid IPv6 hostname");
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return result;
}

// The protocol lets the parser recognise the scheme's default port, which a Url reports as no
// port: "443" with "https" gives an empty text.
Result<std::string> canonicalize_port_for(std::string_view value, std::string_view protocol) {
  if (value.empty()) return std::string{};
  Url dummy;
  set_scheme(dummy, protocol);
  if (!run_parser(dummy, value, nullptr, StateOverride::port)) return make_error("invalid port");
  return dummy.port();
}

// Used for patterns, where the protocol need not be a fixed text. UrlPattern::create removes a
// default port beforehand when the protocol is a plain special scheme.
Result<std::string> canonicalize_port(std::string_view value) {
  return canonicalize_port_for(value, "");
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string{};
  const bool leading_slash = value[0] == '/';
  // Text without a leading slash, such as the part behind a group, would gain one from the parser.
  // "/-" goes in front and is cut off again afterwards. The "-" also keeps a leading "." from
  // being resolved as a dot segment: "/-." stays as it is, whereas "/." would collapse to "/".
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  Url dummy;
  if (!run_parser(dummy, modified, nullptr, StateOverride::path_start))
    return make_error("invalid pathname");
  std::string result(dummy.path());
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string{};
  Url dummy;
  // The parser appends to the record's path in this state, so the record must be switched to an
  // opaque path before the run.
  set_opaque_empty_path(dummy);
  if (!run_parser(dummy, value, nullptr, StateOverride::opaque_path))
    return make_error("invalid pathname");
  return std::string(dummy.path());
}

Result<std::string> canonicalize_search(std::string_view value) {
  // Like the userinfo and hash encodings this cannot fail, which process_init counts on.
  if (value.empty()) return std::string{};
  std::string out;
  // The query state with a state override: every code point up to the end, encoded with the
  // query set of a non-special URL (the dummy URL has no scheme).
  percent_encode(out, value, kQuerySet);
  return out;
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string{};
  std::string out;
  percent_encode(out, value, kFragmentSet);
  return out;
}

}  // namespace

// ---- Matching -------------------------------------------------------------------------------

namespace {

// In JavaScript's Unicode modes (the standard compiles with the "v" flag) an escaped letter must
// be a defined escape; std::regex would read "\\m" as "m".
bool is_valid_unicode_mode_regexp(std::string_view regexp) {
  for (std::size_t i = 0; i < regexp.size(); ++i) {
    if (regexp[i] != '\\') continue;
    // Stepping over the escaped character here makes "\\m" an escaped backslash followed by a
    // plain "m", not an escaped "m". A trailing backslash has nothing to escape and is refused.
    if (++i == regexp.size()) return false;
    const char c = regexp[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter && std::string_view("dDwWsSbBfnrtvcxukpP").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

// Runs one compiled component with one of two engines: PatternMatcher when there is no custom
// expression, std::regex otherwise. compile() must succeed once before exec(), which assumes that
// one engine is set; compile_component hands out a matcher only after that.
class ComponentMatcher {
 public:
  using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit ComponentMatcher(std::vector<Part> parts) : parts_(std::move(parts)) {
    for (const auto& part : parts_) {
      // The names are collected before compile() moves the parts away, in the order in which both
      // engines deliver their captures.
      if (part.type != PartType::fixed_text) names_.push_back(part.name);
      if (part.type == PartType::regexp) has_regexp_groups_ = true;
    }
  }

  Result<void> compile(const Options& options) {
    // Checked before the engine is built, since std::regex would accept such escapes and silently
    // match something else.
    for (const auto& part : parts_) {
      if (part.type == PartType::regexp && !is_valid_unicode_mode_regexp(part.value))
        return make_error("invalid regular expression in pattern");
    }
    if (!has_regexp_groups_) {
      // The parts are handed over to the matcher, so `parts_` must not be used after this point.
      program_.emplace(std::move(parts_), options.delimiter,
                       options.ignore_case ? IgnoreCase::yes : IgnoreCase::no);
      return {};
    }
    auto flags = std::regex::ECMAScript;
    if (options.ignore_case) flags |= std::regex::icase;
    // std::regex reports bad syntax, such as an unknown construct in a group, by throwing. It is
    // turned into a Result here.
    try {
      regex_.emplace(generate_regexp(parts_, options), flags);
    } catch (const std::regex_error&) {
      return make_error("invalid regular expression in pattern");
    }
    return {};
  }

  [[nodiscard]] bool has_regexp_groups() const { return has_regexp_groups_; }

  // RegExpBuiltinExec: the groups on a match, nothing otherwise.
  [[nodiscard]] std::optional<Groups> exec(std::string_view input) const {
    if (program_) {
      auto captures = program_->match(input);
      if (!captures) return std::nullopt;
      Groups groups;
      for (std::size_t i = 0; i < names_.size(); ++i) {
        // A group that took no part in the match yields nullopt, which callers can tell from a
        // group that matched an empty text.
        const auto& capture = (*captures)[i];
        groups.emplace_back(names_[i],
                            capture ? std::optional<std::string>(*capture) : std::nullopt);
      }
      return groups;
    }
    // A longer input counts as no match, which bounds the work std::regex may do. Components run
    // by PatternMatcher above are not subject to this limit.
    if (input.size() > UrlPattern::kMaxRegexInput) return std::nullopt;
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(input.begin(), input.end(), match, *regex_)) return std::nullopt;
    Groups groups;
    // Capture 0 is the whole match, so the group for names_[i] is capture i + 1. The values are
    // copied out because `match` refers to the caller's text.
    for (std::size_t i = 0; i < names_.size() && i + 1 < match.size(); ++i) {
      const auto& sub = match[i + 1];
      groups.emplace_back(names_[i],
                          sub.matched ? std::optional<std::string>(sub.str()) : std::nullopt);
    }
    return groups;
  }

 private:
  std::vector<Part> parts_;  // until compiled
  std::vector<std::string> names_;
  bool has_regexp_groups_ = false;
  std::optional<PatternMatcher> program_;  // components without regexp groups
  std::optional<std::regex> regex_;
};

namespace {

Result<UrlPattern::Component> compile_component(std::string_view input, EncodingCallback encode,
                                                const Options& options) {
  PatternParser parser(encode, options);
  auto parts = parser.parse(input);
  if (!parts) return std::move(parts).error();
  UrlPattern::Component component;
  // The normalised text has to be generated before the parts are moved into the matcher on the
  // next line.
  component.pattern = generate_pattern_string(*parts, options);
  auto matcher = std::make_shared<ComponentMatcher>(std::move(parts).value());
  if (auto s = matcher->compile(options); !s) return std::move(s).error();
  component.matcher = std::move(matcher);
  return component;
}

// Asks whether the protocol pattern can match a special scheme rather than comparing text, so
// "http{s}?" and "*" both count as special.
bool matches_special_scheme(const UrlPattern::Component& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.matcher->exec(scheme)) return true;
  }
  return false;
}

bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  // Recognises a literal "[" at the start, also when escaped as "\[" or placed in a group as "{[".
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// ---- Constructor string parsing ---------------------------------------------------------------

enum class ParseState : std::uint8_t {
  init,
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  done,
};

// Splits a pattern string at the URL delimiters by walking its tokens with a state machine. A
// component is the original text between `component_start_` and the current token, so its pattern
// syntax is kept for compile_component to parse later. Two rewinds resolve what cannot be known in
// advance: whether there is a protocol, and whether the authority has credentials. An instance
// serves one parse.
class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(input) {}

  Result<UrlPatternInit> parse() {
    auto tokens = tokenize(input_, TokenizePolicy::lenient);
    if (!tokens) return std::move(tokens).error();
    tokens_ = std::move(tokens).value();
    while (token_index_ < tokens_.size()) {
      // The default is to step to the next token. change_state() and rewind() set it to 0 because
      // they have already placed `token_index_` on a token that the new state must look at.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        // No ":" was found anywhere, so the pattern is relative. Its first token decides what it
        // starts with: "#a" is a hash, "?a" a search, and anything else a pathname.
        if (state_ == ParseState::init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(ParseState::hash, 1);
          } else if (is_search_prefix()) {
            change_state(ParseState::search, 1);
          } else {
            change_state(ParseState::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        // The end came without an "@", so the text has no credentials and is read again as a
        // hostname.
        if (state_ == ParseState::authority) {
          rewind_and_set_state(ParseState::hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Stores the last component, whose text runs up to the end token's offset, that is, the
        // end of the input.
        change_state(ParseState::done, 0);
        break;
      }
      // Inside braces delimiters are part of the pattern and must not split it: the "/" in
      // "example.com{/foo}?" does not start the pathname.
      if (tokens_[token_index_].type == TokenType::open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        // A "}" goes on to the switch below, where it matches none of the delimiters and the loop
        // simply steps past it.
        if (tokens_[token_index_].type == TokenType::close) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case ParseState::init:
          // A ":" directly before a letter is the start of a group name and not a separator.
          // "data:foo" therefore has no protocol, while "data\:foo" has one.
          if (is_non_special(token_index_, ":")) rewind_and_set_state(ParseState::protocol);
          break;
        case ParseState::protocol:
          if (is_non_special(token_index_, ":")) {
            // Must come before change_state(), which moves `component_start_` away from the
            // protocol's text and also uses the answer to choose the default pathname.
            if (auto s = compute_protocol_matches_special_scheme(); !s) return std::move(s).error();
            ParseState next = ParseState::pathname;
            std::size_t skip = 1;
            // "://" leads to the authority and is skipped as three tokens. A special scheme has an
            // authority even without slashes, while any other scheme goes straight on to its path.
            if (is_non_special(token_index_ + 1, "/") && is_non_special(token_index_ + 2, "/")) {
              next = ParseState::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = ParseState::authority;
            }
            change_state(next, skip);
          }
          break;
        case ParseState::authority:
          // Both branches go back to the start of the authority: an "@" shows that the text began
          // with a username, and the end of the authority shows that it was all hostname.
          if (is_non_special(token_index_, "@")) {
            rewind_and_set_state(ParseState::username);
          } else if (is_non_special(token_index_, "/") || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(ParseState::hostname);
          }
          break;
        case ParseState::username:
          if (is_non_special(token_index_, ":")) {
            change_state(ParseState::password, 1);
          } else if (is_non_special(token_index_, "@")) {
            change_state(ParseState::hostname, 1);
          }
          break;
        case ParseState::password:
          if (is_non_special(token_index_, "@")) change_state(ParseState::hostname, 1);
          break;
        case ParseState::hostname:
          // While a bracket is open, a ":" belongs to an IPv6 address as in "[::1]" and does not
          // start the port.
          if (is_non_special(token_index_, "[")) {
            ++ipv6_bracket_depth_;
          } else if (is_non_special(token_index_, "]")) {
            --ipv6_bracket_depth_;
          } else if (is_non_special(token_index_, ":") && ipv6_bracket_depth_ == 0) {
            change_state(ParseState::port, 1);
          } else if (is_non_special(token_index_, "/")) {
            // The "/" is the first character of the pathname, so nothing is skipped. "?" and "#"
            // are mere separators and are left out of their components.
            change_state(ParseState::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(ParseState::search, 1);
          } else if (is_hash_prefix()) {
            change_state(ParseState::hash, 1);
          }
          break;
        case ParseState::port:
          if (is_non_special(token_index_, "/")) {
            change_state(ParseState::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(ParseState::search, 1);
          } else if (is_hash_prefix()) {
            change_state(ParseState::hash, 1);
          }
          break;
        case ParseState::pathname:
          if (is_search_prefix()) {
            change_state(ParseState::search, 1);
          } else if (is_hash_prefix()) {
            change_state(ParseState::hash, 1);
          }
          break;
        case ParseState::search:
          if (is_hash_prefix()) change_state(ParseState::hash, 1);
          break;
        // The hash runs to the end, so a further "#" is ordinary text.
        case ParseState::hash:
        case ParseState::done:
          break;
      }
      token_index_ += token_increment_;
    }
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // Returns null for init, authority and done, which have no component of their own to store.
  std::optional<std::string>* field(ParseState state) {
    switch (state) {
      case ParseState::protocol:
        return &result_.protocol;
      case ParseState::username:
        return &result_.username;
      case ParseState::password:
        return &result_.password;
      case ParseState::hostname:
        return &result_.hostname;
      case ParseState::port:
        return &result_.port;
      case ParseState::pathname:
        return &result_.pathname;
      case ParseState::search:
        return &result_.search;
      case ParseState::hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void change_state(ParseState new_state, std::size_t skip) {
    // The text is taken while `token_index_` still stands on the delimiter, so this must come
    // before the skip below.
    if (auto* f = field(state_); f != nullptr) *f = make_component_string();
    if (state_ != ParseState::init && new_state != ParseState::done) {
      const bool from_before_host =
          state_ == ParseState::protocol || state_ == ParseState::authority ||
          state_ == ParseState::username || state_ == ParseState::password;
      const bool from_before_path =
          from_before_host || state_ == ParseState::hostname || state_ == ParseState::port;
      if (from_before_host &&
          (new_state == ParseState::port || new_state == ParseState::pathname ||
           new_state == ParseState::search || new_state == ParseState::hash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if (from_before_path && (new_state == ParseState::search || new_state == ParseState::hash) &&
          !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if ((from_before_path || state_ == ParseState::pathname) && new_state == ParseState::hash &&
          !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    token_index_ += skip;
    // The skip comes first, so that the separator does not become part of the new component.
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  // Unlike change_state() this stores nothing and fills in no defaults. The same text is about to
  // be read again under another state.
  void rewind_and_set_state(ParseState state) {
    rewind();
    state_ = state;
  }
  const Token& safe_token(std::size_t index) const {
    // Looking ahead past the end gives the end token, whose empty value equals none of the
    // delimiters.
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  bool is_non_special(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    // The value alone is not enough, since a "?" used as a modifier or a group with matching text
    // must not act as a delimiter.
    return token.type == TokenType::character || token.type == TokenType::escaped_character ||
           token.type == TokenType::invalid_character;
  }
  // The tokenizer marks an unescaped "?" as a modifier, so its neighbour decides. After a name,
  // expression, "}" or "*" it modifies that group; otherwise it starts the search. "/a?b" has the
  // search "b", while the "?" in "/:id?" makes the group optional. An escaped "?" is always taken
  // as the start.
  bool is_search_prefix() const {
    if (is_non_special(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::name || previous.type == TokenType::regexp ||
             previous.type == TokenType::close || previous.type == TokenType::asterisk);
  }
  bool is_hash_prefix() const { return is_non_special(token_index_, "#"); }

  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    // Offsets into the input are used instead of token values, so backslashes, colons and
    // parentheses stay in the text.
    const std::size_t start = safe_token(component_start_).index;
    return std::string(input_.substr(start, token.index - start));
  }

  // Compiles the protocol's text up to the current ":" as a pattern of its own. A protocol that
  // does not compile fails the whole constructor string.
  Result<void> compute_protocol_matches_special_scheme() {
    auto component =
        compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!component) return std::move(component).error();
    if (matches_special_scheme(*component)) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  ParseState state_ = ParseState::init;
};

// ---- URLPatternInit processing ----------------------------------------------------------------

enum class InitType : std::uint8_t { pattern, url };

// A base URL is literal text. When it flows into a pattern its special characters must be escaped:
// the path "/a+b" becomes "/a\+b".
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::pattern) return std::string(input);
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::url) return false;
  if (input.size() < 2) return false;
  // In a pattern the leading slash may be escaped or stand at the start of a group, as in "{/a}?".
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Patterns pass these all unset, so that absence can later turn into "*". Inputs to match pass
// empty strings.
struct ProcessDefaults {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};

// Merges defaults, base URL and the given components, with later ones overriding earlier ones.
// Patterns come out as raw text, to be encoded piece by piece when compiled, while URL input is
// canonicalised here.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const ProcessDefaults& defaults) {
  UrlPatternInit result;
  result.protocol = defaults.protocol;
  result.username = defaults.username;
  result.password = defaults.password;
  result.hostname = defaults.hostname;
  result.port = defaults.port;
  result.pathname = defaults.pathname;
  result.search = defaults.search;
  result.hash = defaults.hash;
  std::optional<Url> base_url;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed) return make_error("invalid base URL");
    base_url = std::move(parsed).value();
    const Url& base = *base_url;
    // A component is inherited from the base only if neither it nor a more significant one was
    // given. With a hostname given, for example, just the protocol is taken from the base.
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme(), type);
    // Credentials are not inherited by patterns, so a pattern with a base URL still matches any
    // username and password unless it names them.
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username)
      result.username = process_base_url_string(base.username(), type);
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password)
      result.password = process_base_url_string(base.password(), type);
    if (!init.protocol && !init.hostname)
      result.hostname = process_base_url_string(base.hostname(), type);
    // The port is not escaped because it consists of digits or is empty.
    if (!init.protocol && !init.hostname && !init.port) result.port = base.port();
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = process_base_url_string(base.path(), type);
    // An absent query or fragment in the base becomes empty, not unset, so a pattern that inherits
    // it requires it to be empty.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
      result.search = process_base_url_string(base.query().value_or(""), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash)
      result.hash = process_base_url_string(base.fragment().value_or(""), type);
  }
  const bool pattern = type == InitType::pattern;
  if (init.protocol) {
    std::string_view stripped = *init.protocol;
    // Both "https" and "https:" are accepted; one trailing colon is dropped.
    if (!stripped.empty() && stripped.back() == ':') stripped.remove_suffix(1);
    if (pattern) {
      result.protocol = std::string(stripped);
    } else {
      auto v = canonicalize_protocol(stripped);
      if (!v) return std::move(v).error();
      result.protocol = std::move(v).value();
    }
  }
  if (init.username) {
    if (pattern) {
      result.username = init.username;
    } else {
      result.username = canonicalize_userinfo(*init.username).value();
    }
  }
  if (init.password) {
    if (pattern) {
      result.password = init.password;
    } else {
      result.password = canonicalize_userinfo(*init.password).value();
    }
  }
  if (init.hostname) {
    if (pattern) {
      result.hostname = init.hostname;
    } else {
      auto v = canonicalize_hostname(*init.hostname);
      if (!v) return std::move(v).error();
      result.hostname = std::move(v).value();
    }
  }
  if (init.port) {
    if (pattern) {
      result.port = init.port;
    } else {
      // Uses the protocol already settled above, whether given, inherited or defaulted, so the
      // protocol must be processed before the port.
      auto v = canonicalize_port_for(*init.port, result.protocol.value_or(""));
      if (!v) return std::move(v).error();
      result.port = std::move(v).value();
    }
  }
  if (init.pathname) {
    result.pathname = init.pathname;
    // A relative pathname replaces what follows the last slash of the base path: "c" against
    // "/a/b" gives "/a/c". An opaque base path has no directories to resolve against and is left
    // out.
    if (base_url && base_url->has_opaque_path() == false &&
        !is_absolute_pathname(*result.pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->path(), type);
      const auto slash = base_path.rfind('/');
      if (slash != std::string::npos)
        result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
    }
    if (!pattern) {
      const std::string protocol = result.protocol.value_or("");
      // Without a protocol the path is treated like that of a special URL, so dot segments are
      // resolved. Other schemes get the opaque encoding.
      auto v = protocol.empty() || is_special_scheme(protocol)
                   ? canonicalize_pathname(*result.pathname)
                   : canonicalize_opaque_pathname(*result.pathname);
      if (!v) return std::move(v).error();
      result.pathname = std::move(v).value();
    }
  }
  if (init.search) {
    // The leading "?" is optional in the input and not part of the value. The same holds for "#"
    // in the hash below.
    std::string_view stripped = *init.search;
    if (!stripped.empty() && stripped.front() == '?') stripped.remove_prefix(1);
    result.search = pattern ? std::string(stripped) : canonicalize_search(stripped).value();
  }
  if (init.hash) {
    std::string_view stripped = *init.hash;
    if (!stripped.empty() && stripped.front() == '#') stripped.remove_prefix(1);
    result.hash = pattern ? std::string(stripped) : canonicalize_hash(stripped).value();
  }
  return result;
}

// Replaces invalid UTF-8 in all fields, since both the tokenizer and run_parser expect valid text.
UrlPatternInit lossy(const UrlPatternInit& init) {
  const auto fix = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s || text::is_valid_utf8(*s)) return s;
    return text::utf8_lossy(*s);
  };
  return UrlPatternInit{fix(init.protocol), fix(init.username), fix(init.password),
                        fix(init.hostname), fix(init.port),     fix(init.pathname),
                        fix(init.search),   fix(init.hash),     fix(init.base_url)};
}

}  // namespace
}  // namespace detail

// ---- UrlPattern -------------------------------------------------------------------------------

struct UrlPattern::Inputs {
  // The eight texts to be matched, in the form the patterns are compiled for: the protocol without
  // ":", the search without "?" and the hash without "#".
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url, bool ignore_case) {
  // The parser keeps a view of this string, so it is held in a local variable for as long as
  // parsing lasts.
  const std::string text =
      text::is_valid_utf8(pattern) ? std::string(pattern) : text::utf8_lossy(pattern);
  auto init = detail::ConstructorStringParser(text).parse();
  if (!init) return std::move(init).error();
  // Without a protocol and a base URL, the missing components would turn into wildcards unnoticed.
  if (!base_url && !init->protocol) return make_error("a relative pattern needs a base URL");
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, ignore_case);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& raw_init, bool ignore_case) {
  using namespace detail;
  const UrlPatternInit init = lossy(raw_init);
  auto processed_result = process_init(init, InitType::pattern, {});
  if (!processed_result) return std::move(processed_result).error();
  UrlPatternInit& processed = processed_result.value();
  for (auto* field :
       {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
        &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
    // Components still unset here were given neither directly nor through the base URL, and so
    // match anything.
    if (!*field) *field = "*";
  }
  // URLs report their scheme's default port as empty, so a pattern for "https" with port "443"
  // must look for an empty port. This works on the protocol's text, so a protocol such as
  // "http{s}?" is not affected.
  if (is_special_scheme(*processed.protocol) &&
      *processed.port == std::to_string(default_port(*processed.protocol))) {
    processed.port = "";
  }
  UrlPattern pattern;
  // `input` points into `processed` and `target` into `pattern`; both live until the function
  // returns.
  struct Step {
    Component* target;
    const std::string* input;
    EncodingCallback encode;
    Options options;
  };
  // Decided on the raw text, because the callback must be chosen before the hostname is parsed.
  const bool ipv6 = hostname_pattern_is_ipv6(*processed.hostname);
  const Step first_steps[] = {
      {&pattern.protocol_, &*processed.protocol, canonicalize_protocol, kDefaultOptions},
      {&pattern.username_, &*processed.username, canonicalize_userinfo, kDefaultOptions},
      {&pattern.password_, &*processed.password, canonicalize_userinfo, kDefaultOptions},
      {&pattern.hostname_, &*processed.hostname,
       ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname, kHostnameOptions},
      {&pattern.port_, &*processed.port, canonicalize_port, kDefaultOptions},
  };
  // These five are compiled without ignore_case, so the flag affects the pathname, search and hash
  // alone. The protocol's matcher also has to exist before the pathname's options can be chosen
  // below.
  for (const auto& step : first_steps) {
    auto component = compile_component(*step.input, step.encode, step.options);
    if (!component) return std::move(component).error();
    *step.target = std::move(component).value();
  }
  Options compile_options = kDefaultOptions;
  compile_options.ignore_case = ignore_case;
  Options path_options = kPathnameOptions;
  path_options.ignore_case = ignore_case;
  // Decides how the pathname is read. For a special scheme it has "/" segments, so "/:id" stops at
  // the next slash; for others it is opaque, with no delimiter and no prefix.
  const bool special = matches_special_scheme(pattern.protocol_);
  const Step last_steps[] = {
      {&pattern.pathname_, &*processed.pathname,
       special ? canonicalize_pathname : canonicalize_opaque_pathname,
       special ? path_options : compile_options},
      {&pattern.search_, &*processed.search, canonicalize_search, compile_options},
      {&pattern.hash_, &*processed.hash, canonicalize_hash, compile_options},
  };
  for (const auto& step : last_steps) {
    auto component = compile_component(*step.input, step.encode, step.options);
    if (!component) return std::move(component).error();
    *step.target = std::move(component).value();
  }
  return pattern;
}

// True as soon as one component contains a custom expression that is not just a spelled-out
// wildcard.
bool UrlPattern::has_regexp_groups() const {
  for (const Component* c :
       {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_}) {
    if (c->matcher->has_regexp_groups()) return true;
  }
  return false;
}

// All eight components must match. The first one that fails ends the search, and the result filled
// so far is discarded.
std::optional<UrlPatternResult> UrlPattern::match(const Inputs& in) const {
  UrlPatternResult result;
  const std::pair<const Component*, std::pair<const std::string*, UrlPatternComponentResult*>>
      steps[] = {
          {&protocol_, {&in.protocol, &result.protocol}},
          {&username_, {&in.username, &result.username}},
          {&password_, {&in.password, &result.password}},
          {&hostname_, {&in.hostname, &result.hostname}},
          {&port_, {&in.port, &result.port}},
          {&pathname_, {&in.pathname, &result.pathname}},
          {&search_, {&in.search, &result.search}},
          {&hash_, {&in.hash, &result.hash}},
      };
  for (const auto& [component, io] : steps) {
    auto groups = component->matcher->exec(*io.first);
    if (!groups) return std::nullopt;
    io.second->input = *io.first;
    // Groups are kept per component, so the automatic name "0" may occur in several of them.
    io.second->groups = std::move(*groups);
  }
  return result;
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  Inputs in;
  in.protocol = std::string(url.scheme());
  in.username = url.username();
  in.password = url.password();
  in.hostname = url.hostname();
  in.port = url.port();
  in.pathname = std::string(url.path());
  // An absent query and an empty one look the same to a pattern; the fragment is treated likewise.
  in.search = std::string(url.query().value_or(""));
  in.hash = std::string(url.fragment().value_or(""));
  return match(in);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    // An input or base that does not parse counts as no match and is not reported as an error.
    if (!parsed) return std::nullopt;
    base = std::move(parsed).value();
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return std::nullopt;
  return exec(*url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  using namespace detail;
  // Components missing from the input are matched as empty text, not as wildcards. An input with
  // just a pathname does not match a pattern whose hostname is "example.com".
  ProcessDefaults defaults{"", "", "", "", "", "", "", ""};
  auto applied = process_init(lossy(input), InitType::url, defaults);
  if (!applied) return std::nullopt;
  Inputs in;
  in.protocol = applied->protocol.value_or("");
  in.username = applied->username.value_or("");
  in.password = applied->password.value_or("");
  in.hostname = applied->hostname.value_or("");
  in.port = applied->port.value_or("");
  in.pathname = applied->pathname.value_or("");
  in.search = applied->search.value_or("");
  in.hash = applied->hash.value_or("");
  return match(in);
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  // Does the full match and throws the groups away, so it costs as much as exec().
  return exec(input, base_url).has_value();
}
bool UrlPattern::test(const Url& url) const { return exec(url).has_value(); }
bool UrlPattern::test(const UrlPatternInit& input) const { return exec(input).has_value(); }

}  // namespace brevanto::url

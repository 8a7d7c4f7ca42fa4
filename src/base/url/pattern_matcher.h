// The parts of a URL pattern component (https://urlpattern.spec.whatwg.org/#part) and our own
// matcher for the components that have no regexp groups. Used by the URL pattern alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::url::detail {

enum class PartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type = PartType::fixed_text;
  std::string value;
  Modifier modifier = Modifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

enum class IgnoreCase : std::uint8_t { no, yes };

// Components without regexp groups (fixed text and wildcards, with or without modifiers) run as
// a small program equivalent to the regular expression the standard generates for them, on a
// backtracking machine that tries alternatives in the same order as the ECMAScript matcher, so
// the same groups come out. Nothing but the (instruction, position) pair decides whether the
// rest of a match can succeed, so each pair is tried once: the work is bounded by instructions x
// input length x wildcard span, and the machine keeps its own stack.
class PatternMatcher {
 public:
  // One capture per part that is not fixed text, in order; absent when its group took no part.
  using Captures = std::vector<std::optional<std::string_view>>;

  // `parts` hold no regexp part; `delimiter` is one ASCII character or empty.
  PatternMatcher(std::vector<Part> parts, std::string_view delimiter, IgnoreCase ignore_case);
  PatternMatcher(const PatternMatcher&) = delete;
  PatternMatcher& operator=(const PatternMatcher&) = delete;

  // The captures (views into `input`) when the whole input matches.
  [[nodiscard]] std::optional<Captures> match(std::string_view input) const;

 private:
  enum class Op : std::uint8_t { literal, segment, full, split, jump, save, match };
  struct Inst {
    Op op;
    bool nonempty = false;  // wildcard: matching nothing fails (a repeated or optional atom)
    std::string_view text;  // literal: a view into parts_
    std::uint32_t x = 0;    // split: first choice; jump: target; save: capture slot
    std::uint32_t y = 0;    // split: second choice
  };

  [[nodiscard]] std::uint32_t here() const;
  void emit(Inst inst);
  void emit_literal(std::string_view text);
  void emit_wildcard(PartType type, bool nonempty);
  std::uint32_t emit_split();
  void compile();
  [[nodiscard]] bool equal_text(std::string_view a, std::string_view b) const;
  [[nodiscard]] std::size_t wildcard_limit(Op op, std::string_view input, std::size_t pos) const;

  const std::vector<Part> parts_;  // never resized: the program's literals point into it
  std::string delimiter_;
  IgnoreCase ignore_case_;
  std::vector<Inst> program_;
  std::size_t slots_ = 0;
};

}  // namespace brevanto::url::detail

#include "src/base/url/pattern_matcher.h"

#include <utility>

namespace brevanto::url::detail {

PatternMatcher::PatternMatcher(std::vector<Part> parts, std::string_view delimiter,
                               IgnoreCase ignore_case)
    : parts_(std::move(parts)), delimiter_(delimiter), ignore_case_(ignore_case) {
  compile();
}

std::uint32_t PatternMatcher::here() const { return static_cast<std::uint32_t>(program_.size()); }
void PatternMatcher::emit(Inst inst) { program_.push_back(inst); }
void PatternMatcher::emit_literal(std::string_view text) {
  if (!text.empty()) emit({Op::literal, false, text});
}
void PatternMatcher::emit_wildcard(PartType type, bool nonempty) {
  emit({type == PartType::full_wildcard ? Op::full : Op::segment, nonempty, {}});
}
// A split whose second choice is patched once the end of the optional piece is known.
std::uint32_t PatternMatcher::emit_split() {
  const auto at = here();
  emit({Op::split, false, {}, at + 1, 0});
  return at;
}

void PatternMatcher::compile() {
  std::uint32_t slot = 0;
  for (const auto& part : parts_) {
    if (part.type == PartType::fixed_text) {
      // "(?:text)" with its modifier; a repeated empty text matches nothing but the empty string.
      if (part.value.empty() || part.modifier == Modifier::none) {
        emit_literal(part.modifier == Modifier::none ? std::string_view(part.value) : "");
        continue;
      }
      if (part.modifier == Modifier::one_or_more) emit_literal(part.value);
      if (part.modifier == Modifier::optional) {
        const auto split = emit_split();
        emit_literal(part.value);
        program_[split].y = here();
      } else {
        const auto loop = emit_split();
        emit_literal(part.value);
        emit({Op::jump, false, {}, loop});
        program_[loop].y = here();
      }
      continue;
    }
    const std::uint32_t open = slot++ * 2;
    const bool affixed = !part.prefix.empty() || !part.suffix.empty();
    std::uint32_t skip = 0;
    const bool may_skip =
        part.modifier == Modifier::optional || (affixed && part.modifier == Modifier::zero_or_more);
    if (may_skip) skip = emit_split();
    emit_literal(part.prefix);
    emit({Op::save, false, {}, open});
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      // "(value)" or "(value)?"; an optional atom that matches nothing is not taken.
      emit_wildcard(part.type, part.modifier == Modifier::optional && !affixed);
    } else if (!affixed) {
      // "((?:value)*)" or "((?:value)+)": repetitions after the required ones match something.
      if (part.modifier == Modifier::one_or_more) emit_wildcard(part.type, false);
      const auto loop = emit_split();
      emit_wildcard(part.type, true);
      emit({Op::jump, false, {}, loop});
      program_[loop].y = here();
    } else {
      // "prefix((?:value)(?:suffix prefix(?:value))*)suffix", optional as a whole for "*".
      emit_wildcard(part.type, false);
      const auto loop = emit_split();
      emit_literal(part.suffix);
      emit_literal(part.prefix);
      emit_wildcard(part.type, false);
      emit({Op::jump, false, {}, loop});
      program_[loop].y = here();
    }
    emit({Op::save, false, {}, open + 1});
    emit_literal(part.suffix);
    if (may_skip) program_[skip].y = here();
  }
  emit({Op::match, false, {}});
  slots_ = slot * 2;
}

bool PatternMatcher::equal_text(std::string_view a, std::string_view b) const {
  if (ignore_case_ == IgnoreCase::no) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Where a wildcard starting at `pos` may end at the latest: "[^<delimiter>]+?" stops at the
// delimiter, ".*" at a line terminator.
std::size_t PatternMatcher::wildcard_limit(Op op, std::string_view input, std::size_t pos) const {
  std::size_t end = pos;
  if (op == Op::segment) {
    while (end < input.size() && (delimiter_.empty() || input[end] != delimiter_[0])) ++end;
  } else {
    while (end < input.size() && input[end] != '\n' && input[end] != '\r') ++end;
  }
  return end;
}

std::optional<PatternMatcher::Captures> PatternMatcher::match(std::string_view input) const {
  constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  // Backtrack entries: try an instruction at a position, restore a capture slot, or try the
  // next end of a wildcard (segment wildcards shortest first, ".*" longest first).
  enum class Kind : std::uint8_t { attempt, restore, next_end };
  struct Entry {
    Kind kind;
    std::uint32_t pc;
    std::size_t a;  // attempt: position; restore: old value; next_end: the end to try
    std::size_t b;  // next_end: the last end to try
  };
  const std::size_t width = input.size() + 1;
  std::vector<bool> visited(program_.size() * width);
  std::vector<std::size_t> slots(slots_, kUnset);
  std::vector<Entry> stack{{Kind::attempt, 0, 0, 0}};
  bool matched = false;
  while (!matched && !stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    std::uint32_t pc = entry.pc;
    std::size_t pos = entry.a;
    if (entry.kind == Kind::restore) {
      slots[pc] = entry.a;
      continue;
    }
    if (entry.kind == Kind::next_end) {
      const bool shortest_first = program_[pc].op == Op::segment;
      if (entry.a != entry.b) {
        stack.push_back({Kind::next_end, pc, shortest_first ? entry.a + 1 : entry.a - 1, entry.b});
      }
      pc += 1;
      pos = entry.a;
    }
    while (true) {
      const std::size_t bit = pc * width + pos;
      if (visited[bit]) break;
      visited[bit] = true;
      const Inst& inst = program_[pc];
      if (inst.op == Op::match) {
        matched = pos == input.size();
        break;
      }
      if (inst.op == Op::literal) {
        if (input.size() - pos < inst.text.size() ||
            !equal_text(input.substr(pos, inst.text.size()), inst.text))
          break;
        pos += inst.text.size();
        ++pc;
      } else if (inst.op == Op::save) {
        stack.push_back({Kind::restore, inst.x, slots[inst.x], 0});
        slots[inst.x] = pos;
        ++pc;
      } else if (inst.op == Op::split) {
        stack.push_back({Kind::attempt, inst.y, pos, 0});
        pc = inst.x;
      } else if (inst.op == Op::jump) {
        pc = inst.x;
      } else {
        const std::size_t limit = wildcard_limit(inst.op, input, pos);
        // Ends from `first` to `last`, in the order the regular expression tries them.
        std::size_t first = 0;
        std::size_t last = 0;
        if (inst.op == Op::segment) {
          if (limit == pos) break;
          first = pos + 1;
          last = limit;
        } else {
          const std::size_t shortest = inst.nonempty ? pos + 1 : pos;
          if (limit < shortest) break;
          first = limit;
          last = shortest;
        }
        if (first != last) {
          const std::size_t next = inst.op == Op::segment ? first + 1 : first - 1;
          stack.push_back({Kind::next_end, pc, next, last});
        }
        pos = first;
        ++pc;
      }
    }
  }
  if (!matched) return std::nullopt;
  Captures captures;
  for (std::size_t i = 0; i < slots_ / 2; ++i) {
    const std::size_t begin = slots[i * 2];
    const std::size_t end = slots[i * 2 + 1];
    captures.push_back(begin == kUnset || end == kUnset
                           ? std::nullopt
                           : std::optional<std::string_view>(input.substr(begin, end - begin)));
  }
  return captures;
}

}  // namespace brevanto::url::detail

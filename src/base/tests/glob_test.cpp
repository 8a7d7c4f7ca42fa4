/*
 * Checks glob_match on a table of small patterns and on one pattern built to punish backtracking.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/base/glob.h"

namespace brevanto {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

TEST(Glob, MatchesStarsQuestionMarksAndLiterals) {
  // A star may match nothing, a question mark needs exactly one character, and brackets are plain
  // text. banana has three a's, so *a*a* fits but *a*a*a*a* cannot.
  constexpr Case kCases[] = {
      {"main", "main", true},  {"main", "main2", false},  {"main", "mai", false},
      {"main", "Main", false}, {"*", "", true},           {"*", "anything", true},
      {"", "", true},          {"", "main", false},       {"m*", "main", true},
      {"*n", "main", true},    {"m*n", "main", true},     {"m*x", "main", false},
      {"?ain", "main", true},  {"?", "", false},          {"m??n", "main", true},
      {"m?n", "main", false},  {"*a*a*", "banana", true}, {"*a*a*a*a*", "banana", false},
      {"[ab]", "a", false},    {"[ab]", "[ab]", true},    {"**", "x", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, StaysFastOnPathologicalPatterns) {
  // No b in the text means every placement of the a's fails, which naive backtracking would try
  // one by one.
  const std::string text(20000, 'a');
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_FALSE(glob_match(pattern, text));
}

}  // namespace
}  // namespace brevanto

/*
 * Compiles remote page patterns and tests URLs against them. Parts left open at the end of a
 * pattern match anything, while scheme, host and port must agree.
 */
#include <gtest/gtest.h>

#include "manifest/remote_pattern.h"

namespace brevanto::manifest {
namespace {

TEST(RemotePattern, AnOpenPathQueryOrFragmentBecomesAWildcard) {
  struct Row {
    const char* pattern;
    const char* url;
    bool match;
  };
  // A pattern with /app?view=1 fixes path and query and leaves just the fragment open, so #f
  // passes but view=2 does not.
  constexpr Row kRows[] = {
      {"https://h.test/*", "https://h.test/x/y?q=1#f", true},
      {"https://h.test", "https://h.test/x/y?q=1#f", true},
      {"https://h.test/", "https://h.test/x?q", true},
      {"https://h.test/app/*", "https://h.test/app/inbox?q#f", true},
      {"https://h.test/app/*", "https://h.test/other", false},
      {"https://h.test/app?view=1", "https://h.test/app?view=1#f", true},
      {"https://h.test/app?view=1", "https://h.test/app?view=2", false},
      {"https://h.test/*", "http://h.test/", false},
      {"https://h.test/*", "https://h.test:444/", false},
      {"https://h.test/*", "https://g.test/", false},
  };
  for (const auto& row : kRows) {
    const auto pattern = compile_remote_pattern(row.pattern);
    // Must hold before the pattern is dereferenced below.
    ASSERT_TRUE(pattern.ok()) << row.pattern << ": " << pattern.error().message;
    EXPECT_EQ((*pattern)->test(row.url), row.match) << row.pattern << " vs " << row.url;
  }
}

TEST(RemotePattern, ATextThatIsNoPatternFails) {
  // These lack a scheme, leave a group open or leave an address bracket open.
  for (const char* text : {"", "mail.brevanto.com/*", "https://h.test/(", "https://[::1/*"}) {
    EXPECT_FALSE(compile_remote_pattern(text).ok()) << text;
  }
}

}  // namespace
}  // namespace brevanto::manifest

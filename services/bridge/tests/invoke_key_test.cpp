/*
 * Checks the invoke key from two sides: the literal that the rendered page script carries must be
 * the one InvokeKey accepts, and near misses must be refused. The page script tests check that its
 * placeholders are filled.
 */
#include <set>

#include <gtest/gtest.h>

#include "services/bridge/invoke_key.h"
#include "services/bridge/page_script.h"

namespace brevanto::bridge {
namespace {

// Empty when the marker is missing, so the length check in the caller fails rather than the
// lookup.
std::string key_in(const std::string& script) {
  const std::string marker = "var INVOKE_KEY = \"";
  const auto at = script.find(marker);
  if (at == std::string::npos) return {};
  return script.substr(at + marker.size(),
                       script.find('"', at + marker.size()) - at - marker.size());
}

TEST(InvokeKey, DrawnKeysAreTwentyZ85CharactersAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto key = InvokeKey::draw();
    ASSERT_TRUE(key.ok());
    const std::string text = key_in(render_bridge_script(*key, PathStyle::Windows));
    EXPECT_EQ(text.size(), 20u);
    EXPECT_TRUE(key->matches(text));
    // A quote or backslash would end or alter the JavaScript string literal that holds the key.
    EXPECT_EQ(text.find_first_of("\"\\'"), std::string::npos);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(InvokeKey, MatchesOnlyTheWholeKey) {
  const auto key = InvokeKey::for_testing("0123456789abcdefghij");
  EXPECT_TRUE(key.matches("0123456789abcdefghij"));
  // Empty, one short, one long, first character changed, last character in the other case.
  for (const char* other : {"", "0123456789abcdefghi", "0123456789abcdefghijk",
                            "1123456789abcdefghij", "0123456789abcdefghiJ"}) {
    EXPECT_FALSE(key.matches(other)) << other;
  }
  // An empty key refuses even the equal empty text.
  EXPECT_FALSE(InvokeKey::for_testing("").matches(""));
}

TEST(PageScript, WindowsPathConstants) {
  const std::string script = render_bridge_script(InvokeKey::for_testing("k"), PathStyle::Windows);
  EXPECT_NE(script.find(R"(sep: "\\", delimiter: ";")"), std::string::npos);
  for (const char* placeholder : {"__BREVANTO_INVOKE_KEY__", "__BREVANTO_BRIDGE_URL__",
                                  "__BREVANTO_PATH_SEP__", "__BREVANTO_PATH_DELIMITER__"}) {
    EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
    // The template must still hold the name; otherwise its absence above would prove nothing about
    // the replacement.
    EXPECT_NE(bridge_script_template().find(placeholder), std::string::npos) << placeholder;
  }
}

}  // namespace
}  // namespace brevanto::bridge

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "src/shell/local_origin.h"

namespace brevanto::shell {
namespace {

AssetLookup table(std::map<std::string, std::string> assets) {
  return [assets =
              std::move(assets)](std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
    const auto it = assets.find(std::string(key));
    if (it == assets.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  };
}

TEST(LocalOrigin, EveryPathEndsAtTheOnlyPage) {
  const auto lookup = table({{"/index.html", "page"}});
  for (const char* path : {"", "/", "/index.html", "/index", "/mail/INBOX", "/a%20b/", "/%2"}) {
    const auto asset = find_local_asset(path, lookup);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->key, "/index.html") << path;
    EXPECT_EQ(asset->content_type, "text/html") << path;
    EXPECT_EQ(std::string(asset->body.begin(), asset->body.end()), "page") << path;
  }
}

TEST(LocalOrigin, LooksUpInOrderAfterDecoding) {
  const auto lookup = table({{"/index.html", "root"},
                             {"/a b.js", "script"},
                             {"/docs.html", "docs page"},
                             {"/guide/index.html", "guide"},
                             {"/guide.html", "guide page"}});
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  constexpr Case kCases[] = {
      {"/a%20b.js", "/a b.js", "text/javascript"},
      {"/a%20b.js/", "/a b.js", "text/javascript"},  // one trailing "/" dropped
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide.html", "text/html"},  // ".html" before "/index.html"
      {"/guide/", "/guide.html", "text/html"},
      {"/guide//", "/guide//index.html", nullptr},  // only one "/" dropped: falls through
      {"/missing", "/index.html", "text/html"},
  };
  for (const auto& c : kCases) {
    const auto asset = find_local_asset(c.path, lookup);
    ASSERT_TRUE(asset) << c.path;
    if (c.type == nullptr) {
      EXPECT_EQ(asset->key, "/index.html") << c.path;
      continue;
    }
    EXPECT_EQ(asset->key, c.key) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
  }
}

TEST(LocalOrigin, EmptyTableServesNothing) {
  EXPECT_FALSE(find_local_asset("/", table({})));
  EXPECT_FALSE(find_local_asset("/", AssetLookup{}));
}

TEST(LocalOrigin, PercentDecodingKeepsMalformedEscapes) {
  EXPECT_EQ(percent_decode("%41%2fb%zz%4"), "A/b%zz%4");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("plugin%3Anotification%7Cnotify"), "plugin:notification|notify");
}

TEST(LocalOrigin, AnswersCorsOnlyForTheDocumentsOwnOrigin) {
  constexpr const char* kPage = "https://mail.example.com:8443/mail/INBOX?x#y";
  EXPECT_EQ(origin_of(kPage), "https://mail.example.com:8443");
  EXPECT_EQ(origin_of("https://user:pw@h.example/p"), "https://h.example");
  EXPECT_EQ(origin_of("local://localhost/index.html"), "local://localhost");
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(allowed_origin("https://mail.example.com:8443", kPage),
            "https://mail.example.com:8443");
  EXPECT_FALSE(allowed_origin("https://mail.example.com", kPage));  // port differs
  EXPECT_FALSE(allowed_origin("https://evil.example", kPage));      // a framed page
  EXPECT_FALSE(allowed_origin("null", "about:blank"));
  EXPECT_FALSE(allowed_origin("", kPage));
}

}  // namespace
}  // namespace brevanto::shell

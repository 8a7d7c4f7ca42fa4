/*
 * Pins which embedded asset answers a path of the local origin, and with which MIME type and
 * bytes. AssetTable finds an asset by its exact key, and serve_local_asset adds the fallbacks
 * around that lookup. The first tests use the shipped table, where every tried path ends at the
 * offline page, and the last uses four tiny assets that make each step of the lookup visible.
 */
#include <gtest/gtest.h>

#include <string>

#include "manifest/local_assets.h"

namespace brevanto::manifest {
namespace {

// The page, byte for byte: six lines, CRLF after each, U+2026 ellipses, the Arabic paragraph
// with its kasratan (U+064D) and shadda (U+0651).
constexpr char kOfflinePage[] =
    "<!doctype html>\r\n"
    "<html lang=\"en\">\r\n"
    "<head><meta charset=\"utf-8\"><title>Brevanto</title>\r\n"
    "<style>body{margin:0;display:grid;place-items:center;height:100vh;"
    "font-family:'Segoe UI',Tahoma,sans-serif;background:#f7f8fc;color:#20243a;"
    "text-align:center}h1{color:#32156f}</style></head>\r\n"
    "<body><div><h1>Brevanto</h1>"
    "<p>Connecting to Brevanto\u2026 Check your internet connection if this takes long.</p>"
    "<p dir=\"rtl\" lang=\"ar\">"
    "\u062c\u0627\u0631\u064d \u0627\u0644\u0627\u062a\u0635\u0627\u0644 "
    "\u0628\u0628\u0631\u064a\u0641\u0627\u0646\u062a\u0648\u2026 "
    "\u062a\u062d\u0642\u0651\u0642 \u0645\u0646 \u0627\u062a\u0635\u0627\u0644\u0643 "
    "\u0628\u0627\u0644\u0625\u0646\u062a\u0631\u0646\u062a \u0625\u0630\u0627 "
    "\u0637\u0627\u0644 \u0627\u0644\u0627\u0646\u062a\u0638\u0627\u0631."
    "</p></div></body>\r\n"
    "</html>\r\n";

TEST(OfflinePage, IsTheOnlyAssetAndHasExactlyTheSixLines) {
  const AssetTable table(offline_assets());
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_EQ(table.entries()[0].key, "/index.html");
  EXPECT_EQ(table.get("/index.html"), std::string(kOfflinePage));
  // The table itself adds no leading slash and has no fallback; both belong to serve_local_asset.
  EXPECT_EQ(table.get("index.html"), std::nullopt);
}

TEST(OfflinePage, EveryPathOfTheLocalOriginServesThePageAsHtml) {
  const AssetTable table(offline_assets());
  // Broken escapes such as /%zz must lead to the page and not to an error. /style.css is served as
  // text/html because the type follows the asset found, not the path asked for.
  for (const char* path : {"", "/", "/index.html", "/index.html/", "/index", "/%69ndex.html",
                           "/mail/INBOX", "/style.css", "/a/b/", "%", "/%zz", "//"}) {
    const auto served = serve_local_asset(table, path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(served->key, "/index.html") << path;
    EXPECT_EQ(served->mime, "text/html") << path;
    EXPECT_EQ(served->bytes, kOfflinePage) << path;
    EXPECT_FALSE(served->content_security_policy.has_value()) << path;
  }
}

// Several assets show the order of the lookup: the path, then ".html", then "/index.html",
// then the root page.
constexpr std::uint8_t kA[] = {'a'};
constexpr std::uint8_t kB[] = {'b'};
constexpr std::uint8_t kC[] = {'c'};
constexpr std::uint8_t kRoot[] = {'r'};
// The root page stands last so that the final check can drop it by taking the first three.
constexpr EmbeddedAsset kAssets[] = {
    {"/a.html", kA}, {"/b/index.html", kB}, {"/c", kC}, {"/index.html", kRoot}};

TEST(LocalAssets, LookUpThePathThenHtmlThenIndexThenTheRootPage) {
  struct Row {
    const char* path;
    const char* key;
    const char* mime;
  };
  // For /b there is neither /b nor /b.html, so /b/index.html is served. /c is found directly and,
  // having no extension, gets the generic binary type.
  constexpr Row kRows[] = {
      {"/a", "/a.html", "text/html"},
      {"/a.html", "/a.html", "text/html"},
      {"/%61", "/a.html", "text/html"},
      {"/b", "/b/index.html", "text/html"},
      {"/b/", "/b/index.html", "text/html"},
      {"/c", "/c", "application/octet-stream"},
      {"/c/", "/c", "application/octet-stream"},
      {"c", "/c", "application/octet-stream"},
      {"/c//", "/index.html", "text/html"},  // one trailing "/" is dropped, not two
      {"/missing", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  const AssetTable table(kAssets);
  for (const auto& row : kRows) {
    const auto served = serve_local_asset(table, row.path);
    ASSERT_TRUE(served.has_value()) << row.path;
    EXPECT_EQ(served->key, row.key) << row.path;
    EXPECT_EQ(served->mime, row.mime) << row.path;
  }
  // With no root page there is no last resort, so an unknown path yields no asset.
  const AssetTable without_root(std::span<const EmbeddedAsset>(kAssets).first(3));
  EXPECT_FALSE(serve_local_asset(without_root, "/missing").has_value());
}

}  // namespace
}  // namespace brevanto::manifest

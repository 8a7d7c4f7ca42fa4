// The app and path groups: identity answers, per-user folders, and path text operations in
// both platform styles.
#include "services/bridge/builtin/paths.h"
#include "services/bridge/tests/bridge_fixture.h"

namespace brevanto::bridge::testing {
namespace {

// Each expected answer is the raw JSON text of the response body, so a string keeps its own quotes
// while the boolean has none. The identity values are the ones test_builtin_config hands to the
// bridge in the fixture's constructor.
TEST_F(BridgeTest, AppGroupAnswersTheIdentity) {
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:app|name", "\"Brevanto\""},
      {"plugin:app|version", "\"1.0.0\""},
      {"plugin:app|identifier", "\"com.brevanto.desktop\""},
      {"plugin:app|bundle_type", "\"nsis\""},
      {"plugin:app|shell_version", "\"0.1.0-test\""},
      {"plugin:app|supports_multiple_windows", "false"},
  };
  for (const auto& [address, answer] : cases)
    EXPECT_EQ(call(address, "{}").body, answer) << address;

  // The handler text ends in the channel id, 4, and remove_listener later names the same listener
  // by that id as channelId.
  EXPECT_EQ(
      call("plugin:app|register_listener", R"({"event":"back","handler":"__CHANNEL__:4"})").body,
      "null");
  EXPECT_EQ(call("plugin:app|remove_listener", R"({"event":"back","channelId":4})").body, "null");
  // The same request fails the second time because the first removal took the listener out. A
  // failure body is the plain message, without the JSON quotes a successful string answer has.
  EXPECT_EQ(call("plugin:app|remove_listener", R"({"event":"back","channelId":4})").body,
            "listener for event back and channel 4 not found");
}

TEST_F(BridgeTest, AppListenersGoWithTheirDocument) {
  ASSERT_EQ(
      call("plugin:app|register_listener", R"({"event":"back","handler":"__CHANNEL__:4"})").body,
      "null");
  // Registering a listener opens its channel, and the channel stays open for as long as the group
  // keeps the listener.
  EXPECT_EQ(bridge.channels().open_count(), 1u);
  // A new document in the same web view ends the listeners of the old one, with no remove_listener
  // call from the page.
  bridge.document_started("main");
  EXPECT_EQ(bridge.channels().open_count(), 0u);  // the group let the channel go
  EXPECT_EQ(call("plugin:app|remove_listener", R"({"event":"back","channelId":4})").body,
            "listener for event back and channel 4 not found");
}

TEST_F(BridgeTest, PathGroupResolvesTheUserFolders) {
  // AppConfig and AppData sit under the roaming folder, the others under the local one, and AppLog
  // adds "logs". The extra path is normalized after joining: "x/../y.json" loses "x" to the ".."
  // and leaves y.json directly in the application's folder.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"directory":"AppConfig"})", "\"/home/u/.config/com.brevanto.desktop\""},
      {R"({"directory":"AppData","path":"x/../y.json"})",
       "\"/home/u/.config/com.brevanto.desktop/y.json\""},
      {R"({"directory":"AppLocalData"})", "\"/home/u/.local/share/com.brevanto.desktop\""},
      {R"({"directory":"AppCache"})", "\"/home/u/.local/share/com.brevanto.desktop\""},
      {R"({"directory":"AppLog"})", "\"/home/u/.local/share/com.brevanto.desktop/logs\""},
      {R"({"directory":"Home"})",
       "invalid args `directory` for command `resolve_directory`: unknown directory `Home`, "
       "expected AppConfig, "
       "AppData, AppLocalData, AppCache or AppLog"},
      {R"({"directory":7})", "invalid args `directory` for command `resolve_directory`: "},
  };
  for (const auto& [body, answer] : cases) {
    const Response r = call("plugin:path|resolve_directory", body);
    // rfind with position 0 succeeds just when the body starts with the expected text. The last
    // row depends on this, since it gives the start of the message and leaves the detail about the
    // wrong type open.
    EXPECT_EQ(r.body.rfind(answer, 0), 0u) << body << " -> " << r.body;
  }
  EXPECT_EQ(call("plugin:path|resolve_external_bin", "{}").body,
            "no external programs are bundled with this program");
  // The ".." cancels the "a" before it, which leaves "b" and "c.txt".
  EXPECT_EQ(call("plugin:path|join", R"({"paths":["a","..","b","c.txt"]})").body, "\"b/c.txt\"");
  EXPECT_EQ(call("plugin:path|basename", R"({"path":"/a/b.tar.gz","ext":".gz"})").body,
            "\"b.tar\"");
  EXPECT_EQ(call("plugin:path|is_absolute", R"({"path":"/x"})").body, "true");
}

// The bridge is built by hand here because the fixture's constructor already registers the groups
// with folders that succeed, and in the Posix style.
TEST(UserFolders, AFolderTheSystemCannotSupplyFailsThatQueryOnly) {
  RecordingSink sink;
  shell::testing::FakeApplication app;
  FakeCheck check;
  // The sink, application and check are declared before the bridge, so they are destroyed after
  // it. They hold mutexes or atomics or are shared by reference, and the bridge works on these
  // very objects.
  PageBridge bridge(InvokeKey::for_testing(std::string(kTestKey)), sink, PathStyle::Windows);
  BuiltinConfig config = test_builtin_config();
  config.folders.roaming_app_data = []() -> Result<std::string> {
    return std::string("C:\\Users\\u\\AppData\\Roaming");
  };
  // Folders are supplied as functions that may fail. Registration below still succeeds with this
  // one, so its error shows up when a query needs the folder.
  config.folders.local_app_data = []() -> Result<std::string> {
    return make_error("no local application data");
  };
  ASSERT_TRUE(bridge.register_builtin_groups(config).ok());
  bridge.attach(app, check);
  // The callback refers to a promise on this stack frame, which stays valid because get() blocks
  // until the answer has been set.
  const auto ask = [&](std::string directory) {
    std::promise<Response> answered;
    bridge.handle_request(
        page_request("plugin:path|resolve_directory", R"({"directory":")" + directory + "\"}"),
        remote_caller(), [&](Response r) { answered.set_value(std::move(r)); });
    return answered.get_future().get().body;
  };
  // The raw string has doubled backslashes because the body is JSON, where each backslash of the
  // path is escaped.
  EXPECT_EQ(ask("AppConfig"), R"("C:\\Users\\u\\AppData\\Roaming\\com.brevanto.desktop")");
  // AppLog is built on the local folder, so the error text of that function comes back unchanged
  // as the body.
  EXPECT_EQ(ask("AppLog"), "no local application data");
}

struct PathCase {
  PathStyle style;
  const char* path;
  // The two results differ in what they work on: normalized collapses "." and ".." steps, whereas
  // dir is cut from the path as written. "/a/b/../c/./d.txt" gives "/a/c/d.txt" for the first and
  // "/a/b/../c/." for the second.
  const char* normalized;
  const char* dir;
  const char* base;
  // Holds the last dot and what follows, so "b.c.d" gives ".d". A leading dot starts a name and no
  // extension, which leaves ".bashrc" with an empty one.
  const char* ext;
  // In the Windows style a drive alone is not enough: "C:" and "C:a\b" are relative, while
  // "\temp\x" counts as absolute without a drive.
  bool absolute;
};

constexpr PathStyle P = PathStyle::Posix;
constexpr PathStyle W = PathStyle::Windows;

TEST(Paths, TextOperationsInBothStyles) {
  // The rows pin the edge cases: a ".." above the root is dropped, but a relative path keeps it; a
  // trailing separator survives normalizing; and a backslash is an ordinary character in the Posix
  // style. The Windows style accepts both separators and writes backslashes.
  const PathCase cases[] = {
      {P, "", ".", ".", "", "", false},
      {P, "/", "/", "/", "", "", true},
      {P, "/a/b/../c/./d.txt", "/a/c/d.txt", "/a/b/../c/.", "d.txt", ".txt", true},
      {P, "a//b/", "a/b/", "a", "b", "", false},
      {P, "../../x", "../../x", "../..", "x", "", false},
      {P, "/../x", "/x", "/..", "x", "", true},
      {P, ".bashrc", ".bashrc", ".", ".bashrc", "", false},
      {P, "a/b.c.d", "a/b.c.d", "a", "b.c.d", ".d", false},
      {P, "a\\b", "a\\b", ".", "a\\b", "", false},
      {W, "C:\\Users\\u\\..\\v\\f.json", "C:\\Users\\v\\f.json", "C:\\Users\\u\\..\\v", "f.json",
       ".json", true},
      {W, "C:/Users//u/", "C:\\Users\\u\\", "C:/Users", "u", "", true},
      {W, "C:", "C:", "C:", "", "", false},
      {W, "C:a\\b", "C:a\\b", "C:a", "b", "", false},
      {W, "C:\\", "C:\\", "C:\\", "", "", true},
      {W, "C:\\..\\..", "C:\\", "C:\\..", "..", "", true},
      {W, "\\\\server\\share\\dir\\f.txt", "\\\\server\\share\\dir\\f.txt",
       "\\\\server\\share\\dir", "f.txt", ".txt", true},
      {W, "\\\\server\\share", "\\\\server\\share\\", "\\\\server\\share", "", "", true},
      {W, "\\temp\\x", "\\temp\\x", "\\temp", "x", "", true},
      {W, "a\\..\\..\\b", "..\\b", "a\\..\\..", "b", "", false},
  };
  for (const auto& c : cases) {
    // Adds the style and the path to a failure message, since all rows share the same five checks.
    SCOPED_TRACE(std::string(c.style == W ? "windows " : "posix ") + c.path);
    EXPECT_EQ(paths::normalize(c.style, c.path), c.normalized);
    EXPECT_EQ(paths::dirname(c.style, c.path), c.dir);
    EXPECT_EQ(paths::basename(c.style, c.path), c.base);
    EXPECT_EQ(paths::extname(c.style, c.path), c.ext);
    EXPECT_EQ(paths::is_absolute(c.style, c.path), c.absolute);
  }
}

TEST(Paths, JoinAndResolve) {
  // The empty part adds nothing, and "b/../c" shrinks to "c", so the joined path is a/c/d.txt.
  const std::vector<std::string> parts{"a", "", "b/../c", "d.txt"};
  EXPECT_EQ(paths::join(P, parts), "a/c/d.txt");
  EXPECT_EQ(paths::join(W, parts), "a\\c\\d.txt");
  EXPECT_EQ(paths::join(P, std::vector<std::string>{}), ".");
  EXPECT_EQ(paths::resolve(P, "/work", parts), "/work/a/c/d.txt");
  // An absolute part discards what came before it, here "/work" and "x". The result also loses the
  // trailing separator that normalize would keep.
  EXPECT_EQ(paths::resolve(P, "/work", std::vector<std::string>{"x", "/abs/", "y/"}), "/abs/y");
  EXPECT_EQ(paths::resolve(W, "C:\\work", std::vector<std::string>{"..\\x"}), "C:\\x");
  // A part on another drive replaces the base in the same way, and "f" is then added to D:\data.
  EXPECT_EQ(paths::resolve(W, "C:\\work", std::vector<std::string>{"D:\\data", "f"}),
            "D:\\data\\f");
  EXPECT_EQ(paths::resolve(P, "/", std::vector<std::string>{}), "/");
  EXPECT_EQ(paths::basename(P, "/a/b.txt", ".txt"), "b");
  // The suffix is not removed when it is the whole name, because that would leave an empty base
  // name.
  EXPECT_EQ(paths::basename(P, "/a/.txt", ".txt"), ".txt");
}

}  // namespace
}  // namespace brevanto::bridge::testing

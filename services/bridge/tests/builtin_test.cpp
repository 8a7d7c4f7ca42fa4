// The built-in groups as a page reaches them: registration order, window and webview queries,
// images, menus and resource lifetime.
#include <filesystem>
#include <fstream>

#if BREVANTO_BRIDGE_TEST_PNG
#include <png.h>
#include <zlib.h>
#endif

#include "services/bridge/tests/bridge_fixture.h"

namespace brevanto::bridge::testing {
namespace {

// The two helpers state the expected outcome at each call and hand back the body in a form that is
// easy to compare. Both use EXPECT, so the test carries on after a wrong outcome and the message
// shows the address, request and answer.
class BuiltinTest : public BridgeTest {
 protected:
  json::Json ok(const std::string& address, const std::string& body) {
    const Response r = call(address, body);
    EXPECT_EQ(outcome(r), "success") << address << " " << body << " -> " << r.body;
    // Raw bytes are not JSON, so they are wrapped as a binary value, which lets callers use
    // get_binary().
    if (r.content_type == "application/octet-stream") {
      return json::Json::binary({r.body.begin(), r.body.end()});
    }
    // An empty body becomes null, since parsing empty text would throw.
    return r.body.empty() ? json::Json() : json::Json::parse(r.body);
  }
  // The body of a failure is returned as it is, because error messages are plain text and would
  // not parse as JSON.
  std::string failure(const std::string& address, const std::string& body) {
    const Response r = call(address, body);
    EXPECT_EQ(outcome(r), "failure") << address << " " << body << " -> " << r.body;
    return r.body;
  }
  shell::testing::FakeWindow& window() {
    // The cast holds because the fixture adds a FakeWindow under the label "main". Changes made
    // through this reference are seen by later calls to the bridge.
    return static_cast<shell::testing::FakeWindow&>(*app.window("main"));
  }
};

TEST_F(BuiltinTest, GroupsComeFirstInTheirOrderThenProgramServices) {
  std::vector<std::string> names;
  for (const auto& s : bridge.services().services()) names.emplace_back(s->name());
  // The fixture registers "test" before the built-in groups, yet it is expected last, so this
  // order does not simply follow the registration calls.
  const std::vector<std::string> expected = {"path",      "event", "window", "webview", "app",
                                             "resources", "image", "menu",   "channel", "test"};
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(bridge.register_service(std::make_shared<TestService>()).ok());  // name taken
  EXPECT_TRUE(bridge.services().has_command("window", "inner_size"));
  // A command can be absent although its group exists; for "tray" the whole group is absent.
  EXPECT_FALSE(bridge.services().has_command("window", "set_title"));
  EXPECT_FALSE(bridge.services().has_service("tray"));
}

TEST_F(BuiltinTest, WindowAndWebviewQueries) {
  // The state is set directly on the fake window, so the queries below show what the bridge reads
  // from it.
  window().maximized = true;
  window().window_title = "Brevanto";
  // Neither this test nor the fixture sets a size or position, so these numbers are the fake
  // window's own.
  EXPECT_EQ(ok("plugin:window|inner_size", "{}"), (json::Json{{"width", 1280}, {"height", 820}}));
  // Naming the window gives the same kind of answer as leaving the label out, as the calls around
  // it do.
  EXPECT_EQ(ok("plugin:window|outer_position", R"({"label":"main"})"),
            (json::Json{{"x", 320}, {"y", 130}}));
  EXPECT_EQ(ok("plugin:window|is_maximized", "{}"), true);
  EXPECT_EQ(ok("plugin:window|title", "{}"), "Brevanto");
  EXPECT_EQ(ok("plugin:window|get_all_windows", "{}"), json::Json::array({"main"}));
  EXPECT_EQ(ok("plugin:window|primary_monitor", "{}")["workArea"]["size"]["height"], 1040);
  EXPECT_EQ(ok("plugin:window|monitor_from_point", R"({"x":100,"y":100})")["name"], "primary");
  // A point left of the monitor is not an error: the call succeeds and answers null.
  EXPECT_EQ(ok("plugin:window|monitor_from_point", R"({"x":-5,"y":100})"), json::Json());
  EXPECT_EQ(ok("plugin:window|is_closable", "{}"), true);
  EXPECT_EQ(ok("plugin:webview|get_all_webviews", "{}"),
            json::Json::array({json::Json{{"label", "main"}, {"windowLabel", "main"}}}));
  EXPECT_EQ(ok("plugin:webview|webview_size", "{}"),
            (json::Json{{"width", 1280}, {"height", 820}}));

  // The window was set to maximized at the top, so one toggle has to clear the flag.
  ok("plugin:window|internal_toggle_maximize", "{}");
  EXPECT_FALSE(window().maximized);
  EXPECT_EQ(failure("plugin:webview|internal_toggle_devtools", "{}"),
            "developer tools are not available in this build");
  EXPECT_EQ(failure("plugin:window|inner_size", R"({"label":"gone"})"), "window not found: gone");
  // The label 5 has the wrong type and fails while the arguments are read, whereas "gone" is well
  // formed and fails in the window lookup. The comparison covers just the start of the message.
  EXPECT_EQ(failure("plugin:window|inner_size", R"({"label":5})")
                .rfind("invalid args `label` for command `inner_size`", 0),
            0u);
  // An entry in this map makes the fake's title query fail, and its text must reach the page
  // unchanged.
  window().failures["title"] = "the window is gone";
  EXPECT_EQ(failure("plugin:window|title", "{}"), "the window is gone");
}

TEST_F(BuiltinTest, ImagesFromRgbaAndTheirResourceLifetime) {
  // Two pixels of four bytes each, red and a half-transparent green, so an image of 2x1 needs
  // exactly these 8 bytes.
  const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128};
  const auto rid =
      ok("plugin:image|new", R"({"rgba":[255,0,0,255,0,255,0,128],"width":2,"height":1})");
  EXPECT_EQ(ok("plugin:image|size", R"({"rid":)" + rid.dump() + "}"),
            (json::Json{{"width", 2}, {"height", 1}}));
  // The pixels come back as an octet stream, which ok() has turned into a binary value.
  EXPECT_EQ(ok("plugin:image|rgba", R"({"rid":)" + rid.dump() + "}").get_binary(),
            json::Json::binary_t(pixels));
  EXPECT_EQ(failure("plugin:image|new", R"({"rgba":[1,2,3],"width":1,"height":1})"),
            "the RGBA data has 3 bytes; a 1x1 image needs 4");
  // 256 does not fit in a byte. One value is also too few for a 1x1 image, but the arguments are
  // read before the length is compared with the size, so the argument error is the one reported.
  EXPECT_EQ(failure("plugin:image|new", R"({"rgba":[256],"width":1,"height":1})")
                .rfind("invalid args `rgba` for command `new`", 0),
            0u);

  ok("plugin:resources|close", R"({"rid":)" + rid.dump() + "}");
  // After the close the id is no longer valid, either for the image group or for a second close.
  EXPECT_EQ(failure("plugin:image|size", R"({"rid":)" + rid.dump() + "}"),
            "resource id " + rid.dump() + " is invalid");
  EXPECT_EQ(failure("plugin:resources|close", R"({"rid":)" + rid.dump() + "}"),
            "resource id " + rid.dump() + " is invalid");
  // An image of 0x0 needs 0 bytes, so it is accepted. It also gives document_started a live
  // resource to release, because the first image is already closed.
  ok("plugin:image|new", R"({"rgba":[],"width":0,"height":0})");
  bridge.document_started("main");
  EXPECT_EQ(bridge.resources().size(), 0u);
}

#if BREVANTO_BRIDGE_TEST_PNG
// The pixel vector must hold width * height * 4 bytes, because libpng reads that many through the
// bare pointer.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height,
                                     const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes no image and stores the number of bytes needed in size. The
  // second call then fills a buffer of that length.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  // The second call sets size to the bytes it really wrote, and anything beyond them is cut off.
  out.resize(size);
  return out;
}

TEST_F(BuiltinTest, ImagesFromPngBytesAndPngFiles) {
  const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128};
  const auto png = encode_png(2, 1, pixels);
  // A plain byte vector becomes a JSON array of numbers, which is the form the command takes. A
  // binary value would be dumped differently.
  const auto from_bytes =
      ok("plugin:image|from_bytes", R"({"bytes":)" + json::Json(png).dump() + "}");
  EXPECT_EQ(ok("plugin:image|rgba", R"({"rid":)" + from_bytes.dump() + "}").get_binary(),
            json::Json::binary_t(pixels));

  // The process id in the name keeps test runs at the same time from sharing a folder.
  const auto dir =
      std::filesystem::temp_directory_path() / ("bridge-image-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the bridge opens it. The upper-case extension must be accepted.
    std::ofstream(dir / "icon.PNG", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::ofstream(dir / "icon.jpg", std::ios::binary) << "not png";
  }
  // The body is built as a JSON value so that characters such as backslashes in the path are
  // escaped.
  const auto from_path =
      ok("plugin:image|from_path", json::Json{{"path", (dir / "icon.PNG").string()}}.dump());
  EXPECT_EQ(ok("plugin:image|size", R"({"rid":)" + from_path.dump() + "}")["width"], 2);
  EXPECT_EQ(
      failure("plugin:image|from_path", json::Json{{"path", (dir / "icon.jpg").string()}}.dump()),
      "only PNG files can be opened as images: " + (dir / "icon.jpg").string());
  // A missing PNG file gets a different message from a file of the wrong kind.
  EXPECT_EQ(failure("plugin:image|from_path",
                    json::Json{{"path", (dir / "missing.png").string()}}.dump()),
            "cannot open " + (dir / "missing.png").string());
  // The checks above do not stop the test when they fail, so the folder is still removed.
  std::filesystem::remove_all(dir);

  EXPECT_EQ(failure("plugin:image|from_bytes", R"({"bytes":[1,2,3]})").rfind("not a PNG image", 0),
            0u);
  // A PNG header that claims a huge image is refused before anything is allocated.
  auto huge = encode_png(1, 1, {0, 0, 0, 0});
  // The signature takes 8 bytes, the chunk length 4 and the chunk type 4, which puts the width at
  // 16 and the height at 20.
  for (const std::size_t at : {16u, 20u}) {  // width and height in IHDR: 100000 each
    // PNG stores numbers with the high byte first: 0x000186a0 is 65536 + 34304 + 160 = 100000.
    huge[at] = 0x00, huge[at + 1] = 0x01, huge[at + 2] = 0x86, huge[at + 3] = 0xa0;
  }
  // The checksum has to match the changed header, otherwise the image could be refused as damaged
  // before its size is judged. It covers 4 bytes of type and 13 of data, from offset 12 up to 28.
  const auto crc =
      crc32(crc32(0, nullptr, 0), huge.data() + 12, 17);  // over the chunk type and data
  // The checksum follows at offset 29, high byte first: i = 0 shifts by 24 and i = 3 by 0.
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  EXPECT_EQ(failure("plugin:image|from_bytes", R"({"bytes":)" + json::Json(huge).dump() + "}"),
            "the PNG image is too large: 100000x100000");
}
#endif

TEST_F(BuiltinTest, MenuModel) {
  // Creating an entry answers a pair of resource id and menu id. Later calls address it by the
  // resource id together with its kind.
  const auto menu = ok("plugin:menu|new", R"({"kind":"Menu","options":{"id":"root"}})");
  ASSERT_EQ(menu[1], "root");
  const auto item =
      ok("plugin:menu|new", R"({"kind":"MenuItem","options":{"id":"open","text":"Open"}})");
  const auto dark =
      ok("plugin:menu|new", R"({"kind":"Check","options":{"text":"Dark","checked":true}})");
  const std::string m = menu[0].dump();
  const std::string i = item[0].dump();
  const std::string c = dark[0].dump();
  // Items are passed as pairs of resource id and kind, spliced into the text as JSON.
  ok("plugin:menu|append",
     R"({"rid":)" + m + R"(,"kind":"Menu","items":[[)" + i + R"(,"MenuItem"]]})");
  // The Check goes in front of the item already there, so the menu now holds Dark and then Open.
  ok("plugin:menu|prepend",
     R"({"rid":)" + m + R"(,"kind":"Menu","items":[[)" + c + R"(,"Check"]]})");
  const auto items = ok("plugin:menu|items", R"({"rid":)" + m + R"(,"kind":"Menu"})");
  // Fatal, because the next lines index both entries. An entry here has the kind at 1 and the menu
  // id at 2, unlike the pair that "new" answers.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0][1], "Check");
  EXPECT_EQ(items[1][2], "open");
  // Looking up the menu id "open" leads back to the resource id given at creation, so no second
  // resource stands for the item.
  EXPECT_EQ(ok("plugin:menu|get", R"({"rid":)" + m + R"(,"kind":"Menu","id":"open"})")[0], item[0]);
  EXPECT_EQ(ok("plugin:menu|is_checked", R"({"rid":)" + c + R"(,"kind":"Check"})"), true);
  ok("plugin:menu|set_text", R"({"rid":)" + i + R"(,"kind":"MenuItem","text":"Open…"})");
  EXPECT_EQ(ok("plugin:menu|text", R"({"rid":)" + i + R"(,"kind":"MenuItem"})"), "Open…");
  // Position 0 is the Check because it was prepended. The answer describes the removed entry,
  // again with the kind at 1.
  EXPECT_EQ(ok("plugin:menu|remove_at", R"({"rid":)" + m + R"(,"kind":"Menu","position":0})")[1],
            "Check");

  EXPECT_EQ(failure("plugin:menu|popup", R"({"rid":)" + m + R"(,"kind":"Menu"})"),
            "menus are not shown by this program");
  EXPECT_EQ(failure("plugin:menu|set_as_window_menu", "{}"), "menus are not shown by this program");
  // A Menu is refused for its kind, so this message appears even though the menu is also being
  // added to itself.
  EXPECT_EQ(failure("plugin:menu|append",
                    R"({"rid":)" + m + R"(,"kind":"Menu","items":[[)" + m + R"(,"Menu"]]})"),
            "a menu cannot be an item of another menu");
  // The id is valid but belongs to a MenuItem, so the stated kind is checked against the resource
  // it names.
  EXPECT_EQ(failure("plugin:menu|items", R"({"rid":)" + i + R"(,"kind":"Menu"})"),
            "resource id " + i + " is not a Menu");
  EXPECT_EQ(failure("plugin:menu|set_checked",
                    R"({"rid":)" + i + R"(,"kind":"MenuItem","checked":true})"),
            "only a Check item is checked or not");
  EXPECT_EQ(failure("plugin:menu|new", R"({"kind":"Tray"})"),
            "invalid args `kind` for command `new`: unknown menu item kind `Tray`");
  const auto sub = ok("plugin:menu|new", R"({"kind":"Submenu","options":{"text":"More"}})");
  const std::string s = sub[0].dump();
  ok("plugin:menu|append",
     R"({"rid":)" + m + R"(,"kind":"Menu","items":[[)" + s + R"(,"Submenu"]]})");
  // A Submenu is a permitted item, as the append to the root has just shown, so this refusal comes
  // from the target and the item being the same.
  EXPECT_EQ(failure("plugin:menu|append",
                    R"({"rid":)" + s + R"(,"kind":"Submenu","items":[[)" + s + R"(,"Submenu"]]})"),
            "a menu cannot hold itself");
}

}  // namespace
}  // namespace brevanto::bridge::testing

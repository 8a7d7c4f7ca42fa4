// Events: listen/unlisten/emit/emit_to through the bridge, names, targets, and the page tables.
#include <regex>

#include "services/bridge/tests/bridge_fixture.h"

namespace brevanto::bridge::testing {
namespace {

// Follows events from a page's listen call to the scripts that deliver them. Listening returns an
// id and puts a script in sink that adds an entry to the page's tables; an emit sends a script
// ending in the ids of the listeners to run. dispatched_ids reads that closing list back, so tests
// can compare it with the ids listen returned. Install scripts land in the same sink, so tests
// clear it before they emit.
std::vector<std::uint32_t> dispatched_ids(const std::string& script) {
  // Matches only a list that closes the script, such as ", [1,4]);", so brackets inside the
  // payload are not mistaken for it.
  static const std::regex re(R"(, \[([0-9,]*)\]\);$)");
  std::smatch m;
  if (!std::regex_search(script, m, re)) {
    ADD_FAILURE() << "not a dispatch: " << script;
    // ADD_FAILURE records the failure without stopping, so an empty list is returned for the
    // caller to compare.
    return {};
  }
  std::vector<std::uint32_t> ids;
  // The captured text has no brackets of its own; an empty capture becomes "[]" and gives no ids.
  for (const auto& item : json::Json::parse("[" + m[1].str() + "]"))
    ids.push_back(item.get<std::uint32_t>());
  return ids;
}

class EventsTest : public BridgeTest {
 protected:
  // Listens through the bridge as a page would and returns the id from the answer. target is raw
  // JSON, so a plain label has to bring its own quotes.
  std::uint32_t listen(const std::string& event, const std::string& target, std::uint32_t handler,
                       const CallerFacts& caller = remote_caller()) {
    const Response r = call("plugin:event|listen",
                            R"({"event":")" + event + R"(","target":)" + target + R"(,"handler":)" +
                                std::to_string(handler) + "}",
                            caller);
    EXPECT_EQ(outcome(r), "success") << r.body;
    // The body is the bare id in decimal. A failure text would make stoul throw, which ends the
    // test at this point.
    return static_cast<std::uint32_t>(std::stoul(r.body));
  }
};

TEST_F(EventsTest, ListenInstallsThePageEntryBeforeAnswering) {
  // 4000000000 fits in 32 unsigned bits but is above the signed limit of 2147483647, so a signed
  // conversion would show up in the script.
  const std::uint32_t id = listen("mail-arrived", R"({"kind":"Any"})", 4000000000u);
  // Read without waiting: the answer is already here, so the script must be too. Otherwise an
  // event could arrive before the page has its entry.
  const auto scripts = sink.scripts();
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& install = scripts[0].text;
  EXPECT_NE(install.find("window[\"__internal_unstable_listeners_object_id__\"]"),
            std::string::npos);
  EXPECT_NE(install.find("\"__internal_unstable_listeners_function_id__\""), std::string::npos);
  EXPECT_NE(install.find("tables[\"mail-arrived\"][" + std::to_string(id) + "] = {target: "),
            std::string::npos);
  EXPECT_NE(install.find("handlerId: 4000000000}"), std::string::npos);
}

TEST_F(EventsTest, EmitReachesMatchingListenersWithTheirIds) {
  const auto any = listen("sync", "null", 1);
  const auto main_window = listen("sync", R"({"kind":"Window","label":"main"})", 2);
  const auto other_window = listen("sync", R"({"kind":"Window","label":"other"})", 3);
  // A bare string stands for a label of any kind, unlike the Window targets above.
  const auto by_label = listen("sync", R"("main")", 4);
  listen("other-event", "null", 5);
  sink.clear();

  // Without a target the event goes to all four "sync" listeners, including the one for the window
  // "other".
  ASSERT_EQ(outcome(call("plugin:event|emit", R"({"event":"sync","payload":{"n":1}})")), "success");
  // A Webview target misses the Window listener of the same label, leaving the untargeted listener
  // and the one by label.
  ASSERT_EQ(outcome(call(
                "plugin:event|emit_to",
                R"({"target":{"kind":"Webview","label":"main"},"event":"sync","payload":null})")),
            "success");
  // The payload is left out here, which is allowed. Of these listeners only the untargeted one
  // hears an App event.
  ASSERT_EQ(outcome(call("plugin:event|emit_to", R"({"target":{"kind":"App"},"event":"sync"})")),
            "success");
  const auto scripts = sink.scripts();
  ASSERT_EQ(scripts.size(), 3u);
  // The event is embedded as JSON text inside a script string, hence the backslash before each
  // quote.
  EXPECT_NE(scripts[0].text.find(R"({\"event\":\"sync\",\"payload\":{\"n\":1}})"),
            std::string::npos)
      << scripts[0].text;
  EXPECT_EQ(dispatched_ids(scripts[0].text),
            (std::vector{any, main_window, other_window, by_label}));
  EXPECT_EQ(dispatched_ids(scripts[1].text), (std::vector{any, by_label}));
  EXPECT_EQ(dispatched_ids(scripts[2].text), (std::vector{any}));
}

TEST_F(EventsTest, UnlistenAndNewDocumentsRemoveListeners) {
  const auto first = listen("sync", "null", 1);
  const auto second = listen("sync", "null", 2);
  ASSERT_EQ(outcome(call("plugin:event|unlisten",
                         R"({"event":"sync","eventId":)" + std::to_string(first) + "}")),
            "success");
  EXPECT_EQ(bridge.events().listener_count(), 1u);
  sink.clear();
  // Emitted from the native side, without a page call, and still delivered to the page's listener.
  ASSERT_TRUE(bridge.events().emit("sync", json::Json("native")).ok());
  ASSERT_EQ(sink.scripts().size(), 1u);
  EXPECT_EQ(dispatched_ids(sink.scripts()[0].text), (std::vector{second}));

  // A new document starts with empty tables, so ids kept from the old one would point at nothing.
  bridge.document_started("main");
  EXPECT_EQ(bridge.events().listener_count(), 0u);
  sink.clear();
  ASSERT_TRUE(bridge.events().emit("sync", json::Json(1)).ok());
  // With no listener left the emit still succeeds, but no script is sent.
  EXPECT_TRUE(sink.scripts().empty());
}

TEST_F(EventsTest, BadNamesAndTargetsAreRefused) {
  const std::string name_message =
      "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";
  struct Case {
    const char* address;
    const char* body;
    std::string text;
  };
  // The name rule is tried on all four commands, and "ü" shows that letters outside ASCII do not
  // count as alphanumeric. Texts that end in ": " leave the detail after them open.
  const Case cases[] = {
      {"plugin:event|listen", R"({"event":"new mail","target":null,"handler":1})",
       name_message + "new mail"},
      {"plugin:event|emit", R"({"event":"a.b"})", name_message + "a.b"},
      {"plugin:event|emit_to", R"({"event":"ü","target":null})", name_message + "ü"},
      {"plugin:event|unlisten", R"({"event":"x y","eventId":1})", name_message + "x y"},
      {"plugin:event|listen", R"({"event":"ok","target":{"kind":"Nope"},"handler":1})",
       "invalid args `target` for command `listen`: unknown event target kind `Nope`"},
      {"plugin:event|listen", R"({"event":"ok","target":{"kind":"Window"},"handler":1})",
       "invalid args `target` for command `listen`: "},
      {"plugin:event|listen", R"({"event":"ok","target":null,"handler":-1})",
       "invalid args `handler` for command `listen`: "},
      {"plugin:event|unlisten", R"({"event":"ok","eventId":"1"})",
       "invalid args `eventId` for command `unlisten`: "},
      {"plugin:event|emit", R"(["ok"])", "command emit expected a value for key event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Response r = call(c.address, c.body);
    EXPECT_EQ(outcome(r), "failure");
    EXPECT_EQ(r.body.rfind(c.text, 0), 0u) << r.body;
  }
  // The native side is held to the same name rule as the page.
  EXPECT_FALSE(bridge.events().emit("bad name", json::Json()).ok());
  // A refused listen must leave no entry behind.
  EXPECT_EQ(bridge.events().listener_count(), 0u);
}

TEST(EventTargets, MatchingRules) {
  using K = EventTarget::Kind;
  // wanted is what the listener asked for, sent is where the event was aimed.
  struct Case {
    EventTarget wanted;
    EventTarget sent;
    bool hears;
  };
  // Any on either side matches. AnyLabel on either side compares labels and ignores the kind.
  // Otherwise the kinds must agree, so Window "main" does not hear Webview "main".
  const Case cases[] = {
      {{K::Any, ""}, {K::Window, "x"}, true},
      {{K::Window, "main"}, {K::Any, ""}, true},
      {{K::Window, "main"}, {K::Window, "main"}, true},
      {{K::Window, "main"}, {K::Webview, "main"}, false},
      {{K::AnyLabel, "main"}, {K::Webview, "main"}, true},
      {{K::Webview, "main"}, {K::AnyLabel, "main"}, true},
      {{K::AnyLabel, "main"}, {K::AnyLabel, "other"}, false},
      {{K::App, ""}, {K::App, ""}, true},
      {{K::App, ""}, {K::Window, "main"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(target_matches(c.wanted, c.sent), c.hears);
}

}  // namespace
}  // namespace brevanto::bridge::testing

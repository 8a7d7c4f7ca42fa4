// Channels: ordered indexes, inline and parked delivery, the fetch, and the document's end.
#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include "services/bridge/channels.h"
#include "services/bridge/tests/bridge_fixture.h"

namespace brevanto::bridge::testing {
namespace {

// What the page would get from one delivery script.
struct Delivery {
  // The defaults are what parse() returns for a script it does not recognize, after it has
  // recorded a failure.
  std::uint32_t channel = 0;
  std::uint64_t index = 0;
  bool end = false;
  bool fetch = false;   // the message must be fetched
  // Stays empty for an end marker and for a message that has to be fetched.
  std::string message;  // the message expression as the script holds it
};

// Plain string matching: std::regex recurses once per byte, which overflows the stack on
// messages of this size under Windows.
Delivery parse(const std::string& script) {
  // Two script shapes are known: a direct callback that carries a message or the end marker, and a
  // fetch call that names the channel and index in headers.
  static const std::string kCall = "window.__BREVANTO_BRIDGE__.runCallback(";
  static const std::string kFetch =
      "invoke(\"plugin:channel|fetch\", {}, {headers: {\"Brevanto-Channel-Id\": \"";
  static const std::string kFetchIndex = "\", \"Brevanto-Channel-Index\": \"";
  Delivery d;
  if (script.rfind(kCall, 0) == 0 && script.ends_with("});")) {
    // The channel number holds no comma, so the first match is the separator even when the message
    // contains the same text.
    const std::size_t comma = script.find(", {", kCall.size());
    d.channel =
        static_cast<std::uint32_t>(std::stoul(script.substr(kCall.size(), comma - kCall.size())));
    // Cuts three characters at each side of the body: the ", {" before it and the "});" after it.
    const std::string body = script.substr(comma + 3, script.size() - 3 - (comma + 3));
    if (body.rfind("end: true, index: ", 0) == 0) {
      d.end = true;
      d.index = std::stoull(body.substr(std::string("end: true, index: ").size()));
      return d;
    }
    // Searched from the end, because the message itself may contain ", index: ".
    const std::size_t index_at = body.rfind(", index: ");
    if (body.rfind("message: ", 0) == 0 && index_at != std::string::npos) {
      // Both "message: " and ", index: " are 9 characters long. For the body message: "a", index:
      // 4 the second label starts at 12, so the message is the 3 characters from 9 on, and the
      // number starts at 21.
      d.message = body.substr(9, index_at - 9);
      d.index = std::stoull(body.substr(index_at + 9));
      return d;
    }
  }
  if (const std::size_t at = script.find(kFetch); at != std::string::npos) {
    const std::size_t id_at = at + kFetch.size();
    const std::size_t index_at = script.find(kFetchIndex, id_at);
    if (index_at != std::string::npos) {
      d.channel = static_cast<std::uint32_t>(std::stoul(script.substr(id_at, index_at - id_at)));
      d.fetch = true;
      // stoull stops at the first character that is not a digit, so the rest of the script does
      // not matter.
      d.index = std::stoull(script.substr(index_at + kFetchIndex.size()));
      return d;
    }
  }
  // The text is cut to 200 characters because a script can carry thousands.
  ADD_FAILURE() << "unexpected script: " << script.substr(0, 200);
  return d;
}

TEST(ChannelHub, InlineLimitsAndTheEndMarker) {
  RecordingSink sink;
  ChannelHub hub(sink);
  auto channel = hub.open("main", 9);
  const std::string at_limit(kInlineJsonLimit - 2, 'a');  // with its quotes: 8191 bytes of JSON
  // Each pair of sends probes one limit: the first message has exactly the permitted size and goes
  // inline, the second is one byte longer and is parked.
  channel->send(json::Json(at_limit));
  channel->send(json::Json(at_limit + "a"));
  channel->send_bytes(std::vector<std::uint8_t>(kInlineBytesLimit, 7));
  channel->send_bytes(std::vector<std::uint8_t>(kInlineBytesLimit + 1, 7));
  channel->close();
  channel->send(json::Json(1));  // after the end: dropped

  const auto scripts = sink.scripts();
  // Four messages and the end marker. The send after close() leaves no script.
  ASSERT_EQ(scripts.size(), 5u);
  const bool expected_fetch[] = {false, true, false, true, false};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const Delivery d = parse(scripts[i].text);
    EXPECT_EQ(d.channel, 9u);
    // Inline messages, parked ones and the end marker draw from one counter, so the page can put
    // them in order whichever way they travel.
    EXPECT_EQ(d.index, i);
    EXPECT_EQ(d.fetch, expected_fetch[i]) << i;
  }
  EXPECT_TRUE(parse(scripts[4].text).end);
  EXPECT_EQ(parse(scripts[0].text).message, "\"" + at_limit + "\"");
  // The messages with index 1 and 3 wait in the hub.
  EXPECT_EQ(hub.parked_count(), 2u);
  // A parked message is found by web view, channel and index together.
  auto bytes = hub.take("main", 9, 3);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->get_binary().size(), kInlineBytesLimit + 1);
  EXPECT_FALSE(hub.take("main", 9, 3).ok());   // handed out once
  // The message with index 1 is still parked here, so the refusal comes from the web view's name.
  EXPECT_FALSE(hub.take("other", 9, 1).ok());  // another web view's
}

TEST(ChannelHub, IndexesFollowSendingOrderAcrossThreads) {
  RecordingSink sink;
  ChannelHub hub(sink);
  auto channel = hub.open("main", 1);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) channel->send(json::Json::array({t, i}));
    });
  }
  // All 800 sends are finished before the scripts are read.
  for (auto& thread : threads) thread.join();

  // The page may receive deliveries in any order; sorting by index restores the sending order:
  // every index appears once, and each thread's messages keep their order.
  auto scripts = sink.scripts();
  // The fixed seed makes the shuffle itself the same in each run.
  std::shuffle(scripts.begin(), scripts.end(), std::mt19937(7));
  std::vector<std::pair<std::uint64_t, json::Json>> received;
  for (const auto& s : scripts) {
    const Delivery d = parse(s.text);
    // The page script's JSON parsing ("window.__BREVANTO_BRIDGE__.fromNativeJson(...)")
    // around the message.
    const std::string parse = "window.__BREVANTO_BRIDGE__.fromNativeJson(";
    // Cuts off the call in front and its closing parenthesis, which leaves the quoted argument.
    const std::string quoted = d.message.substr(parse.size(), d.message.size() - parse.size() - 1);
    // Parsed twice because the argument is a string that contains JSON: the quoted text "[2,5]"
    // first gives the string [2,5], and then the array of 2 and 5.
    received.emplace_back(d.index, json::Json::parse(json::Json::parse(quoted).get<std::string>()));
  }
  std::sort(received.begin(), received.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 0; i < received.size(); ++i) {
    // After sorting, the index must equal the position, which rules out both gaps and duplicates.
    EXPECT_EQ(received[i].first, i);
    const int t = received[i].second[0].get<int>();
    // next[t] is the number expected next from thread t. The threads may interleave freely, but
    // each one's own messages must count up from 0.
    EXPECT_EQ(received[i].second[1].get<int>(), next[t]++);
  }
}

// A send racing close() is either delivered before the end marker or dropped: no index
// follows the end, and the indexes up to it have no gaps.
TEST(ChannelHub, SendsRacingCloseNeverFollowTheEndMarker) {
  // Whether a send meets the close depends on timing, so the race is run many times, each with a
  // new sink and hub.
  for (int round = 0; round < 500; ++round) {
    RecordingSink sink;
    ChannelHub hub(sink);
    auto channel = hub.open("main", 3);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
      senders.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
          channel->send(json::Json(i));
          // Counts attempts, including sends that the closed channel dropped, so the waits below
          // make progress after the close as well.
          sent.fetch_add(1);
        }
      });
    }
    while (sent.load() < 20) std::this_thread::yield();
    channel->close();
    // Waiting for 20 more attempts ensures that sends really start after the close. At most one
    // per thread can have been under way, so at least 17 of the 20 began later.
    const int at_close = sent.load();
    while (sent.load() < at_close + 20) std::this_thread::yield();
    stop.store(true);
    // The threads are joined before the assertions, since a failed ASSERT returns at once and
    // destroying a running std::thread would end the process.
    for (auto& sender : senders) sender.join();

    std::vector<std::uint64_t> indexes;
    std::optional<std::uint64_t> end;
    for (const auto& s : sink.scripts()) {
      const Delivery d = parse(s.text);
      if (d.end) {
        ASSERT_FALSE(end.has_value()) << "a second end marker";
        end = d.index;
      } else {
        indexes.push_back(d.index);
      }
    }
    ASSERT_TRUE(end.has_value());
    std::sort(indexes.begin(), indexes.end());
    // The end marker takes the next free index, so its value equals the number of messages: after
    // 25 messages with indexes 0 to 24 it is 25.
    ASSERT_EQ(indexes.size(), *end) << "round " << round;
    for (std::size_t i = 0; i < indexes.size(); ++i) ASSERT_EQ(indexes[i], i) << "round " << round;
  }
}

TEST(ChannelHub, ANewDocumentDropsParkedDataAndSilencesOldChannels) {
  RecordingSink sink;
  ChannelHub hub(sink);
  auto old_channel = hub.open("main", 3);
  // The same channel number in another web view is a separate channel, so it must survive the new
  // document in "main".
  auto other_view = hub.open("side", 3);
  // 20000 characters are above the inline limit, so each message is parked.
  old_channel->send(json::Json(std::string(20000, 'x')));
  other_view->send(json::Json(std::string(20000, 'y')));
  EXPECT_EQ(hub.parked_count(), 2u);

  hub.document_started("main");
  EXPECT_EQ(hub.parked_count(), 1u);  // only the other web view's is left
  EXPECT_FALSE(hub.take("main", 3, 0).ok());
  // Removes the two fetch scripts from before, so the next check sees just what the old channel
  // does from here on.
  sink.clear();
  old_channel->send(json::Json(1));
  // The old channel sends no end marker either: a new document may use the number 3 again and
  // would take the marker for its own.
  old_channel->close();
  EXPECT_TRUE(sink.scripts().empty());

  // The number is free for the new document, and its channel works although the silenced one still
  // exists.
  auto new_channel = hub.open("main", 3);
  new_channel->send(json::Json(1));
  EXPECT_EQ(sink.scripts().size(), 1u);
}

TEST(ChannelHub, SendsAfterTheHubIsGoneAreDropped) {
  RecordingSink sink;
  // Declared outside the block so that the channel outlives the hub that opened it.
  std::shared_ptr<shell::Channel> channel;
  {
    ChannelHub hub(sink);
    channel = hub.open("main", 1);
  }
  // The message is too large to go inline, so sending it would need the hub's parking space, which
  // no longer exists.
  channel->send(json::Json(std::string(10000, 'z')));
  channel->close();
  EXPECT_TRUE(sink.scripts().empty());
}

// The whole road: a command streams on a channel; the 10000-byte message is parked and the
// page's fetch (a call like any other, with the two headers) collects it with its index.
TEST_F(BridgeTest, LargeChannelMessageIsFetchedWithItsIndex) {
  const std::string large(10000, 'm');
  const Response started =
      call("plugin:test|stream",
           R"({"onMessage":"__CHANNEL__:77","messages":["small",")" + large + R"(",{"n":3}]})");
  ASSERT_EQ(outcome(started), "success") << started.body;
  // Three messages and the end marker make four scripts. The size is asserted next because the
  // wait can also end on its time limit.
  const auto scripts = sink.wait_for(4);
  ASSERT_EQ(scripts.size(), 4u);
  const Delivery parked = parse(scripts[1].text);
  ASSERT_TRUE(parked.fetch);
  EXPECT_EQ(parked.index, 1u);
  EXPECT_EQ(parse(scripts[2].text).index, 2u);
  EXPECT_TRUE(parse(scripts[3].text).end);
  EXPECT_EQ(parse(scripts[3].text).index, 3u);

  Request fetch = page_request(std::string(kChannelFetchCommand), "{}");
  // The lower-case name shows that headers are matched without regard to case.
  fetch.headers.push_back({"brevanto-channel-id", "77"});
  fetch.headers.push_back({"Brevanto-Channel-Index", "1"});
  // The request is passed by value, so the same object can be sent again below.
  const Response fetched = send(fetch);
  EXPECT_EQ(outcome(fetched), "success");
  EXPECT_EQ(fetched.body, "\"" + large + "\"");
  // Collecting a message removes it, so a repeated fetch finds nothing.
  EXPECT_EQ(send(fetch).body, "no message of channel 77 with index 1 is waiting");

  Request malformed = page_request(std::string(kChannelFetchCommand), "{}");
  // The whole header value must be a number: "77x" is refused and not read as 77.
  malformed.headers.push_back({"Brevanto-Channel-Id", "77x"});
  malformed.headers.push_back({"Brevanto-Channel-Index", "1"});
  EXPECT_EQ(send(malformed).body, "invalid Brevanto-Channel-Id header: 77x");
  Request missing = page_request(std::string(kChannelFetchCommand), "{}");
  EXPECT_EQ(send(missing).body, "missing the Brevanto-Channel-Id header");
}

TEST_F(BridgeTest, FetchOnlyReachesTheCallersOwnWebView) {
  // The one message gets index 0, and its 9000 characters put it above the inline limit, so it is
  // parked.
  ASSERT_EQ(outcome(call("plugin:test|stream", R"({"onMessage":"__CHANNEL__:5","messages":[")" +
                                                   std::string(9000, 'q') + R"("]})")),
            "success");
  Request fetch = page_request(std::string(kChannelFetchCommand), "{}");
  fetch.headers.push_back({"Brevanto-Channel-Id", "5"});
  fetch.headers.push_back({"Brevanto-Channel-Index", "0"});
  CallerFacts other = remote_caller();
  // Only the web view label changes. The window stays "main", which FakeCheck admits, so the
  // failure comes from the fetch itself.
  other.webview_label = "other";
  EXPECT_EQ(outcome(send(fetch, other)), "failure");
  bridge.document_started("main");
  EXPECT_EQ(outcome(send(fetch)), "failure");  // dropped with the document
}

TEST_F(BridgeTest, ServicesHearOfEachNewDocumentOnceTheirChannelsNoLongerReachIt) {
  ASSERT_EQ(outcome(call("plugin:test|hold", R"({"onMessage":"__CHANNEL__:5"})")), "success");
  // The service still holds the channel after the command has answered, so it counts as open and
  // reaches the page.
  EXPECT_TRUE(service->held->reaches_page());
  EXPECT_EQ(bridge.channels().open_count(), 1u);
  bridge.document_started("main");
  {
    std::lock_guard lock(service->mutex);
    // The recorded false shows the order: the old channels are cut off first and the services are
    // told afterwards.
    EXPECT_EQ(service->documents, (std::vector<std::pair<std::string, bool>>{{"main", false}}));
    service->held.reset();  // the service lets it go
  }
  // The count is checked after the service has dropped its pointer, when nothing in the test holds
  // the old channel any more.
  EXPECT_EQ(bridge.channels().open_count(), 0u);
  // A channel of the new document reaches it; a closed one does not.
  ASSERT_EQ(outcome(call("plugin:test|hold", R"({"onMessage":"__CHANNEL__:6"})")), "success");
  EXPECT_TRUE(service->held->reaches_page());
  service->held->close();
  // Closing is enough to make this false, although the document is still the current one and the
  // service still holds the channel.
  EXPECT_FALSE(service->held->reaches_page());
}

}  // namespace
}  // namespace brevanto::bridge::testing

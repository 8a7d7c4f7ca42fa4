// Reception and dispatch of page calls: every refusal and failure text, on both paths.
#include <regex>
#include <thread>

#include "services/bridge/tests/bridge_fixture.h"

namespace brevanto::bridge::testing {
namespace {

// Sends page calls into the bridge and compares status, outcome header and body with fixed
// expectations. On the primary path a request goes in with facts about its caller and one Response
// comes back. On the secondary path a message goes in and the answer shows up in sink as a script
// that runs a callback in the page. The fixture's check counts how often the grant is asked and
// service counts the commands run, so a test can tell how far a call got before it ended. Table
// rows each spoil a call that would otherwise succeed.
struct FailureCase {
  const char* name;
  // Edits the valid request, the caller or both in place before the call is sent.
  std::function<void(Request&, CallerFacts&)> change;
  // Refusals over the key, method, origin or callback ids carry a 4xx status. Later failures
  // answer 200, so only the outcome header tells them from a success.
  int status;
  // The start of the expected body, not all of it, so detail from the JSON parser after a text
  // such as "invalid JSON payload: " is left open.
  const char* text;
  bool checked;  // whether the call got as far as the capability check
};

TEST_F(BridgeTest, EveryPrimaryPathFailureHasItsText) {
  // Only echo goes into the refused set; add must stay allowed because it is the base call of the
  // rows.
  check.refused.insert("plugin:test|echo");
  // The checked column records the order of the steps. Header refusals, an unknown content type
  // and unparsable JSON end a call before the capability check; an unknown service or command and
  // bad arguments are found after it. Some values sit on an edge: 4294967296 is 2^32, one more
  // than 32 bits hold. In the path, %3A and %7C decode to ":" and "|", and an address without a
  // bar leaves the command name empty, hence the two spaces in "Command  not found".
  const std::vector<FailureCase> cases = {
      {"no key", [](Request& r, CallerFacts&) { remove_header(r, kInvokeKeyHeader); }, 403,
       "the invoke key is missing or wrong", false},
      {"other key",
       [](Request& r, CallerFacts&) { set_header(r, kInvokeKeyHeader, "Ab3de.fGh1:jK+lm=N^p"); },
       403, "the invoke key is missing or wrong", false},
      {"key prefix", [](Request& r, CallerFacts&) { set_header(r, kInvokeKeyHeader, "Ab3de"); },
       403, "the invoke key is missing or wrong", false},
      {"GET", [](Request& r, CallerFacts&) { r.method = "GET"; }, 405,
       "bridge calls must be POST requests", false},
      {"no origin", [](Request& r, CallerFacts&) { remove_header(r, "Origin"); }, 400,
       "missing the Origin header", false},
      {"foreign origin",
       [](Request& r, CallerFacts&) { set_header(r, "Origin", "https://evil.test"); }, 403,
       "the request's origin is not the calling document's", false},
      {"no callback", [](Request& r, CallerFacts&) { remove_header(r, kCallbackHeader); }, 400,
       "missing the Brevanto-Callback header", false},
      {"no error id", [](Request& r, CallerFacts&) { remove_header(r, kErrorHeader); }, 400,
       "missing the Brevanto-Error header", false},
      {"bad callback", [](Request& r, CallerFacts&) { set_header(r, kCallbackHeader, "-1"); }, 400,
       "invalid Brevanto-Callback header: -1", false},
      {"id too large", [](Request& r, CallerFacts&) { set_header(r, kErrorHeader, "4294967296"); },
       400, "invalid Brevanto-Error header: 4294967296", false},
      // A "%" without two hex digits stays as it is, as URL parsing leaves it.
      {"bad escape", [](Request& r, CallerFacts&) { r.path = "/plugin%3Atest%7Cadd%7"; }, 200,
       "Command add%7 not found", true},
      {"text body", [](Request& r, CallerFacts&) { set_header(r, "Content-Type", "text/plain"); },
       200, "unknown content type", false},
      {"no content type", [](Request& r, CallerFacts&) { remove_header(r, "Content-Type"); }, 200,
       "unknown content type", false},
      {"refused by the grant", [](Request& r, CallerFacts&) { r.path = "/plugin%3Atest%7Cecho"; },
       200, "Command plugin:test|echo not allowed by ACL", true},
      {"other window", [](Request&, CallerFacts& c) { c.window_label = "second"; }, 200,
       "Command plugin:test|add not allowed by ACL", true},
      {"no such service", [](Request& r, CallerFacts&) { r.path = "/plugin%3Atray%7Cnew"; }, 200,
       "plugin tray not found", true},
      {"no such command", [](Request& r, CallerFacts&) { r.path = "/plugin%3Atest%7Cshow"; }, 200,
       "Command show not found", true},
      {"no bar", [](Request& r, CallerFacts&) { r.path = "/plugin%3Atest"; }, 200,
       "Command  not found", true},
      {"own command, remote page", [](Request& r, CallerFacts&) { r.path = "/hello"; }, 200,
       "Command hello not allowed by ACL", true},
      {"own command, local page",
       [](Request& r, CallerFacts& c) {
         // The same address as in the row before, but from a local document: the check is not
         // asked, and the call fails only because no such command exists.
         r.path = "/hello";
         c = local_caller();
         // The Origin has to change along with the caller, or the call would end as a 403 for an
         // origin that is not the calling document's.
         set_header(r, "Origin", "local://localhost");
       },
       200, "Command hello not found", false},
      {"malformed JSON", [](Request& r, CallerFacts&) { r.body = "{\"a\":"; }, 200,
       "invalid JSON payload: ", false},
      {"invalid UTF-8", [](Request& r, CallerFacts&) { r.body = "{\"a\":\"\xff\xfe\"}"; }, 200,
       "invalid JSON payload: ", false},
      {"wrong type", [](Request& r, CallerFacts&) { r.body = R"({"a":"1","b":2})"; }, 200,
       "invalid args `a` for command `add`: ", true},
      {"missing argument", [](Request& r, CallerFacts&) { r.body = R"({"a":1})"; }, 200,
       "invalid args `b` for command `add`: ", true},
      {"out of range", [](Request& r, CallerFacts&) { r.body = R"({"a":1,"b":4294967296})"; }, 200,
       "invalid args `b` for command `add`: ", true},
      {"repeated key", [](Request& r, CallerFacts&) { r.body = R"({"a":1,"a":2,"b":2})"; }, 200,
       "invalid args `a` for command `add`: ", true},
      {"payload not an object", [](Request& r, CallerFacts&) { r.body = "[1,2]"; }, 200,
       "command add expected a value for key a", true},
      {"payload a string", [](Request& r, CallerFacts&) { r.body = "\"x\""; }, 200,
       "command add expected a value for key a", true},
      {"raw bytes",
       [](Request& r, CallerFacts&) { set_header(r, "Content-Type", "application/octet-stream"); },
       200, "command add expected a value for key a", true},
      {"malformed channel",
       [](Request& r, CallerFacts&) {
         // The base call is to add, which takes no channel, so the row switches to stream as well
         // as replacing the body.
         r.path = "/plugin%3Atest%7Cstream";
         // The prefix is right but "x" is no number. The error text quotes the value as JSON,
         // which is why quotes appear inside the backticks.
         r.body = R"({"onMessage":"__CHANNEL__:x","messages":[]})";
       },
       200,
       "invalid args `onMessage` for command `stream`: invalid channel value `\"__CHANNEL__:x\"`, "
       "expected a string in "
       "the `__CHANNEL__:ID` format",
       true},
      {"channel not a string",
       [](Request& r, CallerFacts&) {
         // Here the value has the wrong JSON type, and the text shows it as a bare 17 without
         // quotes.
         r.path = "/plugin%3Atest%7Cstream";
         r.body = R"({"onMessage":17,"messages":[]})";
       },
       200, "invalid args `onMessage` for command `stream`: invalid channel value `17`", true},
      {"command failure", [](Request& r, CallerFacts&) { r.path = "/plugin%3Atest%7Cfail"; }, 200,
       "it failed", true},
      {"command throws", [](Request& r, CallerFacts&) { r.path = "/plugin%3Atest%7Cthrows"; }, 200,
       "command failed: boom", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Request and caller are built anew for each row, so one row's change cannot carry over into
    // the next.
    Request request = page_request("plugin:test|add", R"({"a":1,"b":2})");
    CallerFacts caller = remote_caller();
    c.change(request, caller);
    // The counter runs on through the whole table, so a row can only be judged by the change from
    // its own starting value.
    const int checks_before = check.checks;
    const Response response = send(std::move(request), caller);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(outcome(response), "failure");
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test.
    EXPECT_EQ(response.body.rfind(c.text, 0), 0u) << response.body;
    EXPECT_EQ(check.checks > checks_before, c.checked);
  }
}

TEST_F(BridgeTest, RefusedCallsNeverReachTheService) {
  // add is refused by the grant too, yet the first call below gets 403: the key is judged before
  // the grant.
  check.refused.insert("plugin:test|add");
  Request wrong_key = page_request("plugin:test|add", R"({"a":1,"b":2})");
  set_header(wrong_key, kInvokeKeyHeader, "nope");
  EXPECT_EQ(send(std::move(wrong_key)).status, 403);
  EXPECT_EQ(call("plugin:test|add", R"({"a":1,"b":2})").body,
            "Command plugin:test|add not allowed by ACL");
  // Covers both calls above, the one stopped by its key and the one stopped by the grant.
  EXPECT_EQ(service->invocations, 0);
}

// What handle_request would refuse whatever the body says is known from the head alone.
TEST_F(BridgeTest, RefusalBeforeTheBodyIsTheAnswerTheCallWouldGet) {
  check.refused.insert("plugin:test|add");
  // The body is empty because the answer has to come from the method, path and headers.
  Request wrong_key = page_request("plugin:test|echo", "");
  set_header(wrong_key, kInvokeKeyHeader, "nope");
  // "{}" lacks both arguments of add, but the grant's refusal comes before arguments are read, so
  // the early and the late answer can be compared.
  Request refused = page_request("plugin:test|add", "{}");
  Request allowed = page_request("plugin:test|echo", "");
  Request fetch = page_request(std::string(kChannelFetchCommand), "");
  // A caller from another window is refused for add in the table above; the channel fetch must get
  // through even so.
  CallerFacts other_window = remote_caller();
  other_window.window_label = "other";

  const auto key = bridge.refusal_before_body(wrong_key, remote_caller());
  // Stops the test here if there is no refusal, since the next line dereferences it.
  ASSERT_TRUE(key);
  EXPECT_EQ(key->status, send(wrong_key).status);
  const auto acl = bridge.refusal_before_body(refused, remote_caller());
  ASSERT_TRUE(acl);
  const Response later = send(refused);
  EXPECT_EQ(acl->status, later.status);
  // The text has to match as well as the status, so a page cannot tell at which stage its call was
  // refused.
  EXPECT_EQ(acl->body, later.body);
  EXPECT_EQ(*find_header(acl->headers, kOutcomeHeader), "failure");
  // No refusal means only that the head gives no reason for one; the body is still judged when the
  // call is handled.
  EXPECT_FALSE(bridge.refusal_before_body(allowed, remote_caller()));
  EXPECT_FALSE(bridge.refusal_before_body(fetch, other_window));
  EXPECT_EQ(service->invocations, 0);
}

TEST_F(BridgeTest, AnswersSuccessAsJsonOrBytesLeavingCorsToTheShell) {
  // add reads only the keys it asks for, so the extra "ignored" does no harm and 40 + 2 gives 42.
  const Response sum = call("plugin:test|add", R"({"a":40,"b":2,"ignored":true})");
  EXPECT_EQ(sum.status, 200);
  EXPECT_EQ(outcome(sum), "success");
  EXPECT_EQ(sum.content_type, "application/json");
  EXPECT_EQ(sum.body, "42");
  // The shell's web gate writes the CORS answer, for the page's own origin alone.
  EXPECT_EQ(find_header(sum.headers, "Access-Control-Allow-Origin"), nullptr);

  const Response bytes = call("plugin:test|bytes", "{}");
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  // The last byte, 0xff, is never valid in UTF-8, so this would fail if the result were treated as
  // text on its way out.
  EXPECT_EQ(bytes.body, std::string("\x01\x02\x03\xff", 4));
}

// Every command runs as a task on the worker pool, never on the thread that got the call, even
// one that only hands back a value fixed at start-up.
TEST_F(BridgeTest, EveryCommandRunsOnThePool) {
  // What the answering callback saw: the thread it ran on and the body it was given.
  struct Answer {
    std::thread::id thread;
    std::string body;
  };
  const auto answer_of = [this](std::string address) {
    // The callback holds a share of the promise, so the promise lives on after answer_of has
    // returned and only the future is left here.
    auto promise = std::make_shared<std::promise<Answer>>();
    bridge.handle_request(page_request(std::move(address), "{}"), remote_caller(),
                          [promise](Response r) {
                            // The thread id is read inside the callback. Read after get(), it
                            // would be the test's own thread every time.
                            promise->set_value({std::this_thread::get_id(), std::move(r.body)});
                          });
    return promise->get_future();
  };
  // get() blocks until the callback has run, so no sleep or polling is needed.
  const Answer version = answer_of("plugin:app|version").get();
  EXPECT_NE(version.thread, std::this_thread::get_id());
  // The result is JSON, so a string value comes with its quotes.
  EXPECT_EQ(version.body, "\"1.0.0\"");

  const Answer pooled = answer_of("plugin:test|echo").get();
  EXPECT_NE(pooled.thread, std::this_thread::get_id());
  EXPECT_EQ(pooled.body, "{}");
}

TEST_F(BridgeTest, CallerComesFromTheShellNotThePage) {
  // An assertion rather than an expectation, because last_caller describes this call only if the
  // call got as far as the check.
  ASSERT_EQ(outcome(call("plugin:test|add", R"({"a":1,"b":1})")), "success");
  EXPECT_EQ(check.last_caller.document_url, kRemoteUrl);
  EXPECT_FALSE(check.last_caller.local);
  // The third argument sets the Origin, which has to agree with the local caller passed to send.
  Request local = page_request("plugin:test|add", R"({"a":1,"b":1})", "local://localhost");
  ASSERT_EQ(outcome(send(std::move(local), local_caller())), "success");
  EXPECT_TRUE(check.last_caller.local);
}

TEST_F(BridgeTest, ChannelFetchSkipsTheGrantButNotTheKey) {
  // With the address in the refused set, asking the grant would produce the ACL text instead of
  // the one expected below.
  check.refused.insert(std::string(kChannelFetchCommand));
  Request fetch = page_request(std::string(kChannelFetchCommand), "{}");
  // Nothing was queued for channel 5, so the "no message" failure proves that the fetch itself
  // ran.
  fetch.headers.push_back({"Brevanto-Channel-Id", "5"});
  fetch.headers.push_back({"Brevanto-Channel-Index", "0"});
  const int checks_before = check.checks;
  // Sent without a move because the same request is changed and sent again below.
  const Response response = send(fetch);
  EXPECT_EQ(response.body, "no message of channel 5 with index 0 is waiting");
  EXPECT_EQ(check.checks, checks_before);
  set_header(fetch, kInvokeKeyHeader, "wrong");
  EXPECT_EQ(send(fetch).status, 403);
}

// ---- Secondary path -----------------------------------------------------------------------------

std::string message_text(std::string_view key, std::string cmd, std::string payload) {
  // The payload is pasted in as raw JSON, which lets a test repeat keys or use wrong types. The
  // command and key are not escaped, so they must not contain quotes or backslashes. Results go to
  // callback 21 and errors to 22.
  return R"({"cmd":")" + cmd + R"(","callback":21,"error":22,"payload":)" + payload +
         R"(,"options":{"customProtocolIpcBlocked":true},"invokeKey":")" + std::string(key) + "\"}";
}

TEST_F(BridgeTest, SecondaryPathAnswersByRunningTheCallbackInThePage) {
  // One message for each kind of answer: a JSON result, a failure and raw bytes.
  bridge.handle_message(message_text(kTestKey, "plugin:test|add", R"({"a":2,"b":3})"),
                        remote_caller());
  bridge.handle_message(message_text(kTestKey, "plugin:test|add", R"({"a":"2"})"), remote_caller());
  bridge.handle_message(message_text(kTestKey, "plugin:test|bytes", "{}"), remote_caller());
  auto scripts = sink.wait_for(3);
  ASSERT_EQ(scripts.size(), 3u);
  // Commands run on the pool and may finish in any order, so the scripts are compared as a set.
  std::set<std::string> texts;
  for (const auto& s : scripts) {
    EXPECT_EQ(s.webview, "main");
    texts.insert(s.text);
  }
  EXPECT_TRUE(texts.contains("window.__BREVANTO_BRIDGE__.runCallback(21, 5);"));
  EXPECT_TRUE(
      texts.contains("window.__BREVANTO_BRIDGE__.runCallback(21, "
                     "window.__BREVANTO_BRIDGE__.fromNativeBytes([1,2,3,255]));"));
  // The failure goes to callback 22. Only its start is compared, since the rest is the parser's
  // wording.
  const bool rejected = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.starts_with(
        "window.__BREVANTO_BRIDGE__.runCallback(22, \"invalid args `a` for command `add`: ");
  });
  EXPECT_TRUE(rejected);
}

// An argument key given twice is refused on both paths with the same text; keys repeated
// elsewhere in the message are no argument's business.
TEST_F(BridgeTest, SecondaryPathRefusesARepeatedArgumentKeyAsThePrimaryDoes) {
  const std::string primary = call("plugin:test|add", R"({"a":1,"a":2,"b":2})").body;
  // Pins the full text first, so that the comparison below is not between two equally wrong
  // answers.
  ASSERT_EQ(primary, "invalid args `a` for command `add`: duplicate field `a`");
  bridge.handle_message(message_text(kTestKey, "plugin:test|add", R"({"a":1,"a":2,"b":2})"),
                        remote_caller());
  auto scripts = sink.wait_for(1);
  ASSERT_EQ(scripts.size(), 1u);
  // The text can stand between the quotes unchanged because it has backticks but no quotes or
  // backslashes.
  EXPECT_EQ(scripts[0].text, "window.__BREVANTO_BRIDGE__.runCallback(22, \"" + primary + "\");");

  // Here "headers" is repeated inside options, outside the payload, so the call succeeds with 1 +
  // 2 = 3.
  bridge.handle_message(
      R"({"cmd":"plugin:test|add","callback":21,"error":22,"payload":{"a":1,"b":2},)"
      R"("options":{"headers":{},"headers":{}},"invokeKey":")" +
          std::string(kTestKey) + "\"}",
      remote_caller());
  // The sink still holds the first script, so the wait is for two in total and the new one is at
  // index 1.
  scripts = sink.wait_for(2);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1].text, "window.__BREVANTO_BRIDGE__.runCallback(21, 3);");
}

TEST_F(BridgeTest, SecondaryPathIgnoresMessagesWithoutTheKey) {
  // In order: another key, no key, a key that is a number, text that is not JSON, JSON that is not
  // an object, and invalid UTF-8.
  const std::vector<std::string> ignored = {
      message_text("Ab3de.fGh1:jK+lm=N^p", "plugin:test|add", R"({"a":2,"b":3})"),
      R"({"cmd":"plugin:test|add","callback":21,"error":22,"payload":{}})",
      R"({"cmd":"plugin:test|add","callback":21,"error":22,"payload":{},"invokeKey":7})",
      "not json",
      "[]",
      "\"\xff\"",
  };
  // None of these gets an error callback, even where the message names a readable error id.
  for (const auto& text : ignored) bridge.handle_message(text, remote_caller());
  // Nothing ran; a well-formed message afterwards is answered and is the only answer.
  bridge.handle_message(message_text(kTestKey, "plugin:test|fail", "{}"), remote_caller());
  const auto scripts = sink.wait_for(1);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].text, "window.__BREVANTO_BRIDGE__.runCallback(22, \"it failed\");");
  // The one invocation is that of fail, so none of the add messages ran.
  EXPECT_EQ(service->invocations, 1);
}

// ---- Bad input at volume ------------------------------------------------------------------------

TEST_F(BridgeTest, MegabytePayloadsAndFloodsAreAllAnswered) {
  const std::string big(1 << 20, 'x');
  const Response echoed = call("plugin:test|echo", R"({"text":")" + big + "\"}");
  // The frame {"text":" has 9 characters and "} has 2, which gives the 11 on top of the 1,048,576
  // of the text.
  EXPECT_EQ(echoed.body.size(), big.size() + 11);

  constexpr int kCalls = 3000;
  // Callbacks run on pool threads, several at once, so the counters are atomic.
  std::atomic<int> answered{0};
  std::atomic<int> successes{0};
  std::mutex mutex;
  std::condition_variable done;
  for (int i = 0; i < kCalls; ++i) {
    // Every fourth call is bad in a different way.
    std::string body = i % 4 == 1   ? "["
                       : i % 4 == 2 ? R"({"a":"no"})"
                                    : R"({"a":1,"b":)" + std::to_string(i) + "}";
    // Remainder 0 is a good call, 1 has broken JSON, 2 has a wrong type and 3 names an unknown
    // command with a good body.
    std::string address = i % 4 == 3 ? "plugin:test|nothing" : "plugin:test|add";
    // The callback uses this test's locals by reference, so the test has to wait for the last
    // answer before they go out of scope.
    bridge.handle_request(page_request(address, body), remote_caller(), [&, i](Response r) {
      // For i = 8 the call is 1 + 8 and the body must be "9", so an answer delivered to the wrong
      // call is not counted.
      if (r.body == std::to_string(1 + i)) ++successes;
      // Counting under the mutex keeps the last notify from falling between the waiter's test of
      // the count and its sleep.
      std::lock_guard lock(mutex);
      if (++answered == kCalls) done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  // The predicate also covers the case where all the answers came in before the wait began.
  done.wait_for(lock, std::chrono::seconds(60), [&] { return answered == kCalls; });
  EXPECT_EQ(answered, kCalls);
  // One call in four is good, so 750 of the 3000 succeed.
  EXPECT_EQ(successes, kCalls / 4);
}

TEST_F(BridgeTest, PageScriptsStartWithTheBridgeAndCarryTheKeyOnlyInside) {
  const auto scripts = bridge.page_scripts();
  ASSERT_FALSE(scripts.empty());
  // The bridge has to be the first script, so that it is in place before the others run.
  const std::string& script = scripts.front();
  EXPECT_NE(script.find("var INVOKE_KEY = \"" + std::string(kTestKey) + "\";"), std::string::npos);
  // The placeholder's name must be gone from the whole script, not just from the assignment
  // checked above.
  EXPECT_EQ(script.find("__BREVANTO_INVOKE_KEY__"), std::string::npos);
  EXPECT_NE(script.find("sep: \"/\", delimiter: \":\""), std::string::npos);
  EXPECT_NE(script.find("var BRIDGE_URL = \"local://localhost/\";"), std::string::npos);
}

}  // namespace
}  // namespace brevanto::bridge::testing

// The gate between web content and native code, as both shells use it: the caller is the web
// view's committed top-level document, frames are never heard, only the top-level document's
// origin is answered, a caller the grant refuses is refused unread, and a body or a message is
// refused as soon as it passes the limit.
#include "src/shell/web_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::shell {
namespace {

// kApp is the origin of kInbox. kOther shares its scheme and port but not its host, so only a
// comparison that includes the host tells them apart.
constexpr std::string_view kApp = "https://mail.example.com:8443";
constexpr std::string_view kInbox = "https://mail.example.com:8443/mail/INBOX?x#y";
constexpr std::string_view kOther = "https://127.0.0.2:8443";
constexpr std::string_view kLocalPage = "local://localhost/index.html";

// Stands in for the bridge behind the gate: it keeps each request and message that gets through,
// so an empty list proves that the gate stopped one. Requests are answered before handle_request()
// returns, which lets the tests check the answer straight after the call.
class RecordingTransport final : public PageTransport {
 public:
  std::vector<SchemeRequest> requests;
  std::vector<std::pair<std::string, Caller>> messages;
  // The "*" is there on purpose: tests check that the gate replaces it with the page's own origin.
  std::vector<HttpHeader> answer_headers{{"Content-Type", "application/json"},
                                         {"Brevanto-Outcome", "success"},
                                         {"Access-Control-Allow-Origin", "*"}};

  std::vector<std::string> page_scripts() const override { return {}; }
  Result<void> attach(WindowShell&) override { return {}; }
  std::string message_handler_name() const override { return "test"; }
  void handle_request(SchemeRequest request, std::function<void(SchemeResponse)> respond) override {
    requests.push_back(std::move(request));
    SchemeResponse answer;
    answer.headers = answer_headers;
    answer.body = {'4', '2'};
    respond(std::move(answer));
  }
  void handle_message(std::string message, const Caller& caller) override {
    messages.emplace_back(std::move(message), caller);
  }
  std::optional<SchemeResponse> refusal;  // what refusal_before_reading answers
  bool heard = true;                      // what hears answers
  std::optional<SchemeResponse> refusal_before_reading(const SchemeRequest&) const override {
    return refusal;
  }
  bool hears(const Caller&) const override { return heard; }
  void document_started(const std::string&) override {}
};

// The asset source of the gate: one small page under two paths, and nothing for any other path.
std::optional<LocalAsset> serve(std::string_view path) {
  if (path != "/index.html" && path != "/") return std::nullopt;
  return LocalAsset{"text/html", {'<', 'p', '>'}};
}

Caller top(std::string_view document) {
  // The last field, local, is false even for the local page. The message test expects true for
  // that page, so the gate has to work it out from the address.
  return Caller{"main", "main", std::string(document), false};
}

// Returns the first header with exactly this spelling, or null. The pointer refers into the answer
// and is valid only as long as that is.
const std::string* header(const SchemeResponse& answer, std::string_view name) {
  for (const auto& h : answer.headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

// A body of `size` bytes, handed over in parts of at most `part` bytes; counts what was read.
struct Body {
  std::size_t size = 0;
  std::size_t part = 16384;
  std::size_t read = 0;
  bool fails = false;
  BodyReader reader() {
    // The reader counts into this object, which must outlive the call that uses it.
    return [this](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
      // No value means that reading failed; the end of the body is a count of 0 instead.
      if (fails) return std::nullopt;
      // The smallest of the buffer, the part size and what is left. A body of 20000 bytes read
      // through a large buffer comes as 16384, then 3616, then 0.
      const std::size_t n = std::min({buffer.size(), part, size - read});
      std::fill_n(buffer.begin(), n, std::uint8_t{'x'});
      read += n;
      return n;
    };
  }
};

// One request and what must come of it. The status, whether the bridge saw the request, and the
// allowed origin are checked apart, because an answer of 200 may come from the assets without the
// bridge.
struct RequestCase {
  const char* name;
  const char* method;
  std::optional<std::string_view> origin;  // the Origin header, if any
  std::string_view document;               // the committed top-level document
  std::size_t body;
  int status;
  bool reaches_bridge;
  std::optional<std::string_view> allow_origin;  // Access-Control-Allow-Origin of the answer
};

// The caller is judged by comparing the Origin header with the origin of the committed document. A
// POST without that header is refused, while a GET for an asset is served to anyone and merely
// lacks the allow header for a foreign origin, so a browser keeps the content from that page's
// script.
TEST(WebGate, AnswersOnlyTheCommittedTopLevelDocumentsOrigin) {
  constexpr std::size_t kLimit = kMaxRequestBodyBytes;
  // The 413 row still names the page's origin, so the page can read why its call failed; the 403
  // rows name none. The limit is tested on both sides: kLimit bytes pass and kLimit + 1 do not.
  const RequestCase cases[] = {
      {"the page's call", "POST", kApp, kInbox, 2, 200, true, kApp},
      {"local page's call", "POST", "local://localhost", kLocalPage, 2, 200, true,
       "local://localhost"},
      {"frame of another host", "POST", kOther, kInbox, 2, 403, false, std::nullopt},
      {"same host, other port", "POST", "https://mail.example.com", kInbox, 2, 403, false,
       std::nullopt},
      {"page that is no longer committed", "POST", kApp, "https://127.0.0.2:8443/adfs/ls/", 2, 403,
       false, std::nullopt},
      {"opaque origin (sandboxed frame)", "POST", "null", "about:blank", 2, 403, false,
       std::nullopt},
      {"no Origin header", "POST", std::nullopt, kInbox, 2, 403, false, std::nullopt},
      {"remote page claiming the local origin", "POST", "local://localhost", kInbox, 2, 403, false,
       std::nullopt},
      {"body at the limit", "POST", kApp, kInbox, kLimit, 200, true, kApp},
      {"body one byte over", "POST", kApp, kInbox, kLimit + 1, 413, false, kApp},
      {"huge body from a frame", "POST", kOther, kInbox, 4 * kLimit, 403, false, std::nullopt},
      {"preflight of the page", "OPTIONS", kApp, kInbox, 0, 204, false, kApp},
      {"preflight of a frame", "OPTIONS", kOther, kInbox, 0, 403, false, std::nullopt},
      {"local page itself", "GET", std::nullopt, kInbox, 0, 200, false, std::nullopt},
      {"asset read by the page", "GET", kApp, kInbox, 0, 200, false, kApp},
      {"asset read by a frame", "GET", kOther, kInbox, 0, 200, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<RecordingTransport>();
    const WebGate gate(serve, transport);
    LocalRequestHead head{c.method, "/plugin%3Aapp%7Cversion", {{"Content-Type", "x"}}};
    // POST rows keep the command path above; GET rows ask for a path that serve() knows.
    if (std::string_view(c.method) == "GET") head.path = "/index.html";
    if (std::string_view(c.method) == "OPTIONS") {
      head.headers.push_back({"Access-Control-Request-Headers", "brevanto-callback"});
    }
    // The name is in lower case here and capitalized in the tests below, so the gate has to match
    // header names without regard to case.
    if (c.origin) head.headers.push_back({"origin", std::string(*c.origin)});
    // Sets the size only; the part size, the read count and the failure flag keep their defaults.
    Body body{c.body};
    std::optional<SchemeResponse> answer;
    gate.handle_request(std::move(head), body.reader(), top(c.document),
                        [&](SchemeResponse a) { answer = std::move(a); });
    // Stops here if no answer came, since the checks below dereference it.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(transport->requests.size(), c.reaches_bridge ? 1u : 0u);
    const std::string* allowed = header(*answer, "Access-Control-Allow-Origin");
    // A missing header becomes an empty optional, so one comparison covers both a wrong origin and
    // a header that should not be there.
    EXPECT_EQ(allowed ? std::optional<std::string_view>(*allowed) : std::nullopt, c.allow_origin);
    // Nothing past the limit is read, and nothing at all for a request that is refused.
    EXPECT_LE(body.read, kLimit + 16384);
    // A refusal rests on the request head alone: the frame's body of four times the limit must
    // leave the count at 0.
    if (c.status == 403) {
      EXPECT_EQ(body.read, 0u);
    }
  }
}

// Three requests pass through one gate: a normal call, a preflight and a call whose body fails.
// The transport's request count runs on through all of them.
TEST(WebGate, OwnsTheCorsHeadersOfEveryAnswer) {
  auto transport = std::make_shared<RecordingTransport>();
  const WebGate gate(serve, transport);
  std::optional<SchemeResponse> answer;
  Body body{2};
  gate.handle_request(
      LocalRequestHead{
          "POST", "/plugin%3Aapp%7Cversion", {{"Origin", "https://mail.example.com:8443"}}},
      body.reader(), top(kInbox), [&](SchemeResponse a) { answer = std::move(a); });
  ASSERT_TRUE(answer);
  // The bridge's own "*" is gone; the page's origin alone is named, once.
  EXPECT_EQ(
      std::count_if(answer->headers.begin(), answer->headers.end(),
                    [](const HttpHeader& h) { return h.name == "Access-Control-Allow-Origin"; }),
      1);
  EXPECT_EQ(*header(*answer, "Access-Control-Allow-Origin"), kApp);
  // Script may read only a few headers of a cross-origin answer unless they are exposed, so the
  // bridge's own two are listed by name.
  EXPECT_EQ(*header(*answer, "Access-Control-Expose-Headers"), "Content-Type, Brevanto-Outcome");
  // The answer depends on the Origin header, and Vary tells caches not to reuse it for another
  // origin.
  EXPECT_EQ(*header(*answer, "Vary"), "Origin");
  ASSERT_EQ(transport->requests.size(), 1u);
  // The bridge hears the caller as the committed document, with the whole body.
  EXPECT_EQ(transport->requests[0].caller.document_url, kInbox);
  // The caller is a remote page, so the gate must not mark it as local.
  EXPECT_FALSE(transport->requests[0].caller.local);
  EXPECT_EQ(transport->requests[0].body.size(), 2u);

  // A preflight is the gate's own answer and names the requested headers.
  answer.reset();
  gate.handle_request(LocalRequestHead{"OPTIONS",
                                       "/x",
                                       {{"Origin", std::string(kApp)},
                                        {"Access-Control-Request-Headers", "brevanto-error"}}},
                      {}, top(kInbox), [&](SchemeResponse a) { answer = std::move(a); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*header(*answer, "Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(*header(*answer, "Access-Control-Allow-Headers"), "brevanto-error");

  // A body that cannot be read is refused, and never half-delivered.
  answer.reset();
  // The last value makes the reader fail on its first call, although the size says 10 bytes.
  Body broken{10, 16384, 0, true};
  gate.handle_request(LocalRequestHead{"POST", "/x", {{"Origin", std::string(kApp)}}},
                      broken.reader(), top(kInbox),
                      [&](SchemeResponse a) { answer = std::move(a); });
  EXPECT_EQ(answer->status, 400);
  // Still the one request from the start of the test: neither the preflight nor the broken body
  // reached the bridge.
  EXPECT_EQ(transport->requests.size(), 1u);
}

// The origin is right here, so the refusal comes from the transport's refusal_before_reading() and
// not from the origin check.
TEST(WebGate, ACallRefusedWhateverItCarriesIsAnsweredBeforeItsBodyIsRead) {
  auto transport = std::make_shared<RecordingTransport>();
  SchemeResponse refusal;
  refusal.body = {'n', 'o'};
  // The refusal carries a "*" as well, to show that the gate rewrites CORS headers on this path
  // too.
  refusal.headers = {{"Brevanto-Outcome", "failure"}, {"Access-Control-Allow-Origin", "*"}};
  transport->refusal = refusal;
  const WebGate gate(serve, transport);
  LocalRequestHead head{"POST", "/plugin%3Aapp%7Cversion", {{"Origin", std::string(kApp)}}};
  // The body has the largest size that is allowed, so its size gives no reason for a refusal and
  // any reading would show in the count.
  Body body{kMaxRequestBodyBytes};
  std::optional<SchemeResponse> answer;
  gate.handle_request(std::move(head), body.reader(), top(kInbox),
                      [&](SchemeResponse a) { answer = std::move(a); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, refusal.body);
  EXPECT_EQ(body.read, 0u);
  // The refusal takes the place of the call: handle_request() of the transport is not reached.
  EXPECT_TRUE(transport->requests.empty());
  // The page may read the refusal; the CORS answer is still the gate's alone.
  const std::string* allowed = header(*answer, "Access-Control-Allow-Origin");
  // Has to stop the test on null, because the next line dereferences the pointer.
  ASSERT_NE(allowed, nullptr);
  EXPECT_EQ(*allowed, kApp);
}

// One message and whether the transport must hear it. The sender's address, frame kind, token and
// size and the grant's answer vary, and a single mismatch is enough for silence.
struct MessageCase {
  const char* name;
  std::string_view committed;  // the web view's committed top-level document
  std::string_view sender;     // the document whose post function sent the message
  FrameKind frame;
  // No value means that the platform gives no token, and the address then has to decide alone. An
  // empty committed_token beside a present sender_token is a mismatch, not a missing check.
  std::optional<std::string_view> sender_token;
  std::string_view committed_token;
  std::size_t size;
  bool grant_hears;
  bool heard;
};

// Refused messages are dropped without an answer, so the test can see them only by the transport's
// list staying empty.
TEST(WebGate, OnlyTheCommittedTopLevelDocumentIsHeard) {
  // Has the same origin as kInbox and differs only in path details, so comparing origins would not
  // tell the two documents apart.
  constexpr std::string_view kPending = "https://mail.example.com:8443/mail/INBOX?after-race=1";
  constexpr std::string_view kSignIn = "https://127.0.0.2:8443/adfs/ls/";
  constexpr std::size_t kLimit = kMaxMessageBytes;
  // In the row where a page is replaced without a commit, both addresses are equal and only the
  // tokens t2 and t3 differ, so the address check alone would let the message through. In the row
  // of the older document there are no tokens, and the address alone must stop it.
  const MessageCase cases[] = {
      {"the committed document", kInbox, kInbox, FrameKind::TopLevel, "t1", "t1", 10, true, true},
      {"without tokens (WebView2)", kInbox, kInbox, FrameKind::TopLevel, std::nullopt, "", 10, true,
       true},
      {"local page", kLocalPage, kLocalPage, FrameKind::TopLevel, "t1", "t1", 10, true, true},
      {"message at the limit", kInbox, kInbox, FrameKind::TopLevel, "t1", "t1", kLimit, true, true},
      {"message one byte over", kInbox, kInbox, FrameKind::TopLevel, "t1", "t1", kLimit + 1, true,
       false},
      {"a frame", kInbox, kInbox, FrameKind::Nested, "t1", "t1", 10, true, false},
      // A document made while a load is pending speaks with the pending address.
      {"a pending load's address", kSignIn, kPending, FrameKind::TopLevel, "t2", "t1", 10, true,
       false},
      {"the committed page replaced without a commit", kPending, kPending, FrameKind::TopLevel,
       "t2", "t3", 10, true, false},
      {"no committed document known yet", kInbox, kInbox, FrameKind::TopLevel, "t1", "", 10, true,
       false},
      {"an older document's address", kInbox, kSignIn, FrameKind::TopLevel, std::nullopt, "", 10,
       true, false},
      {"nothing committed", "", "", FrameKind::TopLevel, std::nullopt, "", 10, true, false},
      {"a caller the grant gives nothing", kSignIn, kSignIn, FrameKind::TopLevel, "t1", "t1", 10,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<RecordingTransport>();
    // Only the last row sets this to false; address and token match there, so the grant is the
    // sole reason for the refusal.
    transport->heard = c.grant_hears;
    const WebGate gate(serve, transport);
    SenderFacts sender{std::string(c.sender), c.frame,
                       c.sender_token ? std::optional<std::string>(*c.sender_token) : std::nullopt,
                       std::string(c.committed_token)};
    gate.handle_message(std::string(c.size, 'x'), top(c.committed), sender);
    // Ends the test on a wrong count, because the checks below read the first message.
    ASSERT_EQ(transport->messages.size(), c.heard ? 1u : 0u);
    if (c.heard) {
      EXPECT_EQ(transport->messages[0].second.document_url, c.committed);
      // top() passed false for local, so a true value here was set by the gate from the committed
      // address.
      EXPECT_EQ(transport->messages[0].second.local, c.committed == kLocalPage);
      EXPECT_EQ(transport->messages[0].second.window_label, "main");
    }
  }
}

TEST(WebGate, OriginIsTheUrlParsersWithTheLocalSchemeAsAStandardOne) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {kInbox, kApp},
      {"https://user:pw@H.example/p", "https://h.example"},
      {"https://h.example:443/", "https://h.example"},
      {"local://localhost/index.html", "local://localhost"},
      {"LOCAL://localhost", "local://localhost"},
      {"about:blank", "null"},
      {"data:text/html,x", "null"},
      {"not a url", "null"},
      {"local:opaque", "null"},
  };
  // Each address asked twice in a row, and again after the others.
  for (int round = 0; round < 2; ++round) {
    // Repeating the calls shows that an answer does not depend on which address was asked before
    // it.
    for (const auto& [address, origin] : cases) {
      EXPECT_EQ(origin_of(address), origin) << address;
      EXPECT_EQ(origin_of(address), origin) << address;
    }
  }
  // The path keeps its percent escapes and loses the query and the fragment; an address without a
  // path gives "/".
  EXPECT_EQ(request_path_of("local://localhost/plugin%3Aa%7Cb?x#y"), "/plugin%3Aa%7Cb");
  EXPECT_EQ(request_path_of("local://localhost"), "/");
}

}  // namespace
}  // namespace brevanto::shell

// The gate between web content and native code, as both shells use it: the caller is the
// sending frame's committed document, frames are never heard, only the top-level document's
// origin is answered, and a body is refused as soon as it passes the limit.
#include "src/shell/web_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::shell {
namespace {

constexpr std::string_view kApp = "https://mail.example.com:8443";
constexpr std::string_view kInbox = "https://mail.example.com:8443/mail/INBOX?x#y";
constexpr std::string_view kOther = "https://127.0.0.2:8443";
constexpr std::string_view kLocalPage = "local://localhost/index.html";

class RecordingTransport final : public PageTransport {
 public:
  std::vector<SchemeRequest> requests;
  std::vector<std::pair<std::string, Caller>> messages;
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
  void document_started(const std::string&) override {}
};

std::optional<LocalAsset> serve(std::string_view path) {
  if (path != "/index.html" && path != "/") return std::nullopt;
  return LocalAsset{"text/html", {'<', 'p', '>'}};
}

Caller top(std::string_view document) {
  return Caller{"main", "main", std::string(document), false};
}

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
    return [this](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
      if (fails) return std::nullopt;
      const std::size_t n = std::min({buffer.size(), part, size - read});
      std::fill_n(buffer.begin(), n, std::uint8_t{'x'});
      read += n;
      return n;
    };
  }
};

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

TEST(WebGate, AnswersOnlyTheCommittedTopLevelDocumentsOrigin) {
  constexpr std::size_t kLimit = kMaxRequestBodyBytes;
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
    if (std::string_view(c.method) == "GET") head.path = "/index.html";
    if (std::string_view(c.method) == "OPTIONS") {
      head.headers.push_back({"Access-Control-Request-Headers", "brevanto-callback"});
    }
    if (c.origin) head.headers.push_back({"origin", std::string(*c.origin)});
    Body body{c.body};
    std::optional<SchemeResponse> answer;
    gate.handle_request(std::move(head), body.reader(), top(c.document),
                        [&](SchemeResponse a) { answer = std::move(a); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(transport->requests.size(), c.reaches_bridge ? 1u : 0u);
    const std::string* allowed = header(*answer, "Access-Control-Allow-Origin");
    EXPECT_EQ(allowed ? std::optional<std::string_view>(*allowed) : std::nullopt, c.allow_origin);
    // Nothing past the limit is read, and nothing at all for a request that is refused.
    EXPECT_LE(body.read, kLimit + 16384);
    if (c.status == 403) {
      EXPECT_EQ(body.read, 0u);
    }
  }
}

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
  EXPECT_EQ(*header(*answer, "Access-Control-Expose-Headers"), "Content-Type, Brevanto-Outcome");
  EXPECT_EQ(*header(*answer, "Vary"), "Origin");
  ASSERT_EQ(transport->requests.size(), 1u);
  // The bridge hears the caller as the committed document, with the whole body.
  EXPECT_EQ(transport->requests[0].caller.document_url, kInbox);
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
  Body broken{10, 16384, 0, true};
  gate.handle_request(LocalRequestHead{"POST", "/x", {{"Origin", std::string(kApp)}}},
                      broken.reader(), top(kInbox),
                      [&](SchemeResponse a) { answer = std::move(a); });
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(transport->requests.size(), 1u);
}

TEST(WebGate, MessagesAreHeardFromTheSendingTopLevelDocumentOnly) {
  auto transport = std::make_shared<RecordingTransport>();
  const WebGate gate(serve, transport);
  // The window's own idea of its document (a load in progress, say) is never the caller.
  Caller window = top("https://mail.example.com:8443/mail/INBOX");
  gate.handle_message("from a frame", window, SenderFacts{std::string(kInbox), FrameKind::Nested});
  EXPECT_TRUE(transport->messages.empty());

  gate.handle_message("sign-in page", window,
                      SenderFacts{"https://127.0.0.2:8443/adfs/ls/", FrameKind::TopLevel});
  gate.handle_message("local page", window,
                      SenderFacts{std::string(kLocalPage), FrameKind::TopLevel});
  ASSERT_EQ(transport->messages.size(), 2u);
  EXPECT_EQ(transport->messages[0].second.document_url, "https://127.0.0.2:8443/adfs/ls/");
  EXPECT_FALSE(transport->messages[0].second.local);
  EXPECT_EQ(transport->messages[0].second.window_label, "main");
  EXPECT_TRUE(transport->messages[1].second.local);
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
    for (const auto& [address, origin] : cases) {
      EXPECT_EQ(origin_of(address), origin) << address;
      EXPECT_EQ(origin_of(address), origin) << address;
    }
  }
  EXPECT_EQ(request_path_of("local://localhost/plugin%3Aa%7Cb?x#y"), "/plugin%3Aa%7Cb");
  EXPECT_EQ(request_path_of("local://localhost"), "/");
}

}  // namespace
}  // namespace brevanto::shell

// Page callback channels: native code sends messages to a callback in the page, in order.
//
// Each message gets the channel's next index. A JSON message of up to kInlineJsonLimit bytes,
// or a byte message of up to kInlineBytesLimit bytes, is delivered inline by script; a larger
// one is parked here and the page is made to collect it with the channel-fetch command, with
// the same index. Parked messages belong to the document that opened the channel: when the web
// view starts another document they are dropped, and the old document's channels go quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/bridge/transport.h"
#include "src/base/json.h"
#include "src/base/result.h"
#include "src/shell/service.h"

namespace brevanto::bridge {

inline constexpr std::size_t kInlineJsonLimit = 8191;
inline constexpr std::size_t kInlineBytesLimit = 1023;

class ChannelHub {
 public:
  explicit ChannelHub(ScriptSink& sink);
  // Channels still held by services drop every later send.
  ~ChannelHub();
  ChannelHub(const ChannelHub&) = delete;
  ChannelHub& operator=(const ChannelHub&) = delete;

  // A channel to callback `id` in the web view's current document (the shell's count of that
  // document, where it keeps one: its messages never reach a later document).
  [[nodiscard]] std::shared_ptr<shell::Channel> open(std::string_view webview_label,
                                                     std::uint32_t id, std::uint64_t document = 0);

  // The web view shows a new document: drop what the old one never fetched.
  void document_started(std::string_view webview_label);

  // Hands out (and forgets) a parked message of the web view's current document: a JSON value,
  // or bytes as a binary value.
  [[nodiscard]] Result<json::Json> take(std::string_view webview_label, std::uint32_t channel_id,
                                        std::uint64_t index);

  [[nodiscard]] std::size_t parked_count() const;
  // Channels that services still hold, to whichever document.
  [[nodiscard]] std::size_t open_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brevanto::bridge

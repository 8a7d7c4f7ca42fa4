/*
 * Carries messages from native code to page callbacks by running scripts through a sink, and holds
 * large ones until the page collects them. The hub and its channels share one State, so a channel
 * may outlive the hub and then finds a null sink. Sending takes an index under the channel's own
 * lock, then checks sink and generation under the State's lock before any script runs. The two
 * locks are taken one after the other and never nested, an order that new code should keep.
 */
#include "services/bridge/channels.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "services/bridge/page_script.h"

namespace brevanto::bridge {

struct ChannelHub::State {
  explicit State(ScriptSink& s) : sink(&s) {}

  std::mutex mutex;
  ScriptSink* sink;                      // null once the hub is gone
  std::atomic<std::size_t> channels{0};  // live channel objects
  // Document generation per web view; a channel remembers the one it was opened in.
  std::map<std::string, std::uint64_t, std::less<>> generations;
  // Parked messages by (web view, channel, index).
  std::map<std::tuple<std::string, std::uint32_t, std::uint64_t>, json::Json> parked;

  // Callers must hold the mutex. A web view with no recorded document start counts as generation
  // 0, which lets a channel opened before the first document_started work until that call raises
  // the count to 1.
  std::uint64_t generation(std::string_view label) {
    const auto it = generations.find(label);
    return it == generations.end() ? 0 : it->second;
  }
};

namespace {

// Builds the script that makes the page fetch a parked message and pass it to the callback. The
// fetch completes later, so an inline message sent afterwards can arrive first; the index travels
// along so that the page can tell their order. A failed fetch is only logged in the page, and the
// native sender does not hear of it.
std::string fetch_script(std::uint32_t id, std::uint64_t index, bool bytes) {
  const std::string index_text = std::to_string(index);
  const std::string id_text = std::to_string(id);
  std::string bridge = "window.";
  bridge += kBridgeGlobal;
  // The fetched body arrives as an ArrayBuffer on the primary path and as a list of numbers
  // on the secondary one; byte messages are handed over as an ArrayBuffer either way.
  const std::string message =
      bytes ? "(m instanceof ArrayBuffer ? m : " + bridge + ".fromNativeBytes(m))"
            : std::string("m");
  return bridge + ".invoke(\"" + std::string(kChannelFetchCommand) + "\", {}, {headers: {\"" +
         std::string(kChannelIdHeader) + "\": \"" + id_text + "\", \"" +
         std::string(kChannelIndexHeader) + "\": \"" + index_text + "\"}}).then(function (m) { " +
         bridge + ".runCallback(" + id_text + ", {message: " + message + ", index: " + index_text +
         "}); }, function (e) { console.warn(\"channel message could not be fetched:\", e); });";
}

class PageChannel : public shell::Channel {
 public:
  PageChannel(std::shared_ptr<ChannelHub::State> state, std::string label, std::uint64_t generation,
              std::uint32_t id, std::uint64_t document)
      : state_(std::move(state)),
        label_(std::move(label)),
        generation_(generation),
        id_(id),
        document_(document) {
    // Goes through the member, as the state parameter has already been moved from. The count is
    // atomic because channels come and go without taking the State's lock.
    ++state_->channels;
  }
  ~PageChannel() override { --state_->channels; }
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  std::uint32_t id() const override { return id_; }

  void send(const json::Json& message) override {
    // The index is used up even if the message is then dropped because the document or the hub is
    // gone.
    const auto index = reserve_index();
    if (!index) return;
    const std::string text = json::dump(message);
    // The limit applies to the dumped JSON and is inclusive: 8191 bytes go inline, 8192 are
    // parked. The script around the message is not counted.
    if (text.size() <= kInlineJsonLimit) {
      deliver(run_callback_script(id_, "{message: " + json_expression(message) +
                                           ", index: " + std::to_string(*index) + "}"));
    } else {
      park(*index, message, /*bytes=*/false);
    }
  }

  void send_bytes(std::span<const std::uint8_t> bytes) override {
    const auto index = reserve_index();
    if (!index) return;
    if (bytes.size() <= kInlineBytesLimit) {
      deliver(run_callback_script(id_, "{message: " + bytes_expression(bytes) +
                                           ", index: " + std::to_string(*index) + "}"));
    } else {
      // Copies the bytes, since the span belongs to the caller and the page collects the message
      // after this call has returned.
      park(*index, json::Json::binary({bytes.begin(), bytes.end()}), /*bytes=*/true);
    }
  }

  // The answer holds only for the moment of the call, as a new document may start right after it.
  // Sending therefore checks again and does not rely on this.
  bool reaches_page() const override {
    {
      std::lock_guard lock(index_mutex_);
      if (closed_) return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->sink && state_->generation(label_) == generation_;
  }

  void close() override {
    std::uint64_t index = 0;
    {
      std::lock_guard lock(index_mutex_);
      if (closed_) return;
      closed_ = true;
      // The end marker takes an index like a message does: after messages 0, 1 and 2 it carries 3,
      // which tells the page how many came before it. A second close returns above and sends
      // nothing.
      index = next_index_++;
    }
    deliver(run_callback_script(id_, "{end: true, index: " + std::to_string(index) + "}"));
  }

 private:
  // The next message index, or nothing once the channel is closed. Checking and counting
  // together keeps a send that races close() from taking an index after the end marker.
  std::optional<std::uint64_t> reserve_index() {
    std::lock_guard lock(index_mutex_);
    if (closed_) return std::nullopt;
    return next_index_++;
  }

  // Runs script in the page unless the document that opened the channel is gone. The sink
  // is called under the lock so that the hub cannot go away in between.
  void deliver(std::string script) {
    std::lock_guard lock(state_->mutex);
    if (!state_->sink || state_->generation(label_) != generation_) return;
    state_->sink->run_script_in_document(label_, document_, std::move(script));
  }

  void park(std::uint64_t index, json::Json message, bool bytes) {
    std::lock_guard lock(state_->mutex);
    if (!state_->sink || state_->generation(label_) != generation_) return;
    // Stored before the script is handed over and under the same lock, so the fetch it triggers
    // finds the message. The key must match what take looks up: label, channel id and index.
    state_->parked.insert_or_assign({label_, id_, index}, std::move(message));
    state_->sink->run_script_in_document(label_, document_, fetch_script(id_, index, bytes));
  }

  std::shared_ptr<ChannelHub::State> state_;
  std::string label_;
  std::uint64_t generation_;
  std::uint32_t id_;
  std::uint64_t document_;
  mutable std::mutex index_mutex_;
  std::uint64_t next_index_ = 0;
  bool closed_ = false;
};

}  // namespace

// The State keeps a plain pointer to the sink, so the sink must outlive the hub.
ChannelHub::ChannelHub(ScriptSink& sink) : state_(std::make_shared<State>(sink)) {}

ChannelHub::~ChannelHub() {
  // Waits for a delivery in progress to leave the sink. Later sends see the null pointer and drop
  // their messages, and the State itself lives on until the last channel lets go of it.
  std::lock_guard lock(state_->mutex);
  state_->sink = nullptr;
  state_->parked.clear();
}

std::shared_ptr<shell::Channel> ChannelHub::open(std::string_view webview_label, std::uint32_t id,
                                                 std::uint64_t document) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_->mutex);
    // Fixes the channel to the generation current now, so document_started must already have run
    // for a new document before its channels are opened; otherwise that call would silence them.
    generation = state_->generation(webview_label);
  }
  return std::make_shared<PageChannel>(state_, std::string(webview_label), generation, id,
                                       document);
}

void ChannelHub::document_started(std::string_view webview_label) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->generations.find(webview_label);
  if (it == state_->generations.end()) {
    it = state_->generations.emplace(std::string(webview_label), 0).first;
  }
  // Raising the count is what silences the old channels: one opened at generation 1 no longer
  // matches once this makes it 2. The channel objects stay alive and counted until their holders
  // release them.
  ++it->second;
  for (auto p = state_->parked.begin(); p != state_->parked.end();) {
    p = std::get<0>(p->first) == webview_label ? state_->parked.erase(p) : std::next(p);
  }
}

Result<json::Json> ChannelHub::take(std::string_view webview_label, std::uint32_t channel_id,
                                    std::uint64_t index) {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->parked.find({std::string(webview_label), channel_id, index});
  if (it == state_->parked.end()) {
    return make_error("no message of channel " + std::to_string(channel_id) + " with index " +
                      std::to_string(index) + " is waiting");
  }
  // Moved out and then erased, so each parked message can be taken once; a second fetch with the
  // same index gets the error above.
  json::Json message = std::move(it->second);
  state_->parked.erase(it);
  return message;
}

std::size_t ChannelHub::open_count() const { return state_->channels.load(); }

std::size_t ChannelHub::parked_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->parked.size();
}

}  // namespace brevanto::bridge

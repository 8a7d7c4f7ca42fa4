// An application for tests: windows and services that tests add, a real worker pool, and a
// record of the resources kept until exit.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/shell/application.h"

namespace brevanto::shell::testing {

// A channel that records what it was sent.
class FakeChannel : public Channel {
 public:
  explicit FakeChannel(std::uint32_t id) : id_(id) {}
  std::uint32_t id() const override { return id_; }
  // Messages go on being recorded after close() or set_gone(); a test that cares about that asks
  // reaches_page() or closed() separately.
  void send(const json::Json& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  void send_bytes(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    // Bytes are stored as a binary JSON value in the same list as the JSON messages, so messages()
    // shows the order in which the two kinds were sent.
    messages_.push_back(json::Json::binary({bytes.begin(), bytes.end()}));
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::vector<json::Json> messages() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a test can walk it while a worker goes on sending.
    return messages_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // The document the channel was opened in goes away.
  void set_gone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  bool reaches_page() const override {
    std::lock_guard lock(mutex_);
    // Either flag is enough to cut the channel off, and neither is reset, so a channel that has
    // stopped reaching its page stays that way.
    return !closed_ && !gone_;
  }

 private:
  std::uint32_t id_;
  mutable std::mutex mutex_;
  std::vector<json::Json> messages_;
  bool closed_ = false;
  bool gone_ = false;
};

// Lookups read what tests added through add_window() and add_service(). These containers have no
// lock, so a test fills them before work on the pool reads them.
class FakeApplication : public Application {
 public:
  // Tests that need manifest values give one; manifest() without it is a test bug.
  const manifest::AppManifest* manifest_record = nullptr;

  const manifest::AppManifest& manifest() const override {
    if (!manifest_record) throw std::logic_error("FakeApplication has no manifest");
    return *manifest_record;
  }

  // std::move is only a cast here, so label() is still read from a full pointer before the
  // assignment empties it. A second window with the same label replaces the first.
  void add_window(std::shared_ptr<Window> window) { windows_[window->label()] = std::move(window); }
  void remove_window(const std::string& label) { windows_.erase(label); }
  std::shared_ptr<Window> window(std::string_view label) const override {
    // The map's default comparison takes std::string keys, so the view is copied into one for the
    // search.
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<Window>> windows() const override {
    std::vector<std::shared_ptr<Window>> out;
    // The result is in label order, which is the map's order, not the order of adding.
    for (const auto& [label, w] : windows_) out.push_back(w);
    return out;
  }

  void add_service(std::shared_ptr<Service> service) { services_.push_back(std::move(service)); }
  Service* service(std::string_view name) const override {
    for (const auto& s : services_) {
      // With two services of one name the first added wins. The returned pointer is borrowed;
      // services_ keeps the service alive.
      if (s->name() == name) return s.get();
    }
    return nullptr;
  }

  TaskPool& pool() override { return pool_; }

  void add_resource(std::shared_ptr<void> resource) override {
    resources.push_back(std::move(resource));
  }
  std::vector<std::shared_ptr<void>> resources;

  // Channels handed out by open_channel(), by id.
  std::map<std::uint32_t, std::shared_ptr<FakeChannel>> channels;

  // An invocation as the bridge would make it, with channel references resolved to
  // FakeChannels.
  Invocation invocation(std::string service, std::string command, const json::Document& payload,
                        Caller caller = {"main", "main", "https://mail.brevanto.com/mail/INBOX",
                                         false}) {
    Invocation call;
    call.service = std::move(service);
    call.command = std::move(command);
    // The invocation holds only the address of the document, so the caller must keep the payload
    // alive for as long as the call is used.
    call.payload = &payload;
    call.caller = std::move(caller);
    // The lambda captures this application, so the invocation must not be used after it is gone.
    call.open_channel = [this](const json::Json& value) -> Result<std::shared_ptr<Channel>> {
      const std::string prefix = "__CHANNEL__:";
      // rfind with position 0 looks for the prefix at the very start only, so this is a
      // starts-with test.
      if (!value.is_string() || value.get<std::string>().rfind(prefix, 0) != 0) {
        return make_error("invalid channel value `" + json::dump(value) +
                          "`, expected a string in the `" + prefix + "ID` format");
      }
      // For "__CHANNEL__:42" the part after the prefix is "42", which gives id 42.
      const auto id =
          static_cast<std::uint32_t>(std::stoul(value.get<std::string>().substr(prefix.size())));
      // One channel is kept for each id: a second reference to the same id returns the same
      // object, and the test finds it in channels to read what was sent.
      auto& channel = channels[id];
      if (!channel) channel = std::make_shared<FakeChannel>(id);
      return std::shared_ptr<Channel>(channel);
    };
    return call;
  }

 private:
  std::map<std::string, std::shared_ptr<Window>> windows_;
  std::vector<std::shared_ptr<Service>> services_;
  TaskPool pool_{2};
};

}  // namespace brevanto::shell::testing

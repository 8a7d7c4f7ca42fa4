// The page bridge as the window shell carries it: adapts the shell's transport interface to the
// bridge's own (requests, messages, documents, script to run in a web view).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/bridge/grant_check.h"
#include "services/bridge/page_bridge.h"
#include "src/shell/window_shell.h"

namespace brevanto::lib {

class BridgeTransport final : public shell::PageTransport, private bridge::ScriptSink {
 public:
  // The key is drawn before any service is registered. When the shell attaches, its manifest
  // supplies the grant, the app group's identity and the known folders.
  BridgeTransport(bridge::InvokeKey key, std::string shell_version);
  ~BridgeTransport() override;

  // The program's services, in registration order (configuration, before the shell is built).
  [[nodiscard]] Result<void> register_service(std::shared_ptr<shell::Service> service);

  // PageTransport.
  [[nodiscard]] Result<void> attach(shell::WindowShell& shell) override;
  [[nodiscard]] std::vector<std::string> page_scripts() const override;
  [[nodiscard]] std::string message_handler_name() const override;
  void handle_request(shell::SchemeRequest request,
                      std::function<void(shell::SchemeResponse)> respond) override;
  [[nodiscard]] std::optional<shell::SchemeResponse> refusal_before_reading(
      const shell::SchemeRequest& request) const override;
  [[nodiscard]] bool hears(const shell::Caller& caller) const override;
  void handle_message(std::string message, const shell::Caller& caller) override;
  void document_started(const std::string& webview_label) override;

  [[nodiscard]] bridge::PageBridge& bridge() { return bridge_; }

 private:
  void run_script(std::string_view webview_label, std::string script) override;
  void run_script_in_document(std::string_view webview_label, std::uint64_t document,
                              std::string script) override;

  std::string shell_version_;
  std::atomic<shell::WindowShell*> shell_{nullptr};
  bridge::PageBridge bridge_;
  std::unique_ptr<bridge::GrantCheck> check_;
};

}  // namespace brevanto::lib

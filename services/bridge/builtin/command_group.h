// A built-in group as a table of named commands.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "src/shell/application.h"
#include "src/shell/args.h"
#include "src/shell/service.h"

namespace brevanto::bridge {

// Looks up each call's command in a table fixed at construction and runs its handler. has_command
// and invoke consult the same table, so they cannot disagree. The class takes no lock, so state
// that handlers share, such as a listener table, needs its own mutex.
class CommandGroup : public shell::Service {
 public:
  using Handler = std::function<shell::CommandResult(shell::Application&, const shell::Invocation&,
                                                     const shell::Args&)>;

  // Runs when a web view commits a new document (see shell::Service::document_started).
  using DocumentHook = std::function<void(std::string_view webview_label)>;

  CommandGroup(std::string name, std::map<std::string, Handler, std::less<>> commands,
               DocumentHook document_started = nullptr)
      : name_(std::move(name)),
        commands_(std::move(commands)),
        document_started_(std::move(document_started)) {}

  std::string_view name() const override { return name_; }
  bool has_command(std::string_view command) const override { return commands_.contains(command); }
  shell::CommandResult invoke(shell::Application& app, const shell::Invocation& call) override {
    const auto it = commands_.find(call.command);
    // Covers a caller that skips has_command; going on would dereference the end iterator.
    if (it == commands_.end()) return make_error("Command " + call.command + " not found");
    // Lives on this stack frame, so a handler must not keep a reference to it after returning.
    const shell::Args args(call);
    return it->second(app, call, args);
  }
  void document_started(std::string_view webview_label) override {
    // The hook is optional, and calling an empty std::function would throw.
    if (document_started_) document_started_(webview_label);
  }

 private:
  std::string name_;
  std::map<std::string, Handler, std::less<>> commands_;
  DocumentHook document_started_;
};

}  // namespace brevanto::bridge

#include "src/shell/shell_core.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "src/base/trace.h"

namespace brevanto::shell {

ShellCore::ShellCore(ShellConfig config)
    : config_(std::move(config)), gate_(config_.assets, config_.transport) {}

ShellCore::~ShellCore() = default;

const manifest::AppManifest& ShellCore::manifest() const {
  if (!config_.manifest) {
    std::fputs("the application was built without a manifest\n", stderr);
    std::abort();
  }
  return *config_.manifest;
}

std::shared_ptr<Window> ShellCore::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> ShellCore::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

Service* ShellCore::service(std::string_view name) const {
  for (const auto& s : config_.services) {
    if (s->name() == name) return s.get();
  }
  return nullptr;
}

void ShellCore::add_resource(std::shared_ptr<void> resource) {
  std::lock_guard lock(resources_mutex_);
  resources_.push_back(std::move(resource));
}

Result<std::shared_ptr<Window>> ShellCore::create_window(WindowSpec spec) {
  if (!main_queue().on_main_thread()) return make_error("windows are created on the main thread");
  if (spec.label.empty()) return make_error("a window needs a label");
  if (window(spec.label)) return make_error("a window labelled " + spec.label + " already exists");
  auto created = build_window(std::move(spec));
  if (!created) return created;
  const std::shared_ptr<Window> made = *created;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(made->label(), made);
  }
  WindowShowing showing = WindowShowing::ByShell;
  for (const auto& service : config_.services) {
    try {
      if (service->window_created(*this, made) == WindowShowing::ByService) {
        showing = WindowShowing::ByService;
      }
    } catch (...) {
      trace::dropped("shell_core: window-created hook");
      // A service's hook failing leaves the window to the other services.
    }
  }
  // A service that restored the window's state has shown it as it was left (maximised, say) or
  // kept it hidden; showing it again here could undo that.
  if (showing == WindowShowing::ByShell) {
    (void)made->show();
    (void)made->set_focus();
  }
  start_loading(*made);
  return made;
}

void ShellCore::run_script(std::string_view webview_label, std::string script) {
  auto run = [this, label = std::string(webview_label), script = std::move(script)]() mutable {
    if (const auto target = window(label)) run_script_in(*target, std::move(script));
  };
  // Always through the queue, so that script keeps its place among the answers it follows.
  main_queue().post(std::move(run));
}

void ShellCore::run_script_in_document(std::string_view webview_label, std::uint64_t document,
                                       std::string script) {
  auto run = [this, label = std::string(webview_label), document,
              script = std::move(script)]() mutable {
    const auto target = window(label);
    if (!target) return;
    // Meant for a document the web view has since left: the new one never sees it.
    const std::uint64_t current = committed_document(*target);
    if (document != 0 && current != 0 && current != document) return;
    run_script_in(*target, std::move(script));
  };
  main_queue().post(std::move(run));
}

void ShellCore::window_destroyed(const std::string& label) noexcept {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  if (last) request_exit();
}

Result<void> ShellCore::start_services() {
  if (config_.transport) {
    if (auto attached = config_.transport->attach(*this); !attached) return attached;
  }
  for (const auto& service : config_.services) {
    if (auto started = service->start(*this); !started) return started;
  }
  return {};
}

void ShellCore::run_setup() noexcept {
  if (!config_.setup) return;
  Result<void> done;
  try {
    done = config_.setup(*this);
  } catch (const std::exception& e) {
    done = make_error(e.what());
  } catch (...) {
    trace::dropped("shell_core: start-up step");
    done = make_error("unknown error");
  }
  if (done) return;
  if (config_.setup_failed) config_.setup_failed(done.error());
  std::fprintf(stderr, "setup failed: %s\n", done.error().message.c_str());
  std::abort();
}

void ShellCore::exit_path() noexcept {
  if (exited_) return;
  exited_ = true;
  // Work that other threads handed to the main thread still runs; later requests are refused.
  main_queue().close();
  for (const auto& service : config_.services) {
    try {
      service->exit(*this);
    } catch (...) {
      trace::dropped("shell_core: exit hook");
      // One service's exit hook failing does not keep the others from running.
    }
  }
  pool_.shutdown();
  {
    std::lock_guard lock(resources_mutex_);
    while (!resources_.empty()) resources_.pop_back();
  }
  for (const auto& w : windows()) close_at_exit(*w);
}

void ShellCore::release_windows() noexcept {
  std::map<std::string, std::shared_ptr<Window>, std::less<>> remaining;
  {
    std::lock_guard lock(windows_mutex_);
    remaining.swap(windows_);
  }
  remaining.clear();
}

}  // namespace brevanto::shell

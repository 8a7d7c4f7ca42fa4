// The GTK side of a window's recovery from the end of its web process (a crash, the engine's
// memory limit, a kill): the portable WebProcessRecovery decides; this carries its answer out on
// the web view: a reload in a new process (WebKit starts one for the next load), or the page
// that says the window stopped reloading, with its Retry button.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "src/shell/web_process_recovery.h"

namespace brevanto::shell::gtk {

class LoadFailure;

class ProcessRecovery {
 public:
  // `committed`: the window's committed top-level document. `document_gone`: runs when the
  // process ended, before anything is reloaded (what the document held is released).
  ProcessRecovery(WebKitWebView* view, LoadFailure& failure, std::string start_address,
                  std::function<std::string()> committed, std::function<void()> document_gone);
  ~ProcessRecovery();
  ProcessRecovery(const ProcessRecovery&) = delete;
  ProcessRecovery& operator=(const ProcessRecovery&) = delete;

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer self) noexcept;
  static gboolean on_reload(gpointer self) noexcept;
  void terminated(WebKitWebProcessTerminationReason reason);

  WebKitWebView* view_;
  LoadFailure& failure_;
  WebProcessRecovery recovery_;
  std::function<std::string()> committed_;
  std::function<void()> document_gone_;
  std::string reload_address_;
  gulong handler_ = 0;
  guint reload_timer_ = 0;
};

}  // namespace brevanto::shell::gtk

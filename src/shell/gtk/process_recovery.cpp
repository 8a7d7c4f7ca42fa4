/*
 * Turns the web view's "web-process-terminated" signal into either one delayed reload or a final
 * failure page. The signal handler hands the reason to terminated(), which asks recovery_ for the
 * next step. A reload step stores its address and starts a GLib timeout, and on_reload() loads
 * that address when it fires. Both callbacks hold a raw pointer to the object, so the destructor
 * removes the timer and the handler.
 */
#include "src/shell/gtk/process_recovery.h"

#include <utility>

#include "src/base/trace.h"
#include "src/shell/gtk/load_failure.h"

namespace brevanto::shell::gtk {

ProcessRecovery::ProcessRecovery(WebKitWebView* view, LoadFailure& failure,
                                 std::string start_address, std::function<std::string()> committed,
                                 std::function<void()> document_gone)
    : view_(view),
      failure_(failure),
      recovery_(std::move(start_address)),
      committed_(std::move(committed)),
      document_gone_(std::move(document_gone)) {
  handler_ = g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

ProcessRecovery::~ProcessRecovery() {
  if (reload_timer_ != 0) g_source_remove(reload_timer_);
  // A web view that was destroyed first has dropped its handlers already.
  if (handler_ != 0 && g_signal_handler_is_connected(view_, handler_)) {
    g_signal_handler_disconnect(view_, handler_);
  }
}

void ProcessRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer data) noexcept {
  // An exception leaving this noexcept callback would end the program, so it stops here and is
  // only traced.
  try {
    static_cast<ProcessRecovery*>(data)->terminated(reason);
  } catch (...) {
    trace::dropped("process_recovery: terminated");
  }
}

void ProcessRecovery::terminated(WebKitWebProcessTerminationReason reason) {
  // The program's own request (none today) is not a failure to recover from.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (document_gone_) document_gone_();
  const RecoveryStep step = recovery_.process_ended(committed_ ? committed_() : std::string(),
                                                    WebProcessRecovery::Clock::now());
  // At most one reload is pending: another end before the timer fires replaces it, or cancels it
  // for the stopped page.
  if (reload_timer_ != 0) g_source_remove(std::exchange(reload_timer_, 0));
  if (step.kind == RecoveryStep::Kind::GiveUp) {
    failure_.show(step.address, stopped_page(step.address));
    return;
  }
  reload_address_ = step.address;
  reload_timer_ = g_timeout_add(static_cast<guint>(step.delay.count()), on_reload, this);
}

gboolean ProcessRecovery::on_reload(gpointer data) noexcept {
  auto* self = static_cast<ProcessRecovery*>(data);
  // Returning G_SOURCE_REMOVE destroys this source, so its id is cleared; otherwise the destructor
  // or the next terminated() would remove a source that is gone.
  self->reload_timer_ = 0;
  webkit_web_view_load_uri(self->view_, self->reload_address_.c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace brevanto::shell::gtk

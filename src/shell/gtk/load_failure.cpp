/*
 * Turns a failed page load into an HTML page held in the web view under the failed address, and
 * keeps loading that address until some other document commits. A failure stores the address and
 * page text, queues an idle callback to display them and starts a timer; a retry that fails comes
 * back in as a new failure with a longer wait. Commits are told apart by a flag raised just before
 * the page is loaded: the first commit after it counts as the page's own, and one without it
 * resets everything. The timer and idle callbacks hold a raw pointer to the object, so both are
 * removed before it goes.
 */
#include "src/shell/gtk/load_failure.h"

#include <algorithm>
#include <utility>

namespace brevanto::shell::gtk {
namespace {

constexpr guint kFirstDelayMs = 1000;
constexpr guint kLongestDelayMs = 60000;

std::string escape_html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JavaScript string literal that is also safe inside an HTML attribute.
std::string script_string(std::string_view text) {
  // Control characters and those with a meaning in HTML or in the literal become two-digit hex
  // escapes, so an apostrophe gives \x27. The cast to unsigned keeps UTF-8 bytes from 0x80 up out
  // of the control range where char is signed; they pass through unchanged.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' ||
        static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      g_snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Falls back to the whole address when it does not parse or has no host, so the messages always
// have something to name.
std::string host_of(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  return host.empty() ? std::string(uri) : host;
}

// What happened, as the user would put it.
std::string what_happened(const std::string& host, const GError* error) {
  // This test reads the error itself and so checks for null first; g_error_matches accepts null
  // and answers false, which leaves a missing error to the last sentence.
  if (error && error->domain == G_RESOLVER_ERROR) {
    return "Your computer seems to be offline, or the address " + host + " can't be found.";
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
    return host + " refused to connect. The mail service may be down for a moment.";
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return host + " took too long to respond.";
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE)) {
    return "Your computer seems to be offline: " + host + " can't be reached.";
  }
  return "The connection to " + host + " was interrupted.";
}

}  // namespace

namespace {

// Takes plain text and escapes it here; text escaped by the caller would show its entities. The
// address goes through script_string instead, since it sits in a script literal inside an
// attribute.
std::string failure_page(std::string_view uri, const std::string& what, const std::string& next,
                         std::string_view detail) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Brevanto</title>"
         "<style>body{margin:0;display:grid;place-items:center;height:100vh;"
         "font-family:system-ui,'Segoe UI',Cantarell,sans-serif;background:#f7f8fc;"
         "color:#20243a}main{max-width:34em;padding:2em}h1{color:#32156f;font-weight:600}"
         "button{font:inherit;padding:.5em 1.6em;border:0;border-radius:4px;background:#32156f;"
         "color:#fff;cursor:pointer}details{margin-top:2em;color:#6b6f85;font-size:.9em}"
         "</style></head><body><main><h1>Can't reach Brevanto</h1><p id=\"what\">" +
         escape_html(what) + "</p><p>" + escape_html(next) +
         "</p><p><button id=\"retry\" onclick=\"location.replace(" + script_string(uri) +
         ")\">Retry</button></p><details><summary>Details</summary><p>" + escape_html(detail) +
         "</p></details></main></body></html>";
}

}  // namespace

std::string load_failure_page(std::string_view uri, const GError* error) {
  return failure_page(uri, what_happened(host_of(uri), error),
                      "Check your internet connection. Brevanto tries again by itself and opens "
                      "your mail as soon as the service can be reached.",
                      error && error->message ? error->message : "");
}

std::string stopped_page(std::string_view uri) {
  return failure_page(uri,
                      "The page of " + host_of(uri) + " stopped working several times in a row.",
                      "Brevanto has stopped reloading it by itself. Retry opens your mail again.",
                      "The web content process ended repeatedly.");
}

guint retry_delay_ms(unsigned attempt) noexcept {
  guint delay = kFirstDelayMs;
  // Stops doubling once the limit is reached, so a large attempt cannot overflow. Attempt 5 gives
  // 32000; attempt 6 reaches 64000 and is cut to 60000.
  for (unsigned i = 0; i < attempt && delay < kLongestDelayMs; ++i) delay *= 2;
  return std::min(delay, kLongestDelayMs);
}

LoadFailure::LoadFailure(WebKitWebView* view) : view_(view) {
  monitor_ = g_network_monitor_get_default();  // owned by GIO
  if (monitor_) {
    network_handler_ =
        g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
  }
}

LoadFailure::~LoadFailure() {
  stop();
  // The monitor outlives this object, so a handler left connected would be called with a dangling
  // pointer.
  if (monitor_ && network_handler_) g_signal_handler_disconnect(monitor_, network_handler_);
}

bool LoadFailure::failed(const char* uri, const GError* error) {
  if (!uri || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return false;
  }
  // A repeated failure of the same address leaves the displayed page alone. While the idle
  // callback is still waiting, new text simply replaces the old, because on_show reads it only
  // when it runs.
  if (uri_ != uri || !page_shown_) {
    uri_ = uri;
    page_ = load_failure_page(uri_, error);
    // Shown once the failed load has ended, so that its last events are not taken for the
    // page's own.
    if (show_idle_ == 0) show_idle_ = g_idle_add(on_show, this);
  }
  retrying_ = true;
  schedule();
  return true;
}

// The reset comes first because it also clears page_pending_, which must be set when the load
// begins. With retrying_ false, a network change starts no load.
void LoadFailure::show(std::string_view uri, std::string page) {
  stop();
  uri_ = uri;
  page_ = std::move(page);
  page_pending_ = true;
  webkit_web_view_load_alternate_html(view_, page_.c_str(), uri_.c_str(), nullptr);
}

void LoadFailure::load_changed(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (std::exchange(page_pending_, false)) {
    page_shown_ = true;
    return;
  }
  // Another document committed: the service answered, or the user went elsewhere.
  stop();
}

gboolean LoadFailure::on_show(gpointer data) noexcept {
  auto* self = static_cast<LoadFailure*>(data);
  // GLib drops the source on return, so its id is forgotten here and stop() won't remove a source
  // that is gone.
  self->show_idle_ = 0;
  if (!self->retrying_) return G_SOURCE_REMOVE;
  self->page_pending_ = true;
  webkit_web_view_load_alternate_html(self->view_, self->page_.c_str(), self->uri_.c_str(),
                                      nullptr);
  return G_SOURCE_REMOVE;
}

// Keeps at most one timer. The wait uses the count before it is raised: the first failure waits
// 1000 ms, the second 2000.
void LoadFailure::schedule() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = g_timeout_add(retry_delay_ms(attempt_), on_timer, this);
  ++attempt_;
}

gboolean LoadFailure::on_timer(gpointer data) noexcept {
  auto* self = static_cast<LoadFailure*>(data);
  self->timer_ = 0;
  self->retry();
  return G_SOURCE_REMOVE;
}

void LoadFailure::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
  auto* self = static_cast<LoadFailure*>(data);
  if (!available || !self->retrying_) return;
  // The network is back: try now, and from the shortest wait again.
  self->attempt_ = 0;
  // Drops the planned try, which would otherwise load the address a second time. If this one
  // fails, the next wait is 1000 ms again.
  if (self->timer_ != 0) {
    g_source_remove(self->timer_);
    self->timer_ = 0;
  }
  self->retry();
}

void LoadFailure::retry() {
  if (!retrying_ || uri_.empty()) return;
  // A failed try ends in failed() again, which plans the next one.
  webkit_web_view_load_uri(view_, uri_.c_str());
}

// Leaves the address and page text in place; with page_shown_ cleared, the next failure builds and
// shows a page even for the same address.
void LoadFailure::stop() {
  retrying_ = false;
  page_shown_ = false;
  page_pending_ = false;
  attempt_ = 0;
  if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
  if (show_idle_ != 0) g_source_remove(std::exchange(show_idle_, 0));
}

}  // namespace brevanto::shell::gtk

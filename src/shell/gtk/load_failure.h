// What the window shows when its page cannot be reached, and how it recovers: a page that says
// what happened in the user's terms, with a Retry button, in place of the engine's one line of
// text; meanwhile the window loads the address again by itself, at once when the system reports
// that the network is back, and otherwise after 1 s, 2 s, 4 s ... up to a minute between tries.
// The page is shown for the address that failed (the web view stays on that address, as the
// Windows engine's error page does); the local connecting page is never loaded.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "src/base/table_sizes.h"

namespace brevanto::shell::gtk {

// The page for a failed load of `uri`: a heading, what happened, that the window tries again,
// and a Retry button that loads `uri`. Every text from outside is escaped.
[[nodiscard]] std::string load_failure_page(std::string_view uri, const GError* error);

// The page for `uri` once its content process ended over and over: the window no longer
// reloads by itself; the Retry button loads `uri`.
[[nodiscard]] std::string stopped_page(std::string_view uri);

// The wait before try `attempt` (0 for the first): 1 s, doubling, at most 60 s.
[[nodiscard]] guint retry_delay_ms(unsigned attempt) noexcept;

class LoadFailure {
 public:
  explicit LoadFailure(WebKitWebView* view);
  ~LoadFailure();
  LoadFailure(const LoadFailure&) = delete;
  LoadFailure& operator=(const LoadFailure&) = delete;

  // The main frame's load of `uri` failed with `error`: shows the page in its place (once; a
  // failed retry leaves it on screen) and plans the next try. False where the engine's own
  // handling stays (a cancelled load).
  [[nodiscard]] bool failed(const char* uri, const GError* error);
  // Shows `page` for `uri` with no tries of its own: only the user's Retry loads it again.
  void show(std::string_view uri, std::string page);
  // The web view's load events: a document other than the failure page committing ends the
  // retries.
  void load_changed(WebKitLoadEvent event);

 private:
  static gboolean on_timer(gpointer self) noexcept;
  static gboolean on_show(gpointer self) noexcept;
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available,
                                 gpointer self) noexcept;
  void schedule();
  void retry();
  void stop();

  WebKitWebView* view_;
  GNetworkMonitor* monitor_ = nullptr;
  gulong network_handler_ = 0;
  std::string uri_;
  std::string page_;
  bool retrying_ = false;      // the failure page is (being) shown and tries are planned
  bool page_shown_ = false;    // the failure page has committed
  bool page_pending_ = false;  // the next commit is the failure page's
  unsigned attempt_ = 0;
  guint timer_ = 0;
  guint show_idle_ = 0;
  // 1 while the failure page is up and tries are planned (read on the main thread).
  table_sizes::TableSize retrying_size_{"shell.load_failure_retrying",
                                        [this] { return std::size_t{retrying_ ? 1u : 0u}; }};
};

}  // namespace brevanto::shell::gtk

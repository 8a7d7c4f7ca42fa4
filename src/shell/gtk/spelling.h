// Spell checking in the web view's text fields, as WebView2 gives the Windows program by
// default: on, for the user's languages.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace brevanto::shell::gtk {

// The spelling languages for a list of locale names in the user's order of preference (as
// g_get_language_names gives them: "de_CH.UTF-8", "de_CH", "de", "C"): each name without its
// encoding and modifier, once, leaving out "C" and "POSIX".
[[nodiscard]] std::vector<std::string> spelling_languages(const char* const* locale_names);

// Turns spell checking on for the user's languages (from the locale). Dictionaries come from the
// system (hunspell through enchant); a language without one is not checked.
void enable_spelling(WebKitWebContext* context);

// Turns spell checking on (as enable_spelling) at the first key or button press in the web view.
// Loading the dictionaries takes tens of milliseconds and a few MiB of the main thread's time and
// memory; nothing needs them before the user types, clicks into a field or opens a context menu,
// so they stay off the start-up path and out of a session that only reads.
void enable_spelling_at_first_input(WebKitWebView* view, WebKitWebContext* context);

}  // namespace brevanto::shell::gtk

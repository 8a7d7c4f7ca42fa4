#include "src/shell/gtk/spelling.h"

#include <algorithm>
#include <string_view>

namespace brevanto::shell::gtk {

std::vector<std::string> spelling_languages(const char* const* locale_names) {
  std::vector<std::string> languages;
  for (const char* const* name = locale_names; name && *name; ++name) {
    std::string_view locale(*name);
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") continue;
    if (std::find(languages.begin(), languages.end(), locale) == languages.end()) {
      languages.emplace_back(locale);
    }
  }
  return languages;
}

void enable_spelling(WebKitWebContext* context) {
  std::vector<std::string> languages = spelling_languages(g_get_language_names());
  // The user's locale may say nothing useful ("C" in a bare session): English then, as the
  // Windows engine falls back to its own display language.
  if (languages.empty()) languages.emplace_back("en_US");
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

namespace {

gboolean on_first_input(GtkWidget* view, GdkEvent*, gpointer context) noexcept {
  auto* web_context = static_cast<WebKitWebContext*>(context);
  if (!webkit_web_context_get_spell_checking_enabled(web_context)) enable_spelling(web_context);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_input), context);
  return FALSE;  // the event goes on to the page
}

}  // namespace

void enable_spelling_at_first_input(WebKitWebView* view, WebKitWebContext* context) {
  // Connected before the view's own handlers, so the dictionaries are there when the engine
  // takes the key that follows.
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_first_input), context);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_first_input), context);
}

}  // namespace brevanto::shell::gtk

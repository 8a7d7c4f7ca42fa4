#include "src/shell/gtk/engine_settings.h"

#include <string>

#include "src/base/trace.h"
#include "src/base/url/url.h"

namespace brevanto::shell::gtk {

void prepare_engine(WebKitWebContext* context, std::string_view app_origin) noexcept {
  // One site in one window, without back and forward browsing between many sites: the
  // document browser's smaller in-memory caches are enough. The disk cache stays as it is.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  // Asking for the host's address launches the network process now and has the address ready
  // (or on its way) when the first load asks for it.
  try {
    const auto origin = url::Url::parse(app_origin);
    if (!origin || !origin->has_host() || origin->hostname().empty()) return;
    std::string host = origin->hostname();
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    webkit_web_context_prefetch_dns(context, host.c_str());
  } catch (...) {
    trace::dropped("engine_settings: engine warm-up");
    // A warm-up only: the first load does the same work when this could not.
  }
}

}  // namespace brevanto::shell::gtk

#include "src/shell/gtk/engine_settings.h"

#include <dirent.h>
#include <stdlib.h>

#include <cstring>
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

void keep_browsing_data(WebKitWebsiteDataManager* data, const std::string& folder) noexcept {
  try {
    // The network process opens the store; its folder must be there (private, like the rest).
    // A folder that cannot be made leaves cookies in memory for this run.
    static_cast<void>(g_mkdir_with_parents(folder.c_str(), 0700));
    const std::string store = folder + "/" + kCookieFile;
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), store.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } catch (...) {
    trace::dropped("engine_settings: the cookie store");
    // Cookies then last as long as the process, as they did without a store.
  }
}

bool has_render_node(const char* dri_folder) noexcept {
  DIR* folder = opendir(dri_folder);
  if (!folder) return false;
  bool found = false;
  while (const dirent* entry = readdir(folder)) {
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

}  // namespace brevanto::shell::gtk

namespace brevanto::shell {

void prepare_engine_process() noexcept {
  // Without a GPU (a virtual machine, a remote or headless session), the engine would paint the
  // page's layers through Mesa's software rasteriser, whose buffers and compiled shaders cost
  // the web process about 18 MiB. Its own CPU painting does the same work directly, no slower.
  // Compositing stays as it is, so the page sees the same features either way. A choice
  // already made in the environment stands.
  if (!gtk::has_render_node("/dev/dri")) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace brevanto::shell

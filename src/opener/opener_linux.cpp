#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <memory>
#include <string>

#include "src/base/glib/glib_ptr.h"
#include "src/opener/external_opener.h"
#include "src/opener/launch_context_linux.h"

namespace brevanto::opener {
namespace {

std::atomic<LaunchContextSource> context_source{nullptr};

using glib::CharPtr;
using glib::ErrorPtr;
using glib::GObjectPtr;

// The shell's launch context, on the main loop's thread only (GDK is not thread-safe).
GObjectPtr<GAppLaunchContext> launch_context() {
  const LaunchContextSource source = context_source.load();
  if (!source || !g_main_context_is_owner(g_main_context_default())) return {};
  return GObjectPtr<GAppLaunchContext>::adopt(source());
}

Error from_gerror(GError* raw) {
  ErrorPtr error(raw);
  if (!error) return make_error("the system could not open the address");
  return make_error(error->message ? error->message : "the system could not open the address",
                    error->code);
}

class GioOpener final : public ExternalOpener {
 public:
  Result<void> open(std::string_view address, std::optional<std::string_view> program) override {
    const std::string text(address);
    if (program) return open_with(text, std::string(*program));
    if (g_file_test(text.c_str(), G_FILE_TEST_IS_DIR)) return open_folder(text);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), launch_context().get(), &error))
      return from_gerror(error);
    return {};
  }

 private:
  // The folder as a file URI, handed to the default handler for folders (the file manager).
  static Result<void> open_folder(const std::string& path) {
    const auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    CharPtr uri(g_file_get_uri(file.get()));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), launch_context().get(), &error)) {
      return from_gerror(error);
    }
    return {};
  }

  // The program is quoted as one word; the address goes to it as one list element, so neither
  // can change what is run.
  static Result<void> open_with(const std::string& address, const std::string& program) {
    CharPtr quoted(g_shell_quote(program.c_str()));
    GError* error = nullptr;
    const auto app = GObjectPtr<GAppInfo>::adopt(g_app_info_create_from_commandline(
        quoted.get(), nullptr, G_APP_INFO_CREATE_SUPPORTS_URIS, &error));
    if (!app) return from_gerror(error);
    GList uris{};
    uris.data = const_cast<char*>(address.c_str());
    if (!g_app_info_launch_uris(app.get(), &uris, launch_context().get(), &error)) {
      return from_gerror(error);
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<ExternalOpener> make_system_opener() { return std::make_shared<GioOpener>(); }

void set_launch_context_source(LaunchContextSource source) { context_source.store(source); }

}  // namespace brevanto::opener

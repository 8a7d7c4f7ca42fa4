/*
 * Opens an address with the desktop's default program through GIO and turns a GError into an Error
 * result.
 */
#include <gio/gio.h>

#include <string>

#include "src/lib/interim.h"

namespace brevanto::lib::interim {

Result<void> open_with_default_program(std::string_view url) {
  // GIO needs a null-terminated string, which a string_view does not promise.
  const std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  Error failure = make_error(error ? error->message : "unable to open " + text,
                             error ? error->code : 0);
  if (error) g_error_free(error);
  return failure;
}

}  // namespace brevanto::lib::interim

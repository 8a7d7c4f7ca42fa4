// The shell's built-in command groups, in the order the shell registers and starts them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/bridge/builtin/event.h"
#include "services/bridge/builtin/resource_table.h"
#include "services/bridge/channels.h"
#include "services/bridge/path_style.h"
#include "services/bridge/transport.h"
#include "src/base/result.h"
#include "src/shell/service.h"

namespace brevanto::bridge {

// What the app group answers.
struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
  std::optional<std::string> bundle_type;  // null when the packaging marker names no known kind
  std::string shell_version;
};

// Where the per-user folders are: the two known folders (asked for on each query, so that a
// folder the system cannot supply fails that query only) and the identifier below them.
struct UserFolders {
  std::function<Result<std::string>()> roaming_app_data;
  std::function<Result<std::string>()> local_app_data;
  // The cache's known folder where the system has one of its own ($XDG_CACHE_HOME); when
  // empty, the cache folder lies under local_app_data.
  std::function<Result<std::string>()> cache_data;
  std::string identifier;
};

struct BuiltinConfig {
  AppIdentity app;
  UserFolders folders;
};

struct BuiltinContext {
  ScriptSink& sink;
  ChannelHub& channels;
  ResourceTable& resources;
  std::shared_ptr<EventService> events;
  PathStyle path_style;
  BuiltinConfig config;
};

// path, event, window, webview, app, resources, image, menu, then the data-channel group.
[[nodiscard]] std::vector<std::shared_ptr<shell::Service>> make_builtin_groups(
    const BuiltinContext& context);

// The groups one by one, for tests and for the shells' tools.
[[nodiscard]] std::shared_ptr<shell::Service> make_app_group(AppIdentity identity);
[[nodiscard]] std::shared_ptr<shell::Service> make_path_group(PathStyle style, UserFolders folders);
[[nodiscard]] std::shared_ptr<shell::Service> make_window_group();
[[nodiscard]] std::shared_ptr<shell::Service> make_webview_group();
[[nodiscard]] std::shared_ptr<shell::Service> make_resources_group(ResourceTable& resources);
[[nodiscard]] std::shared_ptr<shell::Service> make_image_group(ResourceTable& resources);
[[nodiscard]] std::shared_ptr<shell::Service> make_menu_group(ResourceTable& resources);

}  // namespace brevanto::bridge

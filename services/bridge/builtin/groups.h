// The shell's built-in command groups, in the order the shell registers and starts them.
#pragma once

#include <memory>
#include <vector>

#include "services/bridge/builtin/event.h"
#include "services/bridge/builtin/resource_table.h"
#include "services/bridge/channels.h"
#include "services/bridge/path_style.h"
#include "services/bridge/transport.h"
#include "src/shell/service.h"

namespace brevanto::bridge {

struct BuiltinContext {
  ScriptSink& sink;
  ChannelHub& channels;
  ResourceTable& resources;
  std::shared_ptr<EventService> events;
  PathStyle path_style;
};

// path, event, window, webview, app, resources, image, menu, then the data-channel group.
[[nodiscard]] std::vector<std::shared_ptr<shell::Service>> make_builtin_groups(const BuiltinContext& context);

// The groups one by one, for tests and for the shells' tools.
[[nodiscard]] std::shared_ptr<shell::Service> make_window_group();
[[nodiscard]] std::shared_ptr<shell::Service> make_webview_group();
[[nodiscard]] std::shared_ptr<shell::Service> make_resources_group(ResourceTable& resources);
[[nodiscard]] std::shared_ptr<shell::Service> make_image_group(ResourceTable& resources);
[[nodiscard]] std::shared_ptr<shell::Service> make_menu_group(ResourceTable& resources);

}  // namespace brevanto::bridge

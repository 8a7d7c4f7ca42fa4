#include "services/bridge/builtin/groups.h"

#include "services/bridge/builtin/channel.h"

namespace brevanto::bridge {

std::vector<std::shared_ptr<shell::Service>> make_builtin_groups(const BuiltinContext& context) {
  return {
      context.events,
      make_window_group(),
      make_webview_group(),
      make_resources_group(context.resources),
      make_image_group(context.resources),
      make_menu_group(context.resources),
      std::make_shared<ChannelService>(context.channels),
  };
}

}  // namespace brevanto::bridge

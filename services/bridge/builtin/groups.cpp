/*
 * Builds the list of built-in command groups from one context: the event group is the instance the
 * context already holds, the others are made here, and the list order is kept.
 */
#include "services/bridge/builtin/groups.h"

#include "services/bridge/builtin/channel.h"

namespace brevanto::bridge {

std::vector<std::shared_ptr<shell::Service>> make_builtin_groups(const BuiltinContext& context) {
  return {
      make_path_group(context.path_style, context.config.folders),
      context.events,
      make_window_group(),
      make_webview_group(),
      make_app_group(context.config.app),
      make_resources_group(context.resources),
      make_image_group(context.resources),
      make_menu_group(context.resources),
      std::make_shared<ChannelService>(context.channels),
  };
}

}  // namespace brevanto::bridge

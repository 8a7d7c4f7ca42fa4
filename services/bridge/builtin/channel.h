// The data-channel group ("channel"): its one command, "fetch", hands a page the channel
// message parked for it. The page names the message by the channel-id and channel-index headers.
#pragma once

#include "services/bridge/channels.h"
#include "src/shell/service.h"

namespace brevanto::bridge {

class ChannelService : public shell::Service {
 public:
  explicit ChannelService(ChannelHub& hub) : hub_(hub) {}
  std::string_view name() const override { return "channel"; }
  bool has_command(std::string_view command) const override { return command == "fetch"; }
  shell::CommandResult invoke(shell::Application& app, const shell::Invocation& call) override;

 private:
  ChannelHub& hub_;
};

}  // namespace brevanto::bridge

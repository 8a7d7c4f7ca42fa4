/*
 * Finds a command's arguments in its JSON payload and words the failures. The channel reader
 * builds on lookup, which keeps an error, a missing key and a found value apart.
 */
#include "src/shell/args.h"

namespace brevanto::shell {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

Result<const json::Json*> Args::lookup(std::string_view key) const {
  static const json::Json kEmpty = json::Json::object();
  // A call without a payload reads as an empty object, so its keys count as missing, not as an
  // error.
  const json::Json& payload = call_.payload ? call_.payload->value : kEmpty;
  if (!payload.is_object()) {
    return make_error("command " + call_.command + " expected a value for key " + std::string(key));
  }
  // Checked before find, which would return a single value and hide the repetition.
  if (call_.payload) {
    if (const auto* repeated = call_.payload->repeated_under(key)) {
      return make_error(invalid_args(call_.command, key, json::duplicate_field(repeated->key)));
    }
  }
  const auto it = payload.find(key);
  if (it == payload.end()) return static_cast<const json::Json*>(nullptr);
  // Points into the call's payload, so it must not outlive it.
  return &*it;
}

Result<std::shared_ptr<Channel>> Args::channel(std::string_view key) const {
  auto raw = lookup(key);
  if (!raw) return std::move(raw).error();
  if (*raw == nullptr)
    return make_error(invalid_args(call_.command, key, json::missing_field(key)));
  if (!call_.open_channel) return make_error("channels are not available to this caller");
  auto channel = call_.open_channel(**raw);
  if (!channel) return make_error(invalid_args(call_.command, key, channel.error().message));
  return channel;
}

}  // namespace brevanto::shell

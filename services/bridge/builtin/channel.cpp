/*
 * Reads a message's channel id and index from the request headers and takes that message from the
 * hub.
 */
#include "services/bridge/builtin/channel.h"

#include <cctype>
#include <charconv>

namespace brevanto::bridge {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The whole text must be a number that fits T: "12" passes, while "12x", "-1" for an unsigned
// type, an empty text or an overflowing value is refused.
template <class T>
Result<T> number_header(const shell::Invocation& call, std::string_view name) {
  // The name is lower-cased for the lookup, so the header keys must be in lower case to be found.
  const auto it = call.headers.find(lower(name));
  if (it == call.headers.end()) return make_error("missing the " + std::string(name) + " header");
  T value{};
  const auto& text = it->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return make_error("invalid " + std::string(name) + " header: " + text);
  }
  return value;
}

}  // namespace

shell::CommandResult ChannelService::invoke(shell::Application&, const shell::Invocation& call) {
  auto id = number_header<std::uint32_t>(call, kChannelIdHeader);
  if (!id) return std::move(id).error();
  auto index = number_header<std::uint64_t>(call, kChannelIndexHeader);
  if (!index) return std::move(index).error();
  // The web view label comes from the caller, not from a header.
  return hub_.take(call.caller.webview_label, *id, *index);
}

}  // namespace brevanto::bridge

#include "services/bridge/page_script.h"

#include "services/bridge/generated/bridge_page_script.h"
#include "services/bridge/transport.h"

namespace brevanto::bridge {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string_view bridge_script_template() noexcept { return generated::kBridgePageScript; }

std::string render_bridge_script(const InvokeKey& key, PathStyle style) {
  std::string script(bridge_script_template());
  // Z85 has neither quotes nor backslashes: the key stands in a string literal as it is.
  replace_all(script, "__BREVANTO_INVOKE_KEY__", key.text_);
  replace_all(script, "__BREVANTO_BRIDGE_URL__", std::string(kLocalOrigin) + "/");
  replace_all(script, "__BREVANTO_PATH_SEP__", style == PathStyle::Windows ? "\\\\" : "/");
  replace_all(script, "__BREVANTO_PATH_DELIMITER__", style == PathStyle::Windows ? ";" : ":");
  return script;
}

}  // namespace brevanto::bridge

namespace brevanto::bridge {

namespace {

// The bridge object is a non-writable, non-configurable property of the window, and `window`
// cannot be replaced: what the script reaches through it was taken at document start.
std::string bridge_member(std::string_view name) {
  std::string out = "window.";
  out += kBridgeGlobal;
  out += '.';
  out += name;
  return out;
}

}  // namespace

std::string json_expression(const json::Json& value) {
  if (value.is_binary()) return bytes_expression(value.get_binary());
  // Scalars read the same in both languages; objects and arrays go through JSON parsing (the
  // page script's own, taken at document start) so that keys such as "__proto__" stay plain
  // keys.
  if (!value.is_structured()) return json::dump(value);
  return bridge_member("fromNativeJson") + "(" + json::dump(json::Json(json::dump(value))) + ")";
}

std::string bytes_expression(std::span<const std::uint8_t> bytes) {
  std::string out = bridge_member("fromNativeBytes") + "([";
  out.reserve(out.size() + bytes.size() * 4 + 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += "])";
  return out;
}

std::string run_callback_script(std::uint32_t id, std::string_view expression) {
  std::string out = "window.";
  out += kBridgeGlobal;
  out += ".runCallback(";
  out += std::to_string(id);
  out += ", ";
  out += expression;
  out += ");";
  return out;
}

}  // namespace brevanto::bridge

// The bridge's page script and the names it gives the page.
//
// The script is page_script.js, compiled in. Rendering fills in four placeholders, which a test
// harness that loads the file directly fills in the same way:
//   __BREVANTO_INVOKE_KEY__        the run's invoke key
//   __BREVANTO_BRIDGE_URL__        base address of the primary path ("local://localhost/")
//   __BREVANTO_PATH_SEP__          the path separator as JavaScript string content ("\\" or "/")
//   __BREVANTO_PATH_DELIMITER__    the path-list delimiter (";" or ":")
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "services/bridge/invoke_key.h"
#include "services/bridge/path_style.h"
#include "src/base/json.h"

namespace brevanto::bridge {

// Read-only globals the script defines.
inline constexpr std::string_view kBridgeGlobal = "__BREVANTO_BRIDGE__";    // the bridge object
inline constexpr std::string_view kShellFlagGlobal = "__BREVANTO_SHELL__";  // true
inline constexpr std::string_view kEventsGlobal = "__BREVANTO_EVENTS__";  // { unregisterListener }
inline constexpr std::string_view kPatternGlobal =
    "__BREVANTO_BRIDGE_PATTERN__";  // { pattern: "brownfield" }
// Name of the method by which a page object converts itself for the native side.
inline constexpr std::string_view kToNativeMethod = "__toNative__";

// Event tables in the page (names shared with page code that dispatches events).
inline constexpr std::string_view kListenersObjectGlobal =
    "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view kListenersFunctionGlobal =
    "__internal_unstable_listeners_function_id__";

// The raw script, placeholders included.
[[nodiscard]] std::string_view bridge_script_template() noexcept;

[[nodiscard]] std::string render_bridge_script(const InvokeKey& key, PathStyle style);

}  // namespace brevanto::bridge

namespace brevanto::bridge {

// Script pieces the native side runs in a page.

// A JavaScript expression that yields this JSON value exactly as JSON.parse would.
[[nodiscard]] std::string json_expression(const json::Json& value);
// A JavaScript expression that yields an ArrayBuffer holding these bytes.
[[nodiscard]] std::string bytes_expression(std::span<const std::uint8_t> bytes);
// A call of the bridge's runCallback with an id and an expression.
[[nodiscard]] std::string run_callback_script(std::uint32_t id, std::string_view expression);

}  // namespace brevanto::bridge

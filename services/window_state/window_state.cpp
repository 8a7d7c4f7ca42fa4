/*
 * Turns window records into the JSON text of the state file and back. Writing builds one object
 * per label and dumps the whole; reading parses the text, then hands each entry to a single record
 * parser and returns at the first error, so a caller gets the complete map or none of it. No state
 * is kept between calls.
 */
#include "services/window_state/window_state.h"

#include <fstream>
#include <sstream>

namespace brevanto::window_state {
namespace {

// Must equal the number of `get` calls in parse_record, which index an array by position.
constexpr std::size_t kFieldCount = 10;

// Reads one record, from an object by key or from an array by position; the keys and their
// positions follow the file's order.
Result<WindowState> parse_record(const json::Json& value, std::string_view label) {
  if (!value.is_object() && !value.is_array()) {
    return make_error("window `" + std::string(label) + "`: found " + json::type_name(value) +
                      ", expected an object or an array of " + std::to_string(kFieldCount) +
                      " values");
  }
  // Checked before `get` indexes the array. Objects are not counted, which is how unknown keys
  // pass.
  if (value.is_array() && value.size() != kFieldCount) {
    return make_error("window `" + std::string(label) + "`: found an array of " +
                      std::to_string(value.size()) + " values, expected " +
                      std::to_string(kFieldCount));
  }
  WindowState state;
  Error error;
  std::size_t index = 0;
  // The target's own type picks the check: -1 is refused for the unsigned `width` but accepted for
  // `x`.
  auto get = [&](std::string_view key, auto& out) {
    using T = std::remove_reference_t<decltype(out)>;
    const json::Json* field = nullptr;
    if (value.is_array()) {
      field = &value[index];
    } else if (const auto it = value.find(key); it != value.end()) {
      field = &*it;
    }
    ++index;
    if (!field) {
      error = make_error(json::missing_field(key));
      return false;
    }
    auto read = json::read_value<T>(*field, key);
    if (!read) {
      error = std::move(read).error();
      return false;
    }
    out = *read;
    return true;
  };
  // The order of these calls is the array layout: `maximized`, the seventh, reads index 6. The
  // chain stops at the first failure, so `error` describes that field.
  const bool ok = get("width", state.width) && get("height", state.height) && get("x", state.x) &&
                  get("y", state.y) && get("prev_x", state.prev_x) && get("prev_y", state.prev_y) &&
                  get("maximized", state.maximized) && get("visible", state.visible) &&
                  get("decorated", state.decorated) && get("fullscreen", state.fullscreen);
  if (!ok) return make_error("window `" + std::string(label) + "`: " + error.message);
  return state;
}

}  // namespace

Result<WindowStateFlags> WindowStateFlags::from_bits(std::uint64_t bits) {
  // Compared in 64 bits before the cast. The known bits fill 0 to 63 without a gap, so one
  // comparison finds any higher bit.
  if (bits > kAllBits) return make_error("Invalid state flags bits: " + std::to_string(bits));
  return WindowStateFlags(static_cast<std::uint32_t>(bits));
}

json::Json to_json(const WindowState& s) {
  json::Json out = json::Json::object();
  out["width"] = s.width;
  out["height"] = s.height;
  out["x"] = s.x;
  out["y"] = s.y;
  out["prev_x"] = s.prev_x;
  out["prev_y"] = s.prev_y;
  out["maximized"] = s.maximized;
  out["visible"] = s.visible;
  out["decorated"] = s.decorated;
  out["fullscreen"] = s.fullscreen;
  return out;
}

json::Json to_json(const WindowStateMap& map) {
  json::Json out = json::Json::object();
  for (const auto& [label, state] : map) out[label] = to_json(state);
  return out;
}

std::string format_state_file(const WindowStateMap& map) { return json::dump_pretty(to_json(map)); }

Result<WindowStateMap> parse_state_file(std::string_view text) {
  auto document = json::parse_unique(text);
  if (!document) return std::move(document).error();
  if (!document->is_object()) {
    return make_error("found " + json::type_name(*document) +
                      ", expected an object of window labels");
  }
  WindowStateMap map;
  for (const auto& [label, value] : document->items()) {
    auto record = parse_record(value, label);
    if (!record) return std::move(record).error();
    // Labels cannot collide here, since parse_unique has already refused repeated keys.
    map.emplace(label, *record);
  }
  return map;
}

Result<WindowStateMap> read_state_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return make_error("cannot read " + path.string());
  // An empty file arrives as empty text and fails in the parser, so it is not taken for an empty
  // map.
  return parse_state_file(text.str());
}

}  // namespace brevanto::window_state

// The records the page hands to the notification commands, read with the JSON reader's
// messages (a missing, repeated or mistyped key is named), and the record the page gets back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/json.h"
#include "src/base/result.h"

namespace brevanto::notification {

struct Attachment {
  std::string id;
  std::string url;
};

// The options of one notification. Every key is carried and echoed back to the page; only
// `title`, `body`, `sound` and `action_type_id` change what the user sees.
struct NotificationData {
  std::int32_t id = 0;
  std::optional<std::string> channel_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  // Validated, then kept only to be echoed: toasts are shown at once. Stored in its
  // normalised form (every key of its kind present).
  json::Json schedule;  // null when none
  std::optional<std::string> large_body;
  std::optional<std::string> summary;
  std::optional<std::string> action_type_id;
  std::optional<std::string> group;
  bool group_summary = false;
  std::optional<std::string> sound;
  std::vector<std::string> inbox_lines;
  std::optional<std::string> icon;
  std::optional<std::string> large_icon;
  std::optional<std::string> icon_color;
  std::vector<Attachment> attachments;
  json::Json extra = json::Json::object();
  bool ongoing = false;
  bool auto_cancel = false;
  bool silent = false;
  std::optional<std::uint64_t> when;
  bool uses_chronometer = false;
  bool chronometer_count_down = false;
};

// Reads the options object. Keys not listed are dropped; a missing `id` is drawn from the
// system random source. The message names the offending key.
[[nodiscard]] Result<NotificationData> read_notification_data(const json::Json& value);

// All 23 keys in their documented order, absent values as null.
[[nodiscard]] json::Json to_json(const NotificationData& data);

// Checks a schedule object ({"at": ...}, {"interval": ...} or {"every": ...}) and answers it
// with every key of its kind present.
[[nodiscard]] Result<json::Json> read_schedule(const json::Json& value);

// One toast button.
struct Action {
  std::string id;
  std::string title;
  bool requires_authentication = false;
  bool foreground = false;
  bool destructive = false;
  bool input = false;
  std::optional<std::string> input_button_title;
  std::optional<std::string> input_placeholder;
};

// A named set of buttons that notifications select with `actionTypeId`.
struct ActionType {
  std::string id;
  std::vector<Action> actions;
  std::optional<std::string> hidden_previews_body_placeholder;
  bool custom_dismiss_action = false;
  bool allow_in_car_play = false;
  bool hidden_previews_show_title = false;
  bool hidden_previews_show_subtitle = false;
};

[[nodiscard]] Result<std::vector<ActionType>> read_action_types(const json::Json& value);

// The `notifications` argument of remove_active: objects with an integer `id`.
[[nodiscard]] Result<std::vector<std::int32_t>> read_active_ids(const json::Json& value);

}  // namespace brevanto::notification

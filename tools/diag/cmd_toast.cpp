/*
 * Builds the toast document for one JSON line without showing a toast. The options and action
 * types are read first, and a bad value is reported in the words of the command that would have
 * received it. The action type named by the options is then looked up, and the resulting request
 * is rendered for the given OS major version.
 */
#include <map>

#include "services/notification/notification_service.h"
#include "services/notification/toast.h"
#include "src/shell/args.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

using json::Json;

// The argument error notify or register_action_types would answer for one value of the line.
Result<const Json*> value_under(const json::Document& doc, std::string_view key,
                                std::string_view command, std::string_view argument) {
  // Checked before the lookup, so a repeated field is reported rather than one of its values being
  // picked silently.
  if (const auto* repeated = doc.repeated_under(key)) {
    return make_error(shell::invalid_args(command, argument, json::duplicate_field(repeated->key)));
  }
  // A null pointer in a successful result means the key is absent. Otherwise it points into doc,
  // which must outlive it.
  const auto it = doc.value.find(key);
  return it == doc.value.end() ? nullptr : &*it;
}

// {"options": <NotificationData>, "actionTypes"?: [<ActionType>...], "listening"?: bool,
//  "osMajor"?: int} -> {"xml": <toast document>}
Json toast_line(std::string_view line) {
  auto doc = json::parse_strict(line);
  if (!doc) return error(doc.error().message);
  if (!doc->value.is_object()) return error("expected a JSON object");

  auto raw_options = value_under(*doc, "options", "notify", "options");
  if (!raw_options) return error(raw_options.error().message);
  // raw_options has two layers: the test above caught an error, this one catches an absent key,
  // and only then is ** valid.
  if (!*raw_options)
    return error(shell::invalid_args("notify", "options", json::missing_field("options")));
  auto options = notification::read_notification_data(**raw_options);
  if (!options) return error(shell::invalid_args("notify", "options", options.error().message));

  std::map<std::string, notification::ActionType> types;
  auto raw_types = value_under(*doc, "actionTypes", "register_action_types", "types");
  if (!raw_types) return error(raw_types.error().message);
  if (*raw_types) {
    auto read = notification::read_action_types(**raw_types);
    if (!read)
      return error(shell::invalid_args("register_action_types", "types", read.error().message));
    // If two types share an id, the later one replaces the earlier.
    for (auto& type : *read) types.insert_or_assign(type.id, std::move(type));
  }

  auto listening = json::read_field_or<bool>(doc->value, "listening", false);
  if (!listening) return error(listening.error().message);
  auto os_major = json::read_field_or<int>(doc->value, "osMajor", 10);
  if (!os_major) return error(os_major.error().message);

  // Stays null when nobody is listening, when the options name no type, or when the named type is
  // not in the line; none of these is an error. Otherwise it points into types, which must stay
  // unchanged until the request is made.
  const notification::ActionType* buttons_from = nullptr;
  if (*listening && options->action_type_id) {
    const auto it = types.find(*options->action_type_id);
    if (it != types.end()) buttons_from = &it->second;
  }
  const auto request =
      notification::make_toast_request(*options, "com.brevanto.desktop", "Brevanto", buttons_from);
  return Json{{"xml", notification::toast_document(request, *os_major)}};
}

BREVANTO_DIAG_COMMAND("toast",
                      "{options, actionTypes?, listening?, osMajor?} -> {xml} (the toast document)",
                      toast_line);

}  // namespace
}  // namespace brevanto::diag

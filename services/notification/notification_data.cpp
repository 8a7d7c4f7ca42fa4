/*
 * Turns JSON from the page into typed records and writes a notification record back as JSON. A
 * record reader puts an ObjectReader over the object, chains a call per key, then checks error()
 * before it hands out the fields; the first failure turns the rest of the chain into no-ops.
 * read_list applies such a reader item by item and gives up at the first bad one. A schedule stays
 * JSON in a normalised form: read_schedule picks the form by its key and passes the inner value to
 * that form's reader.
 */
#include "services/notification/notification_data.h"

#include <array>
#include <utility>

#include "src/base/random.h"

namespace brevanto::notification {
namespace {

using json::Json;

// Reads the fields of one object, keeping the first failure. Fields not asked for are ignored.
class ObjectReader {
 public:
  // Keeps a reference to the value, so the reader must not outlive it. A value that is not an
  // object counts as the first failure, and the chained calls then do nothing.
  ObjectReader(const Json& value, std::string_view name) : value_(value) {
    if (!value.is_object()) error_ = make_error(json::invalid_type(value, "an object", name));
  }

  // A key that may be missing: `out` keeps its default then.
  template <class T>
  ObjectReader& optional(std::string_view key, T& out) {
    if (error_) return *this;
    const auto it = value_.find(key);
    if (it == value_.end()) return *this;
    // T is deduced from `out`, so the type of the record's field decides which JSON values are
    // accepted.
    store(json::read_value<T>(*it, key), out);
    return *this;
  }

  // Tests presence alone; a key that is there, even with null, goes on to `optional` and is judged
  // by its type.
  template <class T>
  ObjectReader& required(std::string_view key, T& out) {
    if (error_) return *this;
    if (!value_.contains(key)) {
      error_ = make_error(json::missing_field(key));
      return *this;
    }
    return optional(key, out);
  }

  // A key read by a reader of its own: `read(const Json&) -> Result<T>`.
  template <class T, class F>
  ObjectReader& with(std::string_view key, T& out, F&& read) {
    // A missing key is no failure here and `read` is not called, so callers that need the key
    // check `has` first. A null does reach `read`: read_schedule takes it as no schedule, while
    // read_list and read_extra refuse it.
    if (error_) return *this;
    const auto it = value_.find(key);
    if (it == value_.end()) return *this;
    store(read(*it), out);
    return *this;
  }

  [[nodiscard]] bool has(std::string_view key) const { return value_.contains(key); }
  [[nodiscard]] const std::optional<Error>& error() const { return error_; }

 private:
  template <class T>
  void store(Result<T> result, T& out) {
    // On failure `out` stays as it was and the error makes later calls in the chain return early.
    if (result) {
      out = std::move(result).value();
    } else {
      error_ = std::move(result).error();
    }
  }

  const Json& value_;
  std::optional<Error> error_;
};

// T appears only in the return type, so callers must name it. The result is all or nothing: one
// bad item discards those already read, and its error is passed on unchanged. An empty list gives
// an empty vector.
template <class T, class F>
Result<std::vector<T>> read_list(const Json& value, std::string_view key, F&& read_one) {
  if (!value.is_array()) return make_error(json::invalid_type(value, "a list", key));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto one = read_one(item);
    if (!one) return std::move(one).error();
    out.push_back(std::move(one).value());
  }
  return out;
}

Result<Attachment> read_attachment(const Json& value) {
  Attachment a;
  ObjectReader r(value, "attachments");
  r.required("id", a.id).required("url", a.url);
  if (r.error()) return *r.error();
  return a;
}

// Checks the outer type and leaves the contents as the page sent them.
Result<Json> read_extra(const Json& value) {
  if (!value.is_object()) return make_error(json::invalid_type(value, "an object", "extra"));
  return value;
}

// ---- Schedule ---------------------------------------------------------------------------

bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  // The bounds check comes first, so callers may ask past the end of a short text. `out` is
  // meaningful only on true: digits("2024-05-01", 5, 2, out) gives 5.
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// RFC 3339's profile of ISO 8601: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM), as
// JavaScript's Date.prototype.toJSON writes it.
bool is_date_time_with_offset(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The shortest valid text has 19 fixed characters plus "Z". The size test must precede the
  // indexed reads that follow it, while `digits` checks its own bounds.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return false;
  }
  // February has 29 here; the leap test below takes the day back in ordinary years. 1900-02-29
  // fails (divisible by 100, not by 400), 2000-02-29 passes.
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month range is tested before it indexes kDays. Second 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  // The fixed part ends at index 18. In "2024-05-01T10:20:30.5Z" the point is at 19, the digit at
  // 20, and i stops at 21 on the "Z", which must be the last character.
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A point needs at least one digit after it.
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  int offset_hour, offset_minute;
  // The exact length test comes first and guards the reads after it. "+02:00" is six characters,
  // so "+0200" fails, and so does a text that ends without an offset.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2, offset_hour) &&
         s[i + 3] == ':' && digits(s, i + 4, 2, offset_minute) && offset_hour <= 23 &&
         offset_minute <= 59;
}

// The order here is also the order in which the error message lists the kinds.
constexpr std::array<std::string_view, 8> kEveryKinds = {"year", "month", "twoWeeks", "week",
                                                         "day",  "hour",  "minute",   "second"};

Result<Json> read_every_kind(const Json& value) {
  if (!value.is_string()) return make_error(json::invalid_type(value, "a string", "interval"));
  const auto& kind = value.get_ref<const std::string&>();
  for (auto known : kEveryKinds) {
    // The match is exact and case-sensitive; the JSON string is returned unchanged.
    if (kind == known) return value;
  }
  std::string message = "unknown variant `" + kind + "` for `interval`, expected one of ";
  for (std::size_t i = 0; i < kEveryKinds.size(); ++i) {
    if (i) message += ", ";
    message += '`';
    message += kEveryKinds[i];
    message += '`';
  }
  return make_error(std::move(message));
}

// Fills in the keys the page left out: {"hour": 9} becomes an object with all seven keys, where
// hour is 9 and the other six are null. An empty object is accepted and gives seven nulls.
Result<Json> read_schedule_interval(const Json& value) {
  static constexpr std::array<const char*, 7> kKeys = {"year", "month",  "day",   "weekday",
                                                       "hour", "minute", "second"};
  // Parallel to kKeys by index; an empty entry means the key was not given.
  std::array<std::optional<std::uint32_t>, 7> fields;
  ObjectReader r(value, "interval");
  for (std::size_t i = 0; i < kKeys.size(); ++i) r.optional(kKeys[i], fields[i]);
  if (r.error()) return *r.error();
  Json out = Json::object();
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    out[kKeys[i]] = fields[i] ? Json(*fields[i]) : Json(nullptr);
  }
  return out;
}

Result<Json> read_at(const Json& value) {
  std::string date;
  bool repeating = false;
  bool allow_while_idle = false;
  ObjectReader r(value, "at");
  r.required("date", date)
      .optional("repeating", repeating)
      .optional("allowWhileIdle", allow_while_idle);
  if (r.error()) return *r.error();
  // Checked after the reader's own errors, so `date` is known to have been read. The text is kept
  // as written, with no conversion to another offset.
  if (!is_date_time_with_offset(date)) {
    return make_error("invalid value for `date`: `" + date +
                      "` is not an ISO 8601 date-time with offset");
  }
  return Json{{"date", date}, {"repeating", repeating}, {"allowWhileIdle", allow_while_idle}};
}

Result<Json> read_interval(const Json& value) {
  Json interval;
  bool allow_while_idle = false;
  ObjectReader r(value, "interval");
  // `with` would skip a missing key without complaint and leave `interval` null. The reader's
  // error is tested first so that a value of the wrong type is reported as such, not as a missing
  // field.
  if (!r.error() && !r.has("interval")) return make_error(json::missing_field("interval"));
  r.with("interval", interval, read_schedule_interval).optional("allowWhileIdle", allow_while_idle);
  if (r.error()) return *r.error();
  return Json{{"interval", interval}, {"allowWhileIdle", allow_while_idle}};
}

Result<Json> read_every(const Json& value) {
  Json kind;
  // The count when the page gives none: {"interval": "day"} becomes {"interval": "day", "count":
  // 1, "allowWhileIdle": false}.
  std::uint32_t count = 1;
  bool allow_while_idle = false;
  ObjectReader r(value, "every");
  if (!r.error() && !r.has("interval")) return make_error(json::missing_field("interval"));
  r.with("interval", kind, read_every_kind)
      .optional("count", count)
      .optional("allowWhileIdle", allow_while_idle);
  if (r.error()) return *r.error();
  return Json{{"interval", kind}, {"count", count}, {"allowWhileIdle", allow_while_idle}};
}

}  // namespace

Result<Json> read_schedule(const Json& value) {
  if (value.is_null()) return Json(nullptr);
  if (!value.is_object()) return make_error(json::invalid_type(value, "an object", "schedule"));
  using Form = Result<Json> (*)(const Json&);
  // The key found in the schedule selects its reader; a new form needs an entry here and its name
  // in both messages below.
  static constexpr std::array<std::pair<const char*, Form>, 3> kForms = {
      {{"at", read_at}, {"interval", read_interval}, {"every", read_every}}};
  const std::pair<const char*, Form>* form = nullptr;
  for (const auto& candidate : kForms) {
    // Presence counts, whatever the value: {"at": null, "every": {...}} is refused as two forms.
    // Keys that name no form are ignored.
    if (!value.contains(candidate.first)) continue;
    if (form)
      return make_error(
          "invalid value for `schedule`: expected exactly one of `at`, `interval`, `every`");
    form = &candidate;
  }
  if (!form)
    return make_error("invalid value for `schedule`: expected one of `at`, `interval`, `every`");
  auto inner = form->second(value.at(form->first));
  if (!inner) return std::move(inner).error();
  // The result is wrapped under the same key again, so the echoed schedule has the shape the page
  // sent.
  return Json{{form->first, std::move(inner).value()}};
}

// When several keys are bad, the one named is the first in the chain below, not the first in the
// page's object.
Result<NotificationData> read_notification_data(const Json& value) {
  NotificationData d;
  // Remembers whether the page gave an id, because 0 is both the default and a value the page may
  // choose.
  bool has_id = false;
  ObjectReader r(value, "options");
  if (!r.error()) has_id = r.has("id");
  r.optional("id", d.id)
      .optional("channelId", d.channel_id)
      .optional("title", d.title)
      .optional("body", d.body)
      .with("schedule", d.schedule, read_schedule)
      .optional("largeBody", d.large_body)
      .optional("summary", d.summary)
      .optional("actionTypeId", d.action_type_id)
      .optional("group", d.group)
      .optional("groupSummary", d.group_summary)
      .optional("sound", d.sound)
      .optional("inboxLines", d.inbox_lines)
      .optional("icon", d.icon)
      .optional("largeIcon", d.large_icon)
      .optional("iconColor", d.icon_color)
      .with("attachments", d.attachments,
            [](const Json& v) { return read_list<Attachment>(v, "attachments", read_attachment); })
      .with("extra", d.extra, read_extra)
      .optional("ongoing", d.ongoing)
      .optional("autoCancel", d.auto_cancel)
      .optional("silent", d.silent)
      .optional("when", d.when)
      .optional("usesChronometer", d.uses_chronometer)
      .optional("chronometerCountDown", d.chronometer_count_down);
  if (r.error()) return *r.error();
  // Drawn after the error check, so a refused object uses no random number. The cast keeps the 32
  // bits, so ids can be negative: 4294967295 becomes -1.
  if (!has_id) d.id = static_cast<std::int32_t>(random::next_u32());
  return d;
}

Json to_json(const NotificationData& d) {
  const auto text = [](const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
  };
  // Starts as an array so that a notification without attachments shows an empty list, not null.
  Json attachments = Json::array();
  for (const auto& a : d.attachments) attachments.push_back(Json{{"id", a.id}, {"url", a.url}});
  return Json{
      {"id", d.id},
      {"channelId", text(d.channel_id)},
      {"title", text(d.title)},
      {"body", text(d.body)},
      {"schedule", d.schedule},
      {"largeBody", text(d.large_body)},
      {"summary", text(d.summary)},
      {"actionTypeId", text(d.action_type_id)},
      {"group", text(d.group)},
      {"groupSummary", d.group_summary},
      {"sound", text(d.sound)},
      {"inboxLines", d.inbox_lines},
      {"icon", text(d.icon)},
      {"largeIcon", text(d.large_icon)},
      {"iconColor", text(d.icon_color)},
      {"attachments", std::move(attachments)},
      {"extra", d.extra},
      {"ongoing", d.ongoing},
      {"autoCancel", d.auto_cancel},
      {"silent", d.silent},
      {"when", d.when ? Json(*d.when) : Json(nullptr)},
      {"usesChronometer", d.uses_chronometer},
      {"chronometerCountDown", d.chronometer_count_down},
  };
}

namespace {

// The service shows `title` as the button's label and passes `id` along with it, which is why
// these two are required.
Result<Action> read_action(const Json& value) {
  Action a;
  ObjectReader r(value, "actions");
  r.required("id", a.id)
      .required("title", a.title)
      .optional("requiresAuthentication", a.requires_authentication)
      .optional("foreground", a.foreground)
      .optional("destructive", a.destructive)
      .optional("input", a.input)
      .optional("inputButtonTitle", a.input_button_title)
      .optional("inputPlaceholder", a.input_placeholder);
  if (r.error()) return *r.error();
  return a;
}

// Without `actions` the type is valid and its list stays empty, so a toast that selects it gets no
// buttons.
Result<ActionType> read_action_type(const Json& value) {
  ActionType t;
  ObjectReader r(value, "types");
  r.required("id", t.id)
      .with("actions", t.actions,
            [](const Json& v) { return read_list<Action>(v, "actions", read_action); })
      .optional("hiddenPreviewsBodyPlaceholder", t.hidden_previews_body_placeholder)
      .optional("customDismissAction", t.custom_dismiss_action)
      .optional("allowInCarPlay", t.allow_in_car_play)
      .optional("hiddenPreviewsShowTitle", t.hidden_previews_show_title)
      .optional("hiddenPreviewsShowSubtitle", t.hidden_previews_show_subtitle);
  if (r.error()) return *r.error();
  return t;
}

// Keys other than `id` are ignored, so the page may pass whole notification objects.
Result<std::int32_t> read_active_id(const Json& value) {
  std::int32_t id = 0;
  ObjectReader r(value, "notifications");
  r.required("id", id);
  if (r.error()) return *r.error();
  return id;
}

}  // namespace

// Repeated ids are kept in list order; the service stores them by id, so the last one wins. One
// bad type fails the call before the service registers any.
Result<std::vector<ActionType>> read_action_types(const Json& value) {
  return read_list<ActionType>(value, "types", read_action_type);
}

// The service withdraws toasts after this has succeeded, so a bad entry leaves them all on screen.
Result<std::vector<std::int32_t>> read_active_ids(const Json& value) {
  return read_list<std::int32_t>(value, "notifications", read_active_id);
}

}  // namespace brevanto::notification

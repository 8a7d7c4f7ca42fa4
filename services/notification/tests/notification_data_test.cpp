/*
 * Checks the readers that turn a page's JSON into notification options, schedules and action
 * types, and the writer that turns options back into JSON. Literals go through parse() into a
 * reader, and the test compares either the normalised result or the complete error message. The
 * error wording is therefore part of what is pinned here, down to the back-quoted key names. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "services/notification/notification_data.h"

namespace brevanto::notification {
namespace {

using json::Json;

// Returns a value, so it has to use EXPECT_TRUE: GoogleTest's fatal ASSERT macros only compile in
// functions returning void.
Json parse(std::string_view text) {
  auto value = json::parse_unique(text);
  EXPECT_TRUE(value.ok()) << text;
  return std::move(value).value();
}

// The input is deliberately out of step with the output: `tag` and `data` are unknown and must
// vanish, while `id` and `when` must keep their values among the defaults.
TEST(NotificationData, EchoesAllKeysInOrderWithDefaultsAndDropsUnknownKeys) {
  auto data =
      read_notification_data(parse(R"({"id":-5,"title":"Hi","tag":"t1","data":{"x":1},"when":7})"));
  ASSERT_TRUE(data.ok()) << data.error().message;
  // Comparing dumped text rather than Json values makes key order count as well. It also pins
  // which default each key gets: null for texts, `[]` for lists, `{}` for `extra` and false for
  // flags.
  EXPECT_EQ(
      json::dump(to_json(*data)),
      R"({"id":-5,"channelId":null,"title":"Hi","body":null,"schedule":null,"largeBody":null,)"
      R"("summary":null,"actionTypeId":null,"group":null,"groupSummary":false,"sound":null,)"
      R"("inboxLines":[],"icon":null,"largeIcon":null,"iconColor":null,"attachments":[],"extra":{},)"
      R"("ongoing":false,"autoCancel":false,"silent":false,"when":7,"usesChronometer":false,)"
      R"("chronometerCountDown":false})");
}

// A round trip in which the input is already in normal form, so the output must equal it. The
// schedule spells out `repeating` and `allowWhileIdle` because the reader would otherwise add them
// and break the equality. `when` is 0 to show that zero is not taken for a missing value.
TEST(NotificationData, CarriesEveryKeyGiven) {
  const Json given = parse(
      R"({"id":1,"channelId":"c","title":"t","body":"b","schedule":{"at":{"date":"2026-01-02T03:04:05Z",)"
      R"("repeating":true,"allowWhileIdle":false}},"largeBody":"lb","summary":"s","actionTypeId":"a",)"
      R"("group":"g","groupSummary":true,"sound":"Mail","inboxLines":["l1","l2"],"icon":"i",)"
      R"("largeIcon":"li","iconColor":"#fff","attachments":[{"id":"x","url":"https://a/b"}],)"
      R"("extra":{"folder":"INBOX","n":[1,{"k":null}]},"ongoing":true,"autoCancel":true,"silent":true,)"
      R"("when":0,"usesChronometer":true,"chronometerCountDown":true})");
  auto data = read_notification_data(given);
  ASSERT_TRUE(data.ok()) << data.error().message;
  EXPECT_EQ(to_json(*data), given);
}

// Both reads get the same empty object, so a fixed default id would make them equal.
TEST(NotificationData, MissingIdIsDrawnAtRandom) {
  const Json empty = Json::object();
  auto a = read_notification_data(empty);
  auto b = read_notification_data(empty);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->id, b->id);  // equal with probability 2^-32
}

// A value of the wrong JSON type gives "invalid type", while an integer outside the range gives
// "invalid value".
TEST(NotificationData, RejectsValuesOfTheWrongTypeNamingTheKey) {
  struct Case {
    const char* options;
    const char* message;
  };
  // 2147483648 is one more than the largest signed 32-bit integer, 2147483647. A null `id` is
  // rejected although a missing one is filled in. An error inside `inboxLines` names the list's
  // key, not the element's position, and a missing attachment field is named without its parent.
  const Case cases[] = {
      {R"(null)", "invalid type for `options`: found null, expected an object"},
      {R"({"id":"1"})", "invalid type for `id`: found a string, expected a signed 32-bit integer"},
      {R"({"id":2147483648})",
       "invalid value for `id`: 2147483648 is out of range for a signed 32-bit integer"},
      {R"({"id":null})", "invalid type for `id`: found null, expected a signed 32-bit integer"},
      {R"({"title":5})", "invalid type for `title`: found an integer, expected a string"},
      {R"({"groupSummary":null})",
       "invalid type for `groupSummary`: found null, expected a boolean"},
      {R"({"inboxLines":["a",1]})",
       "invalid type for `inboxLines`: found an integer, expected a string"},
      {R"({"attachments":[{"id":"a"}]})", "missing field `url`"},
      {R"({"extra":[1]})", "invalid type for `extra`: found a list, expected an object"},
      {R"({"when":-1})",
       "invalid value for `when`: -1 is out of range for an unsigned 64-bit integer"},
  };
  for (const auto& c : cases) {
    auto data = read_notification_data(parse(c.options));
    // Fatal, because the next line reads the error, which exists only if the read failed.
    ASSERT_FALSE(data.ok()) << c.options;
    EXPECT_EQ(data.error().message, c.message) << c.options;
  }
}

// The reader answers the schedule as JSON with its defaults filled in, so one table can hold
// accepted and rejected forms side by side.
TEST(Schedule, ThreeFormsAreCheckedAndNormalised) {
  struct Case {
    const char* schedule;
    const char* result;  // normalised form, or the error text
  };
  // Dates are checked but passed on as written: `2024-02-29T23:59:60+05:30` keeps its offset and
  // its leap second. 2023-02-29 fails because 2023 is no leap year, `+1:00` because the hour of
  // the offset needs two digits. Unit names are case-sensitive, so `Day` is unknown. A null
  // schedule is accepted and stays null.
  const Case cases[] = {
      {R"({"at":{"date":"2026-12-13T14:05:00.000Z"}})",
       R"({"at":{"date":"2026-12-13T14:05:00.000Z","repeating":false,"allowWhileIdle":false}})"},
      {R"({"at":{"date":"2024-02-29T23:59:60+05:30","repeating":true}})",
       R"({"at":{"date":"2024-02-29T23:59:60+05:30","repeating":true,"allowWhileIdle":false}})"},
      {R"({"interval":{"interval":{"hour":9,"minute":30},"allowWhileIdle":true}})",
       R"({"interval":{"interval":{"year":null,"month":null,"day":null,"weekday":null,"hour":9,"minute":30,)"
       R"("second":null},"allowWhileIdle":true}})"},
      {R"({"every":{"interval":"twoWeeks","count":2}})",
       R"({"every":{"interval":"twoWeeks","count":2,"allowWhileIdle":false}})"},
      {R"({"every":{"interval":"fortnight"}})",
       "unknown variant `fortnight` for `interval`, expected one of `year`, `month`, `twoWeeks`, "
       "`week`, "
       "`day`, `hour`, `minute`, `second`"},
      {R"({"every":{"interval":"Day"}})",
       "unknown variant `Day` for `interval`, expected one of `year`, `month`, `twoWeeks`, `week`, "
       "`day`, `hour`, `minute`, `second`"},
      {R"({"every":{"count":2}})", "missing field `interval`"},
      {R"({"interval":{}})", "missing field `interval`"},
      {R"({"interval":{"interval":{"hour":"9"}}})",
       "invalid type for `hour`: found a string, expected an unsigned 32-bit integer"},
      {R"({"at":{}})", "missing field `date`"},
      {R"({"at":{"date":"2026-12-13T14:05:00"}})",
       "invalid value for `date`: `2026-12-13T14:05:00` is not an ISO 8601 date-time with offset"},
      {R"({"at":{"date":"2023-02-29T10:00:00Z"}})",
       "invalid value for `date`: `2023-02-29T10:00:00Z` is not an ISO 8601 date-time with offset"},
      {R"({"at":{"date":"2026-12-13T14:05:00+1:00"}})",
       "invalid value for `date`: `2026-12-13T14:05:00+1:00` is not an ISO 8601 date-time with "
       "offset"},
      {R"({})", "invalid value for `schedule`: expected one of `at`, `interval`, `every`"},
      {R"({"at":{"date":"2026-12-13T14:05:00Z"},"every":{"interval":"day"}})",
       "invalid value for `schedule`: expected exactly one of `at`, `interval`, `every`"},
      {R"("tomorrow")", "invalid type for `schedule`: found a string, expected an object"},
      {R"(null)", "null"},
  };
  for (const auto& c : cases) {
    auto result = read_schedule(parse(c.schedule));
    // Picks the dumped schedule on success and the message on failure, so a case that switches
    // from one to the other also fails, showing the text it got.
    EXPECT_EQ(result.ok() ? json::dump(*result) : result.error().message, c.result) << c.schedule;
  }
  // Inside options the schedule's message is the options' message.
  auto data = read_notification_data(
      parse(R"({"title":"x","schedule":{"every":{"interval":"fortnight"}}})"));
  ASSERT_FALSE(data.ok());
  EXPECT_NE(data.error().message.find("`fortnight`"), std::string::npos);
}

// `bare` has no `actions` key and must read as a type with an empty list, not as an error.
TEST(ActionTypes, RequiredKeysAndDefaults) {
  auto types = read_action_types(parse(
      R"([{"id":"mail","actions":[{"id":"reply","title":"Reply","input":true},{"id":"archive","title":"Archive"}]},)"
      R"({"id":"bare"}])"));
  ASSERT_TRUE(types.ok()) << types.error().message;
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ((*types)[0].actions.size(), 2u);
  EXPECT_TRUE((*types)[0].actions[0].input);
  EXPECT_EQ((*types)[0].actions[1].title, "Archive");
  EXPECT_TRUE((*types)[1].actions.empty());

  struct Case {
    const char* types;
    const char* message;
  };
  // A missing `id` reads the same for a type and for an action inside it, so the first two cases
  // share a message. The last case passes a single type without the list around it.
  const Case cases[] = {
      {R"([{"actions":[]}])", "missing field `id`"},
      {R"([{"id":"t","actions":[{"title":"A"}]}])", "missing field `id`"},
      {R"([{"id":"t","actions":[{"id":"a"}]}])", "missing field `title`"},
      {R"([{"id":"t","customDismissAction":"yes"}])",
       "invalid type for `customDismissAction`: found a string, expected a boolean"},
      {R"({"id":"t"})", "invalid type for `types`: found an object, expected a list"},
  };
  for (const auto& c : cases) {
    auto result = read_action_types(parse(c.types));
    ASSERT_FALSE(result.ok()) << c.types;
    EXPECT_EQ(result.error().message, c.message) << c.types;
  }
}

}  // namespace
}  // namespace brevanto::notification

/*
 * Pins down the JSON layer: how strict parsing records repeated keys, what it refuses, the wording
 * of the field readers' errors, and dumping of broken UTF-8. Where a result is dereferenced after
 * parsing, an assertion on ok() comes first, so a failed parse ends the test there.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/base/json.h"

namespace brevanto {
namespace {

using json::Json;

TEST(StrictJson, RecordsRepeatedKeysWithTheirTopLevelKey) {
  // Two repeats are recorded: title, filed under its top-level ancestor options, and x, which is
  // its own top-level key. The last value wins, so title reads c.
  auto doc = json::parse_strict(R"({"options":{"title":"a","body":"b","title":"c"},"x":1,"x":2})");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  ASSERT_EQ(doc->repeated_keys.size(), 2u);
  const auto* in_options = doc->repeated_under("options");
  ASSERT_NE(in_options, nullptr);
  EXPECT_EQ(in_options->key, "title");
  EXPECT_EQ(doc->repeated_under("x")->key, "x");
  EXPECT_EQ(doc->repeated_under("y"), nullptr);
  EXPECT_EQ(doc->value["options"]["title"], "c");

  // The repeated id sits inside two arrays and two objects, yet is still found under types, the
  // outermost key.
  auto nested = json::parse_strict(R"({"types":[{"id":"a","actions":[{"id":"x","id":"y"}]}]})");
  ASSERT_TRUE(nested.ok());
  ASSERT_NE(nested->repeated_under("types"), nullptr);
  EXPECT_EQ(nested->repeated_under("types")->key, "id");

  // A member taken out as a document of its own keeps the repeats under it, one level up.
  auto message = json::parse_strict(
      R"({"payload":{"options":{"id":1,"id":2},"n":1,"n":2},"payload2":{"n":1,"n":1}})");
  ASSERT_TRUE(message.ok());
  // Inside the payload, options and n become top-level keys. The repeat under payload2 must not
  // come along, hence exactly two records.
  const json::Document payload = message->take_member("payload");
  EXPECT_EQ(payload.value["n"], 2);
  ASSERT_EQ(payload.repeated_keys.size(), 2u);
  EXPECT_EQ(payload.repeated_under("options")->key, "id");
  EXPECT_EQ(payload.repeated_under("n")->key, "n");
  EXPECT_TRUE(message->take_member("absent").value.is_null());
}

TEST(StrictJson, UniqueParsingRejectsRepeatedKeysByName) {
  auto bad = json::parse_unique(R"({"main":{"width":1,"width":2}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "duplicate field `width`");
  // The same key in two sibling objects is not a repeat.
  EXPECT_TRUE(json::parse_unique(R"([{"a":1},{"a":2}])").ok());
}

TEST(StrictJson, RejectsMalformedTextInvalidUtf8AndDeepNesting) {
  // The \xC3 case is a lead byte with no continuation inside a string; "1 2" has content after a
  // complete value.
  for (std::string_view text : {"", "{", "{\"a\":}", "[1,]", "\"\xC3\"", "nul", "1 2"}) {
    EXPECT_FALSE(json::parse_strict(text).ok()) << text;
  }
  // kMaxDepth is inclusive: that many nested arrays parse, and one more is an error that mentions
  // nesting.
  std::string deep(json::kMaxDepth + 1, '[');
  deep += std::string(json::kMaxDepth + 1, ']');
  auto too_deep = json::parse_strict(deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().message.find("nesting"), std::string::npos);
  std::string fine(json::kMaxDepth, '[');
  fine += std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse_strict(fine).ok());
}

TEST(JsonReaders, NameTheMissingOrMistypedKey) {
  // 4294967296 is 2^32, one more than an unsigned 32-bit integer holds, so big fails as uint32 but
  // reads as int64.
  const Json obj =
      Json::parse(R"({"s":"x","n":-1,"big":4294967296,"b":true,"nil":null,"list":[1,"2"]})");
  EXPECT_EQ(*json::read_field<std::string>(obj, "s"), "x");
  EXPECT_EQ(json::read_field<std::string>(obj, "absent").error().message, "missing field `absent`");
  EXPECT_EQ(json::read_field<std::string>(obj, "n").error().message,
            "invalid type for `n`: found an integer, expected a string");
  EXPECT_EQ(json::read_field<std::uint32_t>(obj, "n").error().message,
            "invalid value for `n`: -1 is out of range for an unsigned 32-bit integer");
  EXPECT_FALSE(json::read_field<std::uint32_t>(obj, "big").ok());
  EXPECT_EQ(*json::read_field<std::int64_t>(obj, "big"), 4294967296);
  EXPECT_EQ(*json::read_field<std::int32_t>(obj, "n"), -1);
  EXPECT_EQ(*json::read_field<bool>(obj, "b"), true);
  // An optional field treats null and an absent key alike.
  EXPECT_EQ(*json::read_field<std::optional<std::string>>(obj, "nil"), std::nullopt);
  EXPECT_EQ(*json::read_field<std::optional<std::string>>(obj, "absent"), std::nullopt);
  EXPECT_EQ(*json::read_field_or<bool>(obj, "absent", true), true);
  // The first element is fine; the string "2" is at fault, and the error names the list's key, not
  // an index.
  EXPECT_EQ(json::read_field<std::vector<std::int32_t>>(obj, "list").error().message,
            "invalid type for `list`: found a string, expected a signed 32-bit integer");
}

TEST(JsonDump, NeverThrowsOnInvalidUtf8) {
  // The lone lead byte comes out as EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(json::dump(Json(std::string("a\xC3"))), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace brevanto

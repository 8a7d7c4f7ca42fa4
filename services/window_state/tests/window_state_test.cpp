/*
 * Checks the text form of saved window records and the range of the flag bits. Records built in
 * memory are formatted, compared with exact text and parsed back; hand-written texts go through
 * the same parser to pin which layouts it takes and which fault gives which message. The two
 * sample records are constants, so the tests share no changing state and can run in any order.
 * Only the last test uses the disk, inside a temporary folder.
 */
#include "services/window_state/window_state.h"

#include <gtest/gtest.h>

#include <string>

#include "services/window_state/tests/temp_folder.h"

namespace brevanto::window_state {
namespace {

// Values go by position in the struct's member order: width, height, x, y, prev_x, prev_y,
// maximized, visible, decorated, fullscreen. Reordering those members changes what both samples
// mean.
const WindowState kMain{1280, 820, -8, -8, 200, 100, true, true, true, false};
// Its six numbers all differ and each boolean is the opposite of kMain's, so a swapped or fixed
// field shows up when both are written.
const WindowState kOther{640, 480, 2000, 40, 1990, 30, false, false, false, true};

// 63 is 1+2+4+8+16+32, every known bit set; 64 is the first value above them.
TEST(WindowStateFlags, AcceptsUpTo63AndNamesTheBadValue) {
  EXPECT_EQ(WindowStateFlags::from_bits(63)->bits(), 63u);
  EXPECT_EQ(WindowStateFlags::from_bits(0)->bits(), 0u);
  EXPECT_EQ(WindowStateFlags::from_bits(64).error().message, "Invalid state flags bits: 64");
  // This is 2^32, whose low 32 bits are zero: narrowing it before the range check would let it
  // pass as 0.
  EXPECT_EQ(WindowStateFlags::from_bits(4294967296).error().message,
            "Invalid state flags bits: 4294967296");
}

TEST(StateFileFormat, WritesTheExactLayout) {
  // The whole text is compared, so key order counts as much as the values. An object type that
  // sorted its keys would put `decorated` first and fail here.
  const std::string expected =
      "{\n"
      "  \"main\": {\n"
      "    \"width\": 1280,\n"
      "    \"height\": 820,\n"
      "    \"x\": -8,\n"
      "    \"y\": -8,\n"
      "    \"prev_x\": 200,\n"
      "    \"prev_y\": 100,\n"
      "    \"maximized\": true,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": true,\n"
      "    \"fullscreen\": false\n"
      "  },\n"
      "  \"other\": {\n"
      "    \"width\": 640,\n"
      "    \"height\": 480,\n"
      "    \"x\": 2000,\n"
      "    \"y\": 40,\n"
      "    \"prev_x\": 1990,\n"
      "    \"prev_y\": 30,\n"
      "    \"maximized\": false,\n"
      "    \"visible\": false,\n"
      "    \"decorated\": false,\n"
      "    \"fullscreen\": true\n"
      "  }\n"
      "}";
  EXPECT_EQ(format_state_file({{"main", kMain}, {"other", kOther}}), expected);
  EXPECT_EQ(format_state_file({}), "{}");
}

TEST(StateFileFormat, ReadsWhatItWritesIncludingExtremes) {
  // The label needs escaping (quotes, a newline) and has a non-ASCII letter. The numbers sit at
  // the limits of their types; the lowest is spelled as a subtraction because 2147483648 alone
  // does not fit an int.
  const WindowStateMap map{{"main", kMain},
                           {"w\u00e9ird \"label\"\n",
                            WindowState{4294967295u, 0, -2147483647 - 1, 2147483647,
                                        -2147483647 - 1, 2147483647, false, true, false, true}}};
  auto parsed = parse_state_file(format_state_file(map));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, map);
}

TEST(StateFileFormat, ReadsLenientLayouts) {
  struct Case {
    const char* name;
    const char* text;
  };
  // Each text spells the same record as kMain, so one expected map serves the whole table.
  const Case cases[] = {
      {"compact, keys in another order",
       R"({"main":{"fullscreen":false,"decorated":true,"visible":true,"maximized":true,)"
       R"("prev_y":100,"prev_x":200,"y":-8,"x":-8,"height":820,"width":1280}})"},
      {"any JSON whitespace",
       " \t\r\n{ \"main\" :\r\n[ 1280 ,\t820,-8,-8,200,100,true,true,true,false ] }\n\n"},
      {"a record as an array of the ten values",
       R"({"main":[1280,820,-8,-8,200,100,true,true,true,false]})"},
      {"unknown keys ignored, also nested ones",
       R"({"main":{"width":1280,"height":820,"x":-8,"y":-8,"prev_x":200,"prev_y":100,)"
       R"("maximized":true,"visible":true,"decorated":true,"fullscreen":false,)"
       R"("monitor":{"name":"DP-1","scale":1.5},"note":[1,2]}})"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_state_file(c.text);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, (WindowStateMap{{"main", kMain}})) << c.name;
  }
  // An object without labels is a valid file with no windows, unlike the empty text, which is
  // rejected further down.
  auto empty = parse_state_file(" { } ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Each of these makes the whole file count as absent.
TEST(StateFileFormat, RejectsTheWholeFile) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Closes the record but not the outer object, so whoever appends it to a full file adds one more
  // brace.
  const std::string ok_tail =
      R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  const std::string base =
      R"({"main":{"width":800,"height":600,"x":0,"y":0,"prev_x":0,"prev_y":0,)";
  const std::string without_fullscreen =
      base + R"("maximized":false,"visible":true,"decorated":true}})";
  const std::string negative_width =
      R"({"main":{"width":-1,"height":600,"x":0,"y":0,"prev_x":0,"prev_y":0,)" + ok_tail + "}";
  // The message for this carries no window label, because repeated keys are refused while the text
  // is parsed, before any record is looked at.
  const std::string repeated_x =
      R"({"main":{"width":800,"height":600,"x":0,"x":5,"y":0,"prev_x":0,"prev_y":0,)" + ok_tail +
      "}";
  const std::string record =
      R"({"width":800,"height":600,"x":0,"y":0,"prev_x":0,"prev_y":0,)" + ok_tail;
  const std::string repeated_label = "{\"main\":" + record + ",\"main\":" + record + "}";
  // The good record comes first, so it has already been read when the nine-value array fails; the
  // result must still be an error, not a map holding `aaa`.
  const std::string good_then_bad =
      "{\"aaa\":" + record + ",\"main\":[800,600,0,0,0,0,false,true,true]}";
  // The out-of-range numbers lie one step past a limit: -1, 4294967296, 2147483648 and
  // -2147483649. A bound that is off by one therefore fails here. The pointers borrow from the
  // strings above, which must outlive the table.
  const Case cases[] = {
      {without_fullscreen.c_str(), "window `main`: missing field `fullscreen`"},
      {negative_width.c_str(),
       "window `main`: invalid value for `width`: -1 is out of range for an unsigned 32-bit "
       "integer"},
      {repeated_x.c_str(), "duplicate field `x`"},
      {repeated_label.c_str(), "duplicate field `main`"},
      {good_then_bad.c_str(), "window `main`: found an array of 9 values, expected 10"},
      {R"({"main":[800,600,0,0,0,0,false,true,true,false,1]})",
       "window `main`: found an array of 11 values, expected 10"},
      {R"({"main":[800,600,0,0,0,0,0,true,true,false]})",
       "window `main`: invalid type for `maximized`: found an integer, expected a boolean"},
      {R"({"main":[4294967296,600,0,0,0,0,false,true,true,false]})",
       "window `main`: invalid value for `width`: 4294967296 is out of range for an unsigned "
       "32-bit integer"},
      {R"({"main":[800,600,2147483648,0,0,0,false,true,true,false]})",
       "window `main`: invalid value for `x`: 2147483648 is out of range for a signed 32-bit "
       "integer"},
      {R"({"main":[800,600,0,-2147483649,0,0,false,true,true,false]})",
       "window `main`: invalid value for `y`: -2147483649 is out of range for a signed 32-bit "
       "integer"},
      {R"({"main":[800.5,600,0,0,0,0,false,true,true,false]})",
       "window `main`: invalid type for `width`: found a floating-point number, expected an "
       "unsigned 32-bit integer"},
      {R"({"main":"800x600"})",
       "window `main`: found a string, expected an object or an array of 10 values"},
      {R"([{"width":800}])", "found a list, expected an object of window labels"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_state_file(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message, c.error) << c.text;
  }
  // Malformed or truncated text: the reader's own message.
  for (const char* text : {"", "{", R"({"main":{"width":800,"hei)", "{} {}"}) {
    // The last sample is a complete object followed by another, so text after the first value must
    // fail too.
    EXPECT_FALSE(parse_state_file(text)) << text;
  }
}

TEST(StateFileFormat, ReadsAFileOrSaysItCannot) {
  testing::TempFolder folder;
  const auto path = folder.path() / ".window-state.json";
  // Has to run before the write below: the folder exists but the file does not, and that must give
  // an error rather than an empty map.
  EXPECT_FALSE(read_state_file(path));
  testing::write_text(path, R"({"main":[1280,820,-8,-8,200,100,true,true,true,false]})");
  auto read = read_state_file(path);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (WindowStateMap{{"main", kMain}}));
}

}  // namespace
}  // namespace brevanto::window_state

/*
 * Pins the exact text that a toast request turns into: the whole XML document, the sound choice
 * and the escaping. Most expectations compare complete strings, so a change to the markup in
 * toast_document shows up here even when the result is still valid XML. The last test needs
 * pugixml and is compiled only when BREVANTO_HAVE_PUGIXML is defined; it takes the opposite route,
 * parsing the document and comparing the texts that come back.
 */
#include <gtest/gtest.h>

#include "services/notification/toast.h"

#ifdef BREVANTO_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace brevanto::notification {
namespace {

// Leaves the buttons empty, so a document built from this has no actions element until a test
// fills them in. Omitting the sound gives nullopt, which means silent, not the system default.
ToastRequest request(std::string title, std::string body,
                     std::optional<std::string> sound = std::nullopt) {
  return ToastRequest{
      "com.brevanto.desktop", std::move(title), std::move(body), std::move(sound), {}};
}

// Each row drives both outputs of one sound value, so the Windows audio element and the desktop
// sound name cannot drift apart unnoticed. "Default" and the silent rows share an empty desktop
// name but differ in the document: "Default" has no audio element at all, while silence must be
// stated with silent="true".
TEST(ToastSound, FollowsTheSoundTable) {
  struct Case {
    std::optional<std::string> sound;
    const char* audio;  // the audio element in the document ("" for none)
    const char* desktop_sound;
  };
  const Case cases[] = {
      {std::nullopt, R"(<audio silent="true"/>)", ""},
      {"Default", "", ""},
      {"IM", R"(<audio src="ms-winsoundevent:Notification.IM"/>)", "message-new-instant"},
      {"Mail", R"(<audio src="ms-winsoundevent:Notification.Mail"/>)", "message-new-email"},
      {"Reminder", R"(<audio src="ms-winsoundevent:Notification.Reminder"/>)",
       "alarm-clock-elapsed"},
      {"SMS", R"(<audio src="ms-winsoundevent:Notification.SMS"/>)", "message-new-instant"},
      {"Alarm", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm"/>)",
       "alarm-clock-elapsed"},
      {"Alarm2", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm2"/>)",
       "alarm-clock-elapsed"},
      {"Alarm10", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm10"/>)",
       "alarm-clock-elapsed"},
      {"Call", R"(<audio src="ms-winsoundevent:Notification.Looping.Call"/>)",
       "phone-incoming-call"},
      {"Call7", R"(<audio src="ms-winsoundevent:Notification.Looping.Call7"/>)",
       "phone-incoming-call"},
      // Compared exactly: anything else is silent.
      {"mail", R"(<audio silent="true"/>)", ""},
      {"default", R"(<audio silent="true"/>)", ""},
      {"Alarm1", R"(<audio silent="true"/>)", ""},
      {"Alarm11", R"(<audio silent="true"/>)", ""},
      {"Alarm02", R"(<audio silent="true"/>)", ""},
      {"Call 2", R"(<audio silent="true"/>)", ""},
      {"", R"(<audio silent="true"/>)", ""},
      {"ms-winsoundevent:Notification.Mail", R"(<audio silent="true"/>)", ""},
  };
  for (const auto& c : cases) {
    const std::string doc = toast_document(request("T", "B", c.sound), 10);
    const std::string expected =
        std::string(R"(<toast duration="short"><visual><binding template="ToastGeneric">)") +
        R"(<text id="1">T</text><text id="2"></text><text id="3">B</text></binding></visual>)" +
        c.audio + "</toast>";
    // The "(null)" label tells the missing sound apart from the row with an empty string, which
    // would otherwise print alike.
    EXPECT_EQ(doc, expected) << c.sound.value_or("(null)");
    EXPECT_EQ(freedesktop_sound_name(toast_sound(c.sound)), c.desktop_sound)
        << c.sound.value_or("(null)");
  }
}

// The "Default" sound adds no audio element, so the actions must follow directly after the visual
// element.
TEST(ToastDocument, ButtonsInOrderAndLegacyTemplateBelowSeven) {
  ToastRequest r = request("New mail", "From Ana", "Default");
  r.buttons = {{"Reply", "reply"}, {"Archive", "archive"}};
  EXPECT_EQ(
      toast_document(r, 10),
      R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">New mail</text>)"
      R"(<text id="2"></text><text id="3">From Ana</text></binding></visual><actions>)"
      R"(<action content="Reply" arguments="reply"/><action content="Archive" arguments="archive"/>)"
      R"(</actions></toast>)");
  // 6 and 7 are the two sides of kToastGenericMinMajor: 6 still gets the legacy template, 7
  // already the generic one.
  EXPECT_NE(toast_document(r, 6).find(R"(<binding template="ToastText04">)"), std::string::npos);
  EXPECT_NE(toast_document(r, 7).find(R"(<binding template="ToastGeneric">)"), std::string::npos);
}

// The row with the embedded NUL passes its length, 7, because a plain literal would end at "nul".
// U+FFFD in the input comes out unchanged, while its neighbours U+FFFE and U+FFFF are replaced by
// it. Invalid UTF-8 costs one replacement per byte here: the encoded surrogate ED A0 80 becomes
// three.
TEST(XmlEscape, MakesAnyTextSafeForContentAndAttributes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ü 日本", "plain ü 日本"},
      {"<b>&amp;</b>", "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
      {R"(say "hi" it's)", "say &quot;hi&quot; it&apos;s"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {std::string("nul\0x\x01\x1f", 7), "nul\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"bad \xC3 utf8 \xED\xA0\x80", "bad \xEF\xBF\xBD utf8 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"]]>", "]]&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

#ifdef BREVANTO_HAVE_PUGIXML
// An independent XML parser reads back exactly the texts that went in.
TEST(ToastDocument, HostileTextsGiveAWellFormedDocument) {
  // Already contains "&lt;", which must come back as those four characters; if the ampersand were
  // not escaped, the parser would return "<" instead. The tab and line ends test the character
  // references, since a parser may turn raw ones in attributes into spaces and a raw CR LF into a
  // single LF.
  const std::string nasty = "<a href=\"x\">Tom & 'Jerry'</a>\t]]><!-- \n -->\r\n&lt;";
  // The suffixes "body" and, below, "arg" make the paired texts differ, so swapping title with
  // body or caption with arguments fails the test.
  ToastRequest r = request(nasty, nasty + "body", "Mail");
  r.buttons = {{nasty, nasty + "arg"}};
  pugi::xml_document doc;
  const auto parsed =
      doc.load_string(toast_document(r, 10).c_str(), pugi::parse_default | pugi::parse_eol);
  ASSERT_TRUE(parsed) << parsed.description();
  const auto binding = doc.child("toast").child("visual").child("binding");
  const auto texts = binding.select_nodes("text");
  // Has to stop the test on a mismatch, because the lines below index into the set. The middle
  // text element is the empty one.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(std::string(texts[0].node().text().get()), nasty);
  EXPECT_EQ(std::string(texts[2].node().text().get()), nasty + "body");
  const auto action = doc.child("toast").child("actions").child("action");
  EXPECT_EQ(std::string(action.attribute("content").value()), nasty);
  EXPECT_EQ(std::string(action.attribute("arguments").value()), nasty + "arg");
}
#endif

}  // namespace
}  // namespace brevanto::notification

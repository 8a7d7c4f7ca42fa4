/*
 * Turns a toast request into the XML that the Windows toast system reads, and maps the same sound
 * values to freedesktop names for other desktops. toast_sound is the single place where a sound
 * string is judged; both the audio element and the desktop name start from its result.
 * Caller-supplied text enters the document only through xml_escape. Nothing here keeps state
 * between calls.
 */
#include "services/notification/toast.h"

#include <array>

#include "src/base/text.h"

namespace brevanto::notification {

// An unknown value is not an error: it ends at the same silent result as a missing one.
ToastSound toast_sound(const std::optional<std::string>& sound) {
  if (!sound) return {};
  const std::string& s = *sound;
  if (s == "Default") return {ToastSound::Kind::SystemDefault, {}, false};
  for (std::string_view name : {"IM", "Mail", "Reminder", "SMS"}) {
    if (s == name) return {ToastSound::Kind::Named, s, false};
  }
  for (std::string_view family : {"Alarm", "Call"}) {
    // A string shorter than the family name is fine here: compare clamps the length, so "Al"
    // simply differs from "Alarm".
    if (s.compare(0, family.size(), family) != 0) continue;
    // What follows the family name must equal a listed entry as text, not as a number: "Call7"
    // leaves "7" and matches, "Alarm02" leaves "02" and does not.
    const std::string_view number = std::string_view(s).substr(family.size());
    // "Alarm", then "Alarm2" .. "Alarm10" (no "Alarm1", no leading zeros).
    static constexpr std::array<std::string_view, 10> kNumbers = {"",  "2", "3", "4", "5",
                                                                  "6", "7", "8", "9", "10"};
    for (auto n : kNumbers) {
      if (number == n) return {ToastSound::Kind::Named, s, true};
    }
  }
  return {};
}

std::string freedesktop_sound_name(const ToastSound& sound) {
  if (sound.kind != ToastSound::Kind::Named) return {};
  if (sound.name.starts_with("Alarm")) return "alarm-clock-elapsed";
  if (sound.name.starts_with("Call")) return "phone-incoming-call";
  if (sound.name == "Mail") return "message-new-email";
  if (sound.name == "Reminder") return "alarm-clock-elapsed";
  return "message-new-instant";  // IM, SMS
}

// Works byte by byte on text first made valid UTF-8, which lets multi-byte characters be copied
// through unchanged. Each continue inside the switch moves on to the next byte of the loop.
std::string xml_escape(std::string_view input) {
  const std::string valid =
      text::is_valid_utf8(input) ? std::string(input) : text::utf8_lossy(input);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      case '\t':
        out += "&#9;";
        continue;
      case '\n':
        out += "&#10;";
        continue;
      case '\r':
        out += "&#13;";
        continue;
      default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Tab, line feed and carriage return were handled above, so only the forbidden controls get
    // here. Bytes of multi-byte characters are 0x80 or higher and never match.
    if (byte < 0x20) {
      out += kReplacement;
      continue;
    }
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters.
    if (byte == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
      out += kReplacement;
      // Skips the two remaining bytes of the character; the loop's own increment passes the first.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

namespace {

std::string audio_element(const std::optional<std::string>& sound) {
  const ToastSound s = toast_sound(sound);
  switch (s.kind) {
    case ToastSound::Kind::Silent:
      return "<audio silent=\"true\"/>";
    case ToastSound::Kind::SystemDefault:
      return {};
    case ToastSound::Kind::Named:
      // For example, "Alarm3" gives Notification.Looping.Alarm3, and "Mail" gives
      // Notification.Mail.
      return std::string("<audio src=\"ms-winsoundevent:Notification.") +
             (s.looping ? "Looping." : "") + xml_escape(s.name) + "\"/>";
  }
  return {};
}

}  // namespace

// The element order is fixed: visual, then audio, then actions. The second text stays empty so
// that the body keeps id 3 under both templates.
std::string toast_document(const ToastRequest& request, int os_major) {
  const char* binding = os_major < kToastGenericMinMajor ? "ToastText04" : "ToastGeneric";
  std::string xml = "<toast duration=\"short\"><visual><binding template=\"";
  xml += binding;
  xml += "\"><text id=\"1\">";
  xml += xml_escape(request.title);
  xml += "</text><text id=\"2\"></text><text id=\"3\">";
  xml += xml_escape(request.body);
  xml += "</text></binding></visual>";
  xml += audio_element(request.sound);
  // Without buttons the actions element is left out entirely, not written empty.
  if (!request.buttons.empty()) {
    xml += "<actions>";
    for (const auto& button : request.buttons) {
      xml += "<action content=\"" + xml_escape(button.content) + "\" arguments=\"" +
             xml_escape(button.arguments) + "\"/>";
    }
    xml += "</actions>";
  }
  xml += "</toast>";
  return xml;
}

}  // namespace brevanto::notification

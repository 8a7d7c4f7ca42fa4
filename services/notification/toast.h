// What one toast shows, the sound table, and the toast's XML document as the Windows toast
// system takes it. Portable: the document is plain text, built and tested on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::notification {

struct ToastButton {
  std::string content;    // the caption
  std::string arguments;  // what a press reports: the action's id
};

struct ToastRequest {
  std::string identity;  // the application identifier the toast is raised under
  std::string title;
  std::string body;
  std::optional<std::string> sound;
  std::vector<ToastButton> buttons;
  std::int32_t id = 0;  // the notification's id, by which the page may withdraw the toast
};

// The sound table: `sound` is compared exactly (case-sensitive).
struct ToastSound {
  enum class Kind {
    Silent,         // missing, null or not in the table
    SystemDefault,  // "Default": the system's default toast sound
    Named,          // IM, Mail, Reminder, SMS; Alarm..Alarm10, Call..Call10 (looping family)
  };
  Kind kind = Kind::Silent;
  std::string name;      // for Named: the table's value, e.g. "Mail", "Alarm3"
  bool looping = false;  // Alarm* and Call*: the Looping sound family, played once

  friend bool operator==(const ToastSound&, const ToastSound&) = default;
};

[[nodiscard]] ToastSound toast_sound(const std::optional<std::string>& sound);

// The nearest sound of the freedesktop.org sound naming specification, for desktops whose
// notification service plays named sounds; empty unless `sound` is Named.
[[nodiscard]] std::string freedesktop_sound_name(const ToastSound& sound);

// Below this major system version the legacy binding template is used.
inline constexpr int kToastGenericMinMajor = 7;

// The toast document for a system with major version `os_major`.
[[nodiscard]] std::string toast_document(const ToastRequest& request, int os_major);

// Text made safe for XML 1.0 character data and double- or single-quoted attribute values:
// markup characters become entity references; tab, line feed and carriage return become
// character references (so attribute normalisation keeps them); every other character that
// XML 1.0 cannot carry (other C0 controls, U+FFFE, U+FFFF) and invalid UTF-8 become U+FFFD.
[[nodiscard]] std::string xml_escape(std::string_view text);

}  // namespace brevanto::notification

// The notification options, schedules, action types and active-id lists as the page sends
// them. Input: a selector byte, then JSON text. Properties: the options the page gets back read
// again to the same options; a normalised schedule is its own normal form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "services/notification/notification_data.h"
#include "src/base/json.h"

namespace json = brevanto::json;
namespace nf = brevanto::notification;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto document = json::parse_strict(text);
  if (!document.ok()) return 0;
  const json::Json& value = document->value;
  switch (data[0] % 4) {
    case 0: {
      auto options = nf::read_notification_data(value);
      if (!options.ok()) return 0;
      const json::Json echoed = nf::to_json(*options);
      auto again = nf::read_notification_data(echoed);
      FUZZ_CHECK(again.ok(), "echoed options do not read", again.ok() ? "" : again.error().message,
                 text);
      FUZZ_CHECK(nf::to_json(*again) == echoed, "echoed options read differently",
                 json::dump(echoed), text);
      break;
    }
    case 1: {
      auto schedule = nf::read_schedule(value);
      if (!schedule.ok()) return 0;
      auto again = nf::read_schedule(*schedule);
      FUZZ_CHECK(again.ok() && *again == *schedule, "a normalised schedule changes when read",
                 json::dump(*schedule), text);
      break;
    }
    case 2:
      (void)nf::read_action_types(value);
      break;
    default:
      (void)nf::read_active_ids(value);
      break;
  }
  return 0;
}

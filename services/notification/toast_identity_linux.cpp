// The Linux notification service names the sender by its desktop entry, which is the
// identifier itself wherever the program runs from.
#include "services/notification/toast_identity.h"

namespace brevanto::notification {

Result<std::string> toast_identity(std::string_view app_identifier) {
  return std::string(app_identifier);
}

}  // namespace brevanto::notification

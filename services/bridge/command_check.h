// What the bridge asks before it dispatches a call: may this caller call this command? The
// capability grant answers; tests give a fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest/capability_grant.h"
#include "src/shell/service.h"

namespace brevanto::bridge {

class CommandCheck {
 public:
  virtual ~CommandCheck() = default;
  // Empty when the call may go on; otherwise the refusal text the page receives
  // ("Command <address> not allowed by ACL").
  [[nodiscard]] virtual std::optional<std::string> refusal(std::string_view address,
                                                           const shell::Caller& caller) const = 0;
  // Whether the grant gives this caller anything at all: a caller it gives nothing is refused
  // before its call is read.
  [[nodiscard]] virtual bool admits_caller(const shell::Caller& caller) const {
    (void)caller;
    return true;
  }
  // The web view committed a new top-level document: what was kept about its last one may go.
  virtual void document_started(std::string_view webview_label) const { (void)webview_label; }
};

// The registered services, as the capability grant's check sees them.
using ServiceDirectory = manifest::ServiceDirectory;

}  // namespace brevanto::bridge

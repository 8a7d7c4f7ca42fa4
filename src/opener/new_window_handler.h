// What happens when the page asks for a new window: the address goes to the user's own
// programs and the request is denied. The program never opens a second window.
#pragma once

#include <memory>

#include "src/base/url/url.h"
#include "src/opener/external_opener.h"
#include "src/shell/decisions.h"

namespace brevanto::opener {

using shell::NewWindowAnswer;

class NewWindowHandler {
 public:
  explicit NewWindowHandler(std::shared_ptr<ExternalOpener> opener) : opener_(std::move(opener)) {}

  // Hands the URL's full text to the opener (a failure is dropped) and answers Deny.
  NewWindowAnswer handle(const url::Url& requested) const;

 private:
  std::shared_ptr<ExternalOpener> opener_;
};

}  // namespace brevanto::opener

#include "src/opener/new_window_handler.h"

namespace brevanto::opener {

NewWindowAnswer NewWindowHandler::handle(const url::Url& requested) const {
  // Whatever the address, it is the user's browser (or mail program) that opens it; a failure
  // to open leaves the page as it was, with nothing shown.
  (void)opener_->open(requested.href());
  return NewWindowAnswer::Deny;
}

}  // namespace brevanto::opener

#include "src/opener/new_window_handler.h"

namespace brevanto::opener {

NewWindowAnswer NewWindowHandler::handle(const url::Url& requested,
                                         const HandOverFacts& facts) const {
  // Whatever the address, no window opens here; what the gate lets leave goes to the user's
  // browser (or mail program). A failure to open leaves the page as it was, with nothing shown.
  if (gate_->decide(requested, facts) == HandOver::Open) (void)opener_->open(requested.href());
  return NewWindowAnswer::Deny;
}

}  // namespace brevanto::opener

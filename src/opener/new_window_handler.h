// What happens when the page asks for a new window: the address goes to the user's own
// programs when the hand-over gate lets it (hand_over.h), and the request is denied. The
// program never opens a second window.
#pragma once

#include <memory>

#include "src/base/url/url.h"
#include "src/opener/external_opener.h"
#include "src/opener/hand_over.h"
#include "src/shell/decisions.h"

namespace brevanto::opener {

using shell::NewWindowAnswer;

class NewWindowHandler {
 public:
  // `gate` is shared with the window's navigation policy; none: a gate of its own.
  explicit NewWindowHandler(std::shared_ptr<ExternalOpener> opener,
                            std::shared_ptr<HandOverGate> gate = nullptr)
      : opener_(std::move(opener)),
        gate_(gate ? std::move(gate) : std::make_shared<HandOverGate>()) {}

  // Hands the URL's full text to the opener if the gate lets it (a failure is dropped) and
  // answers Deny.
  NewWindowAnswer handle(const url::Url& requested, const HandOverFacts& facts = {}) const;

 private:
  std::shared_ptr<ExternalOpener> opener_;
  std::shared_ptr<HandOverGate> gate_;
};

}  // namespace brevanto::opener

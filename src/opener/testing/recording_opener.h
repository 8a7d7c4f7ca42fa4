// An opener for tests and the diagnostic tool: records every address instead of opening it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "src/opener/external_opener.h"

namespace brevanto::opener::testing {

class RecordingOpener final : public ExternalOpener {
 public:
  // When set, every open fails with this error (after being recorded).
  std::optional<Error> failure;

  Result<void> open(std::string_view address, std::optional<std::string_view> program) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(address);
    programs_.emplace_back(program ? std::string(*program) : std::string());
    if (failure) return *failure;
    return {};
  }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> programs() const {
    std::lock_guard lock(mutex_);
    return programs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> programs_;
};

}  // namespace brevanto::opener::testing

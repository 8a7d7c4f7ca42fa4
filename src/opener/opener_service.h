// The "opener" service: the window's handlers reach the ExternalOpener through it. Its page
// commands (open_url, open_path, reveal_item_in_dir) exist, but the capability grant gives
// them to no page.
#pragma once

#include <memory>

#include "src/opener/external_opener.h"
#include "src/shell/service.h"

namespace brevanto::opener {

class OpenerService final : public shell::Service {
 public:
  static constexpr std::string_view kName = "opener";

  explicit OpenerService(std::shared_ptr<ExternalOpener> opener) : opener_(std::move(opener)) {}

  [[nodiscard]] std::string_view name() const override { return kName; }
  [[nodiscard]] bool has_command(std::string_view command) const override;
  [[nodiscard]] shell::CommandResult invoke(shell::Application& app,
                                            const shell::Invocation& call) override;

  [[nodiscard]] const std::shared_ptr<ExternalOpener>& opener() const { return opener_; }

 private:
  std::shared_ptr<ExternalOpener> opener_;
};

}  // namespace brevanto::opener

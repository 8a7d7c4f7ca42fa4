// What ShellCore does alike for both shells: script meant for one committed document of a web
// view never runs in the document that replaced it.
#include "src/shell/shell_core.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/shell/testing/fake_window.h"

namespace brevanto::shell {
namespace {

// A queue that the test drains by hand.
class ManualQueue final : public MainQueue {
 protected:
  bool request_wake() noexcept override { return true; }
};

class TestShell final : public ShellCore {
 public:
  TestShell() : ShellCore(ShellConfig{}) {}

  std::map<const Window*, std::uint64_t> documents;  // each window's committed document
  std::vector<std::string> ran;
  ManualQueue queue;

  int run() override { return 0; }
  void request_exit() noexcept override {}

 protected:
  MainQueue& main_queue() noexcept override { return queue; }
  Result<std::shared_ptr<Window>> build_window(WindowSpec spec) override {
    return std::shared_ptr<Window>(std::make_shared<testing::FakeWindow>(spec.label));
  }
  void start_loading(Window&) override {}
  void run_script_in(Window&, std::string script) override { ran.push_back(std::move(script)); }
  std::uint64_t committed_document(const Window& window) const override {
    const auto found = documents.find(&window);
    return found == documents.end() ? 0 : found->second;
  }
  void close_at_exit(Window&) noexcept override {}
};

TEST(ShellCore, ScriptForADocumentRunsOnlyWhileItIsTheCommittedOne) {
  TestShell shell;
  WindowSpec spec;
  spec.label = "main";
  auto window = shell.create_window(std::move(spec));
  ASSERT_TRUE(window.ok());
  shell.documents[window->get()] = 1;

  shell.run_script_in_document("main", 1, "answer for the first document");
  shell.run_script("main", "script for whatever document is there");
  // The web view commits another document before the queue runs.
  shell.documents[window->get()] = 2;
  shell.run_script_in_document("main", 2, "answer for the second document");
  shell.run_script_in_document("main", 0, "answer for an uncounted document");
  shell.run_script_in_document("elsewhere", 2, "answer for a web view that is gone");
  shell.queue.drain();

  EXPECT_EQ(shell.ran, (std::vector<std::string>{"script for whatever document is there",
                                                 "answer for the second document",
                                                 "answer for an uncounted document"}));
}

}  // namespace
}  // namespace brevanto::shell

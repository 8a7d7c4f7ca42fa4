// A small program built from the guard's code, for the process tests. Usage:
//   single_instance_probe <identifier> [arguments...]
// Every launch prints "starting" before the guard's start-up step. The first instance then
// prints "first", then one JSON line {"cwd", "args", "token"} per hand-over it
// receives; a hand-over whose arguments hold "--probe-quit" ends its loop, and it prints
// "released" once the guard's handles are gone. A second instance prints "second" where it
// ends the process.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/shell/testing/fake_application.h"
#include "src/single_instance/guard.h"
#include "src/single_instance/tests/probe_loop.h"

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brevanto;
  if (argc < 2) return 2;
  const std::string identifier = argv[1];

  shell::testing::FakeApplication app;
  single_instance::SingleInstanceGuard guard(
      [identifier](const shell::Application&) { return identifier; },
      [](shell::Application&, const std::vector<std::string>& arguments, const std::string& cwd,
         const std::string& token) {
        json::Json line{{"cwd", cwd}, {"args", arguments}};
        if (!token.empty()) line["token"] = token;
        print_line(json::dump(line));
        if (std::find(arguments.begin(), arguments.end(), "--probe-quit") != arguments.end()) {
          single_instance::testing::quit_main_loop();
        }
      },
      [](int status) {
        print_line("second");
        single_instance::exit_process(status);
      });
  // As the program does: the lock before anything else, the endpoint in the start-up step.
  print_line("starting");
  guard.claim(identifier);
  if (!guard.start(app)) return 3;
  print_line("first");
  single_instance::testing::run_main_loop();
  app.resources.clear();
  print_line("released");
  return 0;
}

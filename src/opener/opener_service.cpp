/*
 * Turns a page command into one call on the ExternalOpener: the arguments become a target and an
 * optional program, and the first failure, in reading them or in opening, ends the call as its
 * error.
 */
#include "src/opener/opener_service.h"

#include <filesystem>
#include <optional>
#include <string>

#include "src/shell/args.h"

namespace brevanto::opener {

// A name added here needs its own branch in invoke, whose last branch takes whatever the first two
// do not.
bool OpenerService::has_command(std::string_view command) const {
  return command == "open_url" || command == "open_path" || command == "reveal_item_in_dir";
}

shell::CommandResult OpenerService::invoke(shell::Application&, const shell::Invocation& call) {
  const shell::Args args(call);
  std::string target;
  std::optional<std::string> with;
  if (call.command == "open_url") {
    auto url = args.get<std::string>("url");
    if (!url) return std::move(url).error();
    // Two layers: the result tells whether the argument could be read, the optional inside it
    // whether a program was named.
    auto program = args.get<std::optional<std::string>>("with");
    if (!program) return std::move(program).error();
    target = std::move(*url);
    with = std::move(*program);
  } else if (call.command == "open_path") {
    auto path = args.get<std::string>("path");
    if (!path) return std::move(path).error();
    auto program = args.get<std::optional<std::string>>("with");
    if (!program) return std::move(program).error();
    target = std::move(*path);
    with = std::move(*program);
  } else {  // reveal_item_in_dir: the folder that holds the item
    auto path = args.get<std::string>("path");
    if (!path) return std::move(path).error();
    std::error_code ec;
    // Made absolute first because a bare "a.txt" has an empty parent path; from /home/u it becomes
    // /home/u/a.txt, which gives /home/u.
    const auto absolute = std::filesystem::absolute(std::filesystem::path(*path), ec);
    if (ec) return make_error(ec.message(), ec.value());
    target = absolute.parent_path().string();
  }
  auto opened = with ? opener_->open(target, *with) : opener_->open(target);
  if (!opened) return std::move(opened).error();
  return json::Json(nullptr);
}

}  // namespace brevanto::opener

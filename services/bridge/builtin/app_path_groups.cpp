// The app group ("app": what the page may read about the program, and the listener pair) and
// the path group ("path": the per-user folders and path text operations).
#include <filesystem>
#include <map>
#include <mutex>

#include "services/bridge/builtin/command_group.h"
#include "services/bridge/builtin/groups.h"
#include "services/bridge/builtin/paths.h"

namespace brevanto::bridge {
namespace {

using json::Json;
using shell::Application;
using shell::Args;
using shell::CommandResult;
using shell::Invocation;

// Builds a handler that ignores its arguments and answers with the same value each time. The value
// is fixed when the group is made, so a later change to its source does not show.
CommandGroup::Handler constant(Json value) {
  return [value = std::move(value)](Application&, const Invocation&, const Args&) -> CommandResult {
    return value;
  };
}

// Page listeners of app events by event name. This program raises no app event on the
// desktop; the pair keeps the registrations so that a page can add and remove them.
struct AppListeners {
  // Guards by_event; the register and remove handlers and the document hook each hold it while
  // they touch the map.
  std::mutex mutex;
  // Event name, then channel id, then the channel. The shared pointer keeps a channel alive for as
  // long as it is registered.
  std::map<std::string, std::map<std::uint32_t, std::shared_ptr<shell::Channel>>> by_event;
};

}  // namespace

// Two handlers and the document hook share one AppListeners through a shared pointer, so the table
// lives as long as the last of them and needs no owner in the group itself. The identity values
// are copied into constant handlers here.
std::shared_ptr<shell::Service> make_app_group(AppIdentity identity) {
  auto listeners = std::make_shared<AppListeners>();
  std::map<std::string, CommandGroup::Handler, std::less<>> commands{
      {"name", constant(identity.name)},
      {"version", constant(identity.version)},
      {"identifier", constant(identity.identifier)},
      {"bundle_type", constant(identity.bundle_type ? Json(*identity.bundle_type) : Json())},
      {"shell_version", constant(identity.shell_version)},
      {"supports_multiple_windows", constant(false)},
      {"register_listener",
       [listeners](Application&, const Invocation&, const Args& args) -> CommandResult {
         // Arguments are read before the lock is taken, so a malformed call returns its error
         // without touching the table.
         auto event = args.get<std::string>("event");
         if (!event) return std::move(event).error();
         auto handler = args.channel("handler");
         if (!handler) return std::move(handler).error();
         std::lock_guard lock(listeners->mutex);
         // The first registration for an event creates its inner map. Registering the same channel
         // id again for that event replaces the entry instead of adding a second one.
         listeners->by_event[*event][(*handler)->id()] = *handler;
         return Json();
       }},
      {"remove_listener",
       [listeners](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto event = args.get<std::string>("event");
         if (!event) return std::move(event).error();
         auto id = args.get<std::uint32_t>("channelId");
         if (!id) return std::move(id).error();
         std::lock_guard lock(listeners->mutex);
         const auto it = listeners->by_event.find(*event);
         // An unknown event and an unknown id under a known event give the same error, so removing
         // a listener twice fails the second time. The order matters: erase may run only once the
         // event has been found. Removing the last listener leaves an empty inner map, which the
         // document hook clears later.
         if (it == listeners->by_event.end() || it->second.erase(*id) == 0) {
           return make_error("listener for event " + *event + " and channel " +
                             std::to_string(*id) + " not found");
         }
         return Json();
       }},
  };
  // A document that goes takes its listeners along: their channels reach nobody any more.
  auto forget_gone = [listeners](std::string_view) {
    // The label is not used: each channel is asked whether it still reaches its page, so one new
    // document also clears out dead channels of other web views.
    std::lock_guard lock(listeners->mutex);
    for (auto event = listeners->by_event.begin(); event != listeners->by_event.end();) {
      std::erase_if(event->second, [](const auto& entry) { return !entry.second->reaches_page(); });
      // The loop header does not advance the iterator. Erasing returns the next element, while
      // stepping on from an erased one would be undefined.
      event = event->second.empty() ? listeners->by_event.erase(event) : std::next(event);
    }
  };
  return std::make_shared<CommandGroup>("app", std::move(commands), std::move(forget_gone));
}

// The path handlers carry their own copies of the style and folder queries, so they do not depend
// on this function's arguments after it returns. Most of them check their arguments and then leave
// the text work to the paths functions, with the style deciding which rules apply.
std::shared_ptr<shell::Service> make_path_group(PathStyle style, UserFolders folders) {
  // The folders of the application, by the names pages give them.
  using FolderQuery = std::function<Result<std::string>()>;
  // Wraps a known-folder query into one that adds the application identifier and then the tail.
  // For AppLog the parts are the local data folder, the identifier and "logs". The query runs at
  // each call rather than here, so a failing folder surfaces only when a page asks for it.
  const auto below = [style, folders](FolderQuery known,
                                      std::vector<std::string> tail) -> FolderQuery {
    return [style, known = std::move(known), identifier = folders.identifier,
            tail]() -> Result<std::string> {
      // An empty function would throw when called; this turns a query that was not supplied into
      // an ordinary error.
      if (!known) return make_error("the known folder is not available");
      auto base = known();
      if (!base) return base;
      std::vector<std::string> parts{*base, identifier};
      parts.insert(parts.end(), tail.begin(), tail.end());
      return paths::join(style, parts);
    };
  };
  // AppConfig and AppData lead to the same folder. Without a cache query, AppCache falls back to
  // local data and so equals AppLocalData. A name added here also belongs in the error text of
  // resolve_directory, which spells the list out.
  const std::map<std::string, FolderQuery, std::less<>> app_folders{
      {"AppConfig", below(folders.roaming_app_data, {})},
      {"AppData", below(folders.roaming_app_data, {})},
      {"AppLocalData", below(folders.local_app_data, {})},
      {"AppCache", below(folders.cache_data ? folders.cache_data : folders.local_app_data, {})},
      {"AppLog", below(folders.local_app_data, {"logs"})},
  };

  const auto path_arg = [](const Args& args) { return args.get<std::string>("path"); };
  std::map<std::string, CommandGroup::Handler, std::less<>> commands{
      {"resolve_directory",
       [app_folders, style](Application&, const Invocation& call,
                            const Args& args) -> CommandResult {
         auto directory = args.get<std::string>("directory");
         if (!directory) return std::move(directory).error();
         auto path = args.get<std::optional<std::string>>("path");
         if (!path) return std::move(path).error();
         // The match is exact, including case: "appdata" is refused, "AppData" is found. Both
         // arguments have been read by now, so a malformed path is reported ahead of an unknown
         // directory.
         const auto it = app_folders.find(*directory);
         if (it == app_folders.end()) {
           return make_error(shell::invalid_args(
               call.command, "directory",
               "unknown directory `" + *directory +
                   "`, expected AppConfig, AppData, AppLocalData, AppCache or AppLog"));
         }
         auto folder = it->second();
         if (!folder) return std::move(folder).error();
         // An absent path and an empty one both mean the folder itself, returned without another
         // join. Otherwise the path is joined below it: AppLog with "a.txt" gives "a.txt" in the
         // logs folder.
         if (!*path || (*path)->empty()) return Json(*folder);
         const std::vector<std::string> parts{*folder, **path};
         return Json(paths::join(style, parts));
       }},
      {"resolve_external_bin",
       [](Application&, const Invocation&, const Args&) -> CommandResult {
         // The command exists in the table so that a page gets this specific reason instead of the
         // group's "not found" error.
         return make_error("no external programs are bundled with this program");
       }},
      {"normalize",
       [style, path_arg](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto path = path_arg(args);
         if (!path) return std::move(path).error();
         return Json(paths::normalize(style, *path));
       }},
      {"join",
       [style](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto parts = args.get<std::vector<std::string>>("paths");
         if (!parts) return std::move(parts).error();
         return Json(paths::join(style, *parts));
       }},
      {"resolve",
       [style](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto parts = args.get<std::vector<std::string>>("paths");
         if (!parts) return std::move(parts).error();
         std::error_code error;
         // Read at each call, because the process can change its current folder. The error_code
         // overload reports a failure as a value, where the plain one would throw through the
         // handler.
         const auto cwd = std::filesystem::current_path(error);
         if (error) return make_error("the current folder is not known: " + error.message());
         return Json(paths::resolve(style, cwd.string(), *parts));
       }},
      {"dirname",
       [style, path_arg](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto path = path_arg(args);
         if (!path) return std::move(path).error();
         return Json(paths::dirname(style, *path));
       }},
      {"extname",
       [style, path_arg](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto path = path_arg(args);
         if (!path) return std::move(path).error();
         return Json(paths::extname(style, *path));
       }},
      {"basename",
       [style, path_arg](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto path = path_arg(args);
         if (!path) return std::move(path).error();
         auto ext = args.get<std::optional<std::string>>("ext");
         if (!ext) return std::move(ext).error();
         // The first star opens the Result, the second the optional. The view points into ext,
         // which stays alive until basename has returned. A missing extension goes on as nullopt,
         // while an empty text goes on as a present, empty one.
         return Json(paths::basename(style, *path,
                                     *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
       }},
      {"is_absolute",
       [style, path_arg](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto path = path_arg(args);
         if (!path) return std::move(path).error();
         return Json(paths::is_absolute(style, *path));
       }},
  };
  // No document hook is passed: these handlers keep no state per page that a new document would
  // have to clear.
  return std::make_shared<CommandGroup>("path", std::move(commands));
}

}  // namespace brevanto::bridge

/*
 * Turns a declared list of permission names into tables of command addresses. The constant arrays
 * feed make_permission_catalogue, which builds a map of named permissions. resolve_grant then
 * walks that map through Expander and writes one entry per command and context. make_contexts has
 * to run first, because resolve_grant and allowed_command_table both take its result.
 * allowed_command_table fills the same shape of table from a ready list of addresses, without
 * touching the catalogue.
 */
#include "manifest/permission_catalogue.h"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

namespace brevanto::manifest {
namespace {

// Stripped by service_of_key when an address is built: "core:window" becomes "window", while
// "notification" has no such prefix and stays whole.
constexpr std::string_view kCorePrefix = "core:";

// One service as the catalogue describes it: the commands its default set allows, and the
// commands it offers beyond them. Constant data: nothing is built for it at start-up.
struct ServiceCommands {
  std::string_view key;
  // The spans point at the namespace-scope arrays below, which live as long as the program. An
  // empty span is valid and simply adds no commands.
  std::span<const std::string_view> default_commands;
  // These commands also get "allow-" and "deny-" permissions, but stay out of the default list, so
  // a grant has to name them one by one.
  std::span<const std::string_view> other_commands;
};

// Command names keep their underscores here and in the resolved addresses; only permission names
// use hyphens. Moving a name between this list and the next changes what "core:default" grants.
constexpr std::string_view kAppDefault[] = {
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "version",           "shell_version"};
constexpr std::string_view kAppOther[] = {"app_hide",
                                          "app_show",
                                          "default_window_icon",
                                          "exit",
                                          "fetch_data_store_identifiers",
                                          "fetch_profile_identifiers",
                                          "remove_data_store",
                                          "remove_profile",
                                          "set_app_theme",
                                          "set_dock_visibility"};
constexpr std::string_view kEventDefault[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImageDefault[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenuDefault[] = {"append",
                                             "create_default",
                                             "get",
                                             "insert",
                                             "is_checked",
                                             "is_enabled",
                                             "items",
                                             "new",
                                             "popup",
                                             "prepend",
                                             "remove",
                                             "remove_at",
                                             "set_accelerator",
                                             "set_as_app_menu",
                                             "set_as_help_menu_for_nsapp",
                                             "set_as_window_menu",
                                             "set_as_windows_menu_for_nsapp",
                                             "set_checked",
                                             "set_enabled",
                                             "set_icon",
                                             "set_text",
                                             "text"};
constexpr std::string_view kPathDefault[] = {
    "basename",  "dirname", "extname",           "is_absolute",         "join",
    "normalize", "resolve", "resolve_directory", "resolve_external_bin"};
constexpr std::string_view kResourcesDefault[] = {"close"};
// Names such as "new" and "set_icon" also occur under other services. They do not clash, because
// permissions are stored per catalogue key and addresses include the service name.
constexpr std::string_view kTrayDefault[] = {"get_by_id",
                                             "new",
                                             "remove_by_id",
                                             "set_icon",
                                             "set_icon_as_template",
                                             "set_icon_templated",
                                             "set_icon_with_as_template",
                                             "set_menu",
                                             "set_native_icon",
                                             "set_show_menu_on_left_click",
                                             "set_show_menu_on_right_click",
                                             "set_temp_dir_path",
                                             "set_title",
                                             "set_tooltip",
                                             "set_visible",
                                             "show_menu"};
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "internal_toggle_devtools",
                                                "webview_position", "webview_size"};
// Out of reach of "core:default". Granting printing, for example, would take the reference
// "core:webview:allow-print" in the declaration.
constexpr std::string_view kWebviewOther[] = {"clear_all_browsing_data",
                                              "create_webview",
                                              "create_webview_window",
                                              "print",
                                              "reparent",
                                              "set_webview_auto_resize",
                                              "set_webview_background_color",
                                              "set_webview_focus",
                                              "set_webview_position",
                                              "set_webview_size",
                                              "set_webview_zoom",
                                              "webview_close",
                                              "webview_hide",
                                              "webview_show"};
constexpr std::string_view kWindowDefault[] = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};
// A command listed here, such as "set_title", gets no allowed entry from "core:window:default";
// the declaration would have to name "core:window:allow-set-title".
constexpr std::string_view kWindowOther[] = {"center",
                                             "close",
                                             "create",
                                             "destroy",
                                             "hide",
                                             "maximize",
                                             "minimize",
                                             "request_user_attention",
                                             "set_always_on_bottom",
                                             "set_always_on_top",
                                             "set_background_color",
                                             "set_badge_count",
                                             "set_badge_label",
                                             "set_closable",
                                             "set_content_protected",
                                             "set_cursor_grab",
                                             "set_cursor_icon",
                                             "set_cursor_position",
                                             "set_cursor_visible",
                                             "set_decorations",
                                             "set_effects",
                                             "set_enabled",
                                             "set_focus",
                                             "set_focusable",
                                             "set_fullscreen",
                                             "set_fullscreen_on_monitor",
                                             "set_icon",
                                             "set_ignore_cursor_events",
                                             "set_max_size",
                                             "set_maximizable",
                                             "set_min_size",
                                             "set_minimizable",
                                             "set_overlay_icon",
                                             "set_position",
                                             "set_progress_bar",
                                             "set_resizable",
                                             "set_shadow",
                                             "set_simple_fullscreen",
                                             "set_size",
                                             "set_size_constraints",
                                             "set_skip_taskbar",
                                             "set_theme",
                                             "set_title",
                                             "set_title_bar_style",
                                             "set_visible_on_all_workspaces",
                                             "show",
                                             "start_dragging",
                                             "start_resize_dragging",
                                             "toggle_maximize",
                                             "unmaximize",
                                             "unminimize"};
constexpr std::string_view kNotificationDefault[] = {"batch",
                                                     "cancel",
                                                     "check_permissions",
                                                     "create_channel",
                                                     "delete_channel",
                                                     "get_active",
                                                     "get_pending",
                                                     "is_permission_granted",
                                                     "list_channels",
                                                     "notify",
                                                     "permission_state",
                                                     "register_action_types",
                                                     "register_listener",
                                                     "remove_active",
                                                     "remove_listener",
                                                     "request_permission",
                                                     "show"};
constexpr std::string_view kOpenerOther[] = {"open_path", "open_url", "reveal_item_in_dir"};
constexpr std::string_view kWindowStateOther[] = {"filename", "restore_state", "save_window_state"};

// The "core:" keys must match the references in the "core" set exactly, or expanding
// "core:default" fails with an unknown key. Row order has no effect on lookups, since the
// catalogue is a sorted map.
constexpr ServiceCommands kServiceCommands[] = {
    {"core:app", kAppDefault, kAppOther},
    {"core:event", kEventDefault, {}},
    {"core:image", kImageDefault, {}},
    {"core:menu", kMenuDefault, {}},
    {"core:path", kPathDefault, {}},
    {"core:resources", kResourcesDefault, {}},
    {"core:tray", kTrayDefault, {}},
    {"core:webview", kWebviewDefault, kWebviewOther},
    {"core:window", kWindowDefault, kWindowOther},
    {"notification", kNotificationDefault, {}},
    // The two services below are registered but their default sets are not granted.
    {"opener", {}, kOpenerOther},
    {"window-state", {}, kWindowStateOther},
};

// "register_listener" -> "register-listener".
std::string permission_word(std::string_view command) {
  std::string word(command);
  std::replace(word.begin(), word.end(), '_', '-');
  return word;
}

// Used both to define a permission and to list it in a default set, so the two spellings cannot
// drift apart: "open_url" gives "allow-open-url" in both places.
std::string allow_name(std::string_view command) { return "allow-" + permission_word(command); }

// Splits a reference into catalogue key and permission name; an unqualified name belongs to
// the key that refers to it.
std::pair<std::string, std::string> split_reference(std::string_view current_key,
                                                    std::string_view reference) {
  // The last colon is the separator because keys contain colons themselves. "core:window:default"
  // splits into "core:window" and "default"; splitting at the first colon would look for
  // "window:default" under "core".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {std::string(current_key), std::string(reference)};
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// One permission reached by the expansion. The key is kept because a Permission lists bare command
// names and does not know its service.
struct ResolvedPermission {
  std::string key;
  // Points into the catalogue and is not owned, so the catalogue must outlive this record and stay
  // unmodified meanwhile.
  const Permission* permission;
};

// Walks references depth first and collects the single permissions they lead to, in the order
// first reached. Results add up over several expand calls, so overlapping names in one declaration
// are merged. After a failed call the list may hold a partial result and should not be used.
class Expander {
 public:
  // Keeps a reference, not a copy: the catalogue passed in has to live longer than the expander.
  explicit Expander(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  // Resolves one reference, calling itself for the members of a set. "core:default" is at depth 0,
  // its member "core:window:default" at depth 1 and "allow-title" at depth 2.
  Result<void> expand(std::string_view current_key, std::string_view reference, int depth) {
    // Sets nest a few levels at most; a deeper chain is a cycle in the catalogue.
    if (depth > 16) {
      return make_error("permission " + std::string(reference) + " nests too deeply");
    }
    const auto [key, name] = split_reference(current_key, reference);
    const auto entry = catalogue_.find(key);
    // An unqualified name at the top level ends here too: resolve_grant passes an empty current
    // key, and the catalogue built below has no entry under it.
    if (entry == catalogue_.end()) return make_error("unknown permission key " + key);
    const ServicePermissions& defs = entry->second;
    // Stays null only on the branches that return, so the loop below can dereference it. Named
    // sets are tried first, which is how "core:default" finds its set although the default list of
    // "core" is empty.
    const std::vector<std::string>* members = nullptr;
    if (const auto set = defs.sets.find(name); set != defs.sets.end()) {
      members = &set->second;
    } else if (name == "default") {
      // An empty default list is not an error: the loop then has nothing to visit and the call
      // succeeds without adding a permission.
      members = &defs.default_permission;
    } else if (const auto p = defs.permissions.find(name); p != defs.permissions.end()) {
      // insert reports true only for a new name, so a repeat visit succeeds silently and adds no
      // second record. The key is part of the name because "allow-new" exists under several keys.
      if (seen_.insert(key + ":" + name).second) resolved_.push_back({key, &p->second});
      return {};
    } else {
      return make_error("unknown permission " + key + ":" + name);
    }
    for (const auto& member : *members) {
      // Members are read relative to the key just resolved, not the caller's. "allow-title" inside
      // "core:window:default" must be looked up in "core:window", although the walk arrived from
      // "core".
      if (auto r = expand(key, member, depth + 1); !r) return r;
    }
    return {};
  }

  const std::vector<ResolvedPermission>& resolved() const { return resolved_; }

 private:
  const PermissionCatalogue& catalogue_;
  std::vector<ResolvedPermission> resolved_;
  std::set<std::string> seen_;  // a permission reached twice counts once
};

// Adds one entry per context for each command, under an address made of the prefix, the service,
// "|" and the command; service "window" and command "title" end in "window|title". Existing
// entries are kept, so two different permissions that name the same command both contribute.
void append_entries(CommandTable& table, std::string_view service,
                    const std::vector<std::string>& commands, const GrantDeclaration& declaration,
                    const std::vector<ExecutionContext>& contexts) {
  for (const auto& command : commands) {
    // Indexing creates the address when it is new. With no contexts the address therefore still
    // appears in the table, with an empty list.
    auto& entries = table[std::string(kCommandPrefix) + std::string(service) + "|" + command];
    for (const auto& context : contexts) {
      entries.push_back(GrantEntry{declaration.windows, declaration.webviews, context, {}});
    }
  }
}

}  // namespace

// The result is a view into the argument and must not outlive it. The plain key "core" lacks the
// colon, so it is returned unchanged.
std::string_view service_of_key(std::string_view key) {
  return key.starts_with(kCorePrefix) ? key.substr(kCorePrefix.size()) : key;
}

PermissionCatalogue make_permission_catalogue() {
  PermissionCatalogue catalogue;
  // References into a std::map stay valid while other keys are inserted, so this one and those
  // taken in the loop are not disturbed by later additions.
  ServicePermissions& core = catalogue["core"];
  // "core" defines no commands of its own, just this set. Its members are fully qualified, as an
  // unqualified name would be looked up under "core" itself.
  core.sets["default"] = {"core:path:default",      "core:event:default", "core:window:default",
                          "core:webview:default",   "core:app:default",   "core:image:default",
                          "core:resources:default", "core:menu:default",  "core:tray:default"};

  for (const auto& service : kServiceCommands) {
    ServicePermissions& defs = catalogue[std::string(service.key)];
    // Iterates over pointers to the two spans, so default and other commands get the same pair of
    // permissions. "title" yields "allow-title", which allows it, and "deny-title", which denies
    // it.
    for (const auto* list : {&service.default_commands, &service.other_commands}) {
      for (const auto command : *list) {
        defs.permissions[allow_name(command)] = Permission{{std::string(command)}, {}, {}, {}};
        defs.permissions["deny-" + permission_word(command)] =
            Permission{{}, {std::string(command)}, {}, {}};
      }
    }
    // A separate pass over the default commands alone. The list keeps the array's order, which
    // then sets the order of expansion; the permissions map is sorted by name instead.
    for (const auto command : service.default_commands) {
      defs.default_permission.push_back(allow_name(command));
    }
  }

  ServicePermissions& opener = catalogue["opener"];
  // Holds scope values and no commands, so expanding it adds no address to either table.
  opener.permissions["allow-default-urls"] =
      Permission{{},
                 {},
                 {{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}},
                 {}};
  // The command permissions named here were defined by the loop above. "allow-open-path" is
  // defined as well but left out, so it has to be granted by name.
  opener.default_permission = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
  // Assigned by hand because the service's row has an empty default span. The declaration below
  // does not name this service, so these stay unresolved for it.
  catalogue["window-state"].default_permission = {"allow-filename", "allow-restore-state",
                                                  "allow-save-window-state"};
  return catalogue;
}

GrantDeclaration make_grant_declaration(std::string_view app_origin,
                                        std::string_view second_mail_origin) {
  GrantDeclaration grant;
  grant.identifier = "main-window";
  grant.windows = {"main"};
  grant.local = true;
  grant.remote_patterns = {std::string(app_origin) + "/*", std::string(second_mail_origin) + "/*"};
  // Both names are qualified, as top-level references must be. They expand to "allow-" permissions
  // only, so the resolved grant has no denied commands.
  grant.permissions = {"core:default", "notification:default"};
  return grant;
}

Result<std::vector<ExecutionContext>> make_contexts(const GrantDeclaration& declaration,
                                                    const RemotePatternCompiler& compile) {
  std::vector<ExecutionContext> contexts;
  // Checked before the compiler is first called. A declaration without remote patterns passes even
  // when no compiler is given.
  if (!declaration.remote_patterns.empty() && !compile) {
    return make_error("no URL pattern compiler for the grant's remote patterns");
  }
  // The local context comes first, and entries under an address later follow this order, so
  // changing it changes the resulting tables.
  if (declaration.local) contexts.push_back(ExecutionContext::local());
  for (const auto& pattern : declaration.remote_patterns) {
    auto matcher = compile(pattern);
    // The first pattern that fails ends the call and drops the contexts gathered so far; the
    // message carries the pattern text to show which one it was.
    if (!matcher) {
      return make_error("invalid URL pattern " + pattern + ": " + matcher.error().message);
    }
    contexts.push_back(
        ExecutionContext{ExecutionContext::Kind::Remote, pattern, std::move(matcher).value()});
  }
  return contexts;
}

Result<CapabilityGrant> resolve_grant(const PermissionCatalogue& catalogue,
                                      const GrantDeclaration& declaration,
                                      const std::vector<ExecutionContext>& contexts) {
  // One expander serves all the names, so a permission reached through two of them yields one set
  // of entries.
  Expander expander(catalogue);
  for (const auto& name : declaration.permissions) {
    // The first unresolved name fails the whole grant, so a caller never receives a table with
    // some permissions left out.
    if (auto r = expander.expand("", name, 0); !r) return std::move(r).error();
  }
  CapabilityGrant grant;
  for (const auto& [key, permission] : expander.resolved()) {
    // A view into the key held by the expander's list, which stays unchanged during this loop.
    const auto service = service_of_key(key);
    append_entries(grant.allowed, service, permission->allow, declaration, contexts);
    append_entries(grant.denied, service, permission->deny, declaration, contexts);
  }
  return grant;
}

// Cannot report an error, unlike resolve_grant, because no name is looked up. The denied table
// stays empty. For the result to match the resolved grant, the address list must follow changes to
// the default command arrays above.
CapabilityGrant allowed_command_table(const GrantDeclaration& declaration,
                                      const std::vector<ExecutionContext>& contexts) {
  CapabilityGrant grant;
  for (const auto address : allowed_command_addresses()) {
    auto& entries = grant.allowed[std::string(address)];
    for (const auto& context : contexts) {
      entries.push_back(GrantEntry{declaration.windows, declaration.webviews, context, {}});
    }
  }
  return grant;
}

}  // namespace brevanto::manifest

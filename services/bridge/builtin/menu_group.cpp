// The menu group ("menu"): an in-memory model of menus and their items, kept as page
// resources. This program shows no menu: popup and the set_as_* commands answer an error.
//
// Kinds: "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined". An item is named in
// arguments as [rid, kind]; lists of items answer [rid, kind, id] triples.
#include <algorithm>
#include <array>
#include <atomic>

#include "services/bridge/builtin/command_group.h"
#include "services/bridge/builtin/groups.h"

namespace brevanto::bridge {
namespace {

using json::Json;
using shell::Application;
using shell::Args;
using shell::CommandResult;
using shell::Invocation;

// The kinds read_kind accepts, compared exactly and with regard to case, so "menu" is refused.
constexpr std::array<std::string_view, 6> kKinds{"Menu",  "Submenu", "MenuItem",
                                                 "Check", "Icon",    "Predefined"};
constexpr std::string_view kNotShown = "menus are not shown by this program";

// One type serves all six kinds, and the handlers decide by `kind` which fields apply. An entry is
// filled in before it is added to the table; from then on `kind` and `id` may be read without the
// lock, the rest only with it.
struct MenuEntry : Resource {
  std::mutex mutex;  // guards everything below but the constants
  std::string kind;  // constant
  std::string id;    // constant
  std::string text;
  bool enabled = true;
  bool checked = false;
  Json accelerator;
  Json icon;
  // Each item is kept with the resource id it was added under. The shared pointer keeps the item
  // alive for as long as a menu lists it. The same item may appear more than once, since adding
  // does not look for duplicates.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<MenuEntry>>> items;  // Menu and Submenu
};

bool is_container(std::string_view kind) { return kind == "Menu" || kind == "Submenu"; }

// Reads only the two constant fields of the entry, so callers may hold the lock of the menu around
// it without also locking the item.
Json triple(std::uint32_t rid, const MenuEntry& entry) {
  return Json::array({rid, entry.kind, entry.id});
}

// Refuses an unknown kind as an invalid argument before any lookup, so "new" cannot make an entry
// of a kind the other commands do not know.
Result<std::string> read_kind(const Args& args) {
  auto kind = args.get<std::string>("kind");
  if (!kind) return std::move(kind).error();
  if (std::find(kKinds.begin(), kKinds.end(), *kind) == kKinds.end()) {
    return make_error(
        shell::invalid_args(args.call().command, "kind", "unknown menu item kind `" + *kind + "`"));
  }
  return kind;
}

// The entry named by `rid` and `kind`; the kind must be the one it was made with.
Result<std::shared_ptr<MenuEntry>> entry_arg(ResourceTable& resources, const Args& args) {
  auto rid = args.get<std::uint32_t>("rid");
  if (!rid) return std::move(rid).error();
  auto kind = read_kind(args);
  if (!kind) return std::move(kind).error();
  auto entry = resources.get<MenuEntry>(args.call().caller.webview_label, *rid);
  if (!entry) return std::move(entry).error();
  if ((*entry)->kind != *kind)
    return make_error("resource id " + std::to_string(*rid) + " is not a " + *kind);
  return entry;
}

// Adds to entry_arg the condition that the entry can have items; a "Check", for instance, gets an
// error. No lock is needed because the kind is constant.
Result<std::shared_ptr<MenuEntry>> container_arg(ResourceTable& resources, const Args& args) {
  auto entry = entry_arg(resources, args);
  if (!entry) return entry;
  if (!is_container((*entry)->kind)) return make_error("a " + (*entry)->kind + " holds no items");
  return entry;
}

// An [rid, kind] reference.
Result<std::pair<std::uint32_t, std::shared_ptr<MenuEntry>>> item_ref(ResourceTable& resources,
                                                                      const Args& args,
                                                                      const Json& value,
                                                                      std::string_view key) {
  // `key` is the argument the error blames: "items" or "item" for the commands that change a menu,
  // "options" for "new".
  const auto bad = [&] {
    return make_error(
        shell::invalid_args(args.call().command, key, "expected an [rid, kind] pair"));
  };
  // The size is tested before the elements are read. [3, "Check"] passes, while [-1, "Check"], [3]
  // and ["3", "Check"] are refused.
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() ||
      !value[1].is_string())
    return bad();
  const auto rid64 = value[0].get<std::uint64_t>();
  // The id is read as 64 bits first so that a large number is refused instead of being narrowed:
  // 4294967297 would otherwise become 1 and name another resource.
  if (rid64 > UINT32_MAX) return bad();
  const auto rid = static_cast<std::uint32_t>(rid64);
  auto entry = resources.get<MenuEntry>(args.call().caller.webview_label, rid);
  if (!entry) return std::move(entry).error();
  if ((*entry)->kind != value[1].get<std::string>()) {
    return make_error("resource id " + std::to_string(rid) + " is not a " +
                      value[1].get<std::string>());
  }
  // Both ways into a list, items_arg and "new", go through here, so a "Menu" is found only at the
  // top and nesting happens through "Submenu" alone.
  if ((*entry)->kind == "Menu") return make_error("a menu cannot be an item of another menu");
  return std::pair{rid, std::move(entry).value()};
}

// Resolves the whole list before the caller touches the menu, so one bad reference fails the
// command with nothing added. Order and duplicates are kept as given.
Result<std::vector<std::pair<std::uint32_t, std::shared_ptr<MenuEntry>>>> items_arg(
    ResourceTable& resources, const Args& args) {
  auto raw = args.get<Json>("items");
  if (!raw) return std::move(raw).error();
  if (!raw->is_array())
    return make_error(shell::invalid_args(args.call().command, "items", "expected a list"));
  std::vector<std::pair<std::uint32_t, std::shared_ptr<MenuEntry>>> out;
  for (const auto& value : *raw) {
    auto item = item_ref(resources, args, value, "items");
    if (!item) return std::move(item).error();
    out.push_back(std::move(item).value());
  }
  return out;
}

// The lock covers the whole walk, so the answer is one consistent state of the list even if
// another call is changing the menu.
Json list_items(MenuEntry& menu) {
  std::lock_guard lock(menu.mutex);
  Json out = Json::array();
  for (const auto& [rid, item] : menu.items) out.push_back(triple(rid, *item));
  return out;
}

// Whether `item` is `menu` or holds it somewhere below; adding it would make a cycle.
bool contains(const std::shared_ptr<MenuEntry>& item, const MenuEntry* menu) {
  // Comes before any locking, so the search stops at `menu` and does not take its lock.
  if (item.get() == menu) return true;
  // The children are copied out under the lock and the lock is released before going deeper, so
  // the recursion holds no more than one entry's lock at a time. The copies also keep the children
  // alive if the list changes meanwhile.
  std::vector<std::shared_ptr<MenuEntry>> children;
  {
    std::lock_guard lock(item->mutex);
    for (const auto& [rid, child] : item->items) children.push_back(child);
  }
  // Depth first. If submenu A holds B and A is to be added to B, the first call finds A is not B,
  // then its child B matches, and the addition is refused.
  return std::any_of(children.begin(), children.end(),
                     [&](const auto& child) { return contains(child, menu); });
}

// Where the new items go: after the last one, before the first one, or at the index given in
// "position".
enum class Where { Append, Prepend, Insert };

// Makes the handler for "append", "prepend" and "insert", which differ only in how the position is
// found. All arguments are read and checked before the menu is locked, and the items go in as one
// block.
CommandGroup::Handler add_items(ResourceTable& resources, Where where) {
  return [&resources, where](Application&, const Invocation&, const Args& args) -> CommandResult {
    auto menu = container_arg(resources, args);
    if (!menu) return std::move(menu).error();
    auto items = items_arg(resources, args);
    if (!items) return std::move(items).error();
    // Done before the menu's own lock is taken, because contains locks other entries. Holding one
    // entry's lock while waiting for another's could deadlock two calls that work in opposite
    // directions.
    for (const auto& [rid, item] : *items) {
      if (contains(item, menu->get())) return make_error("a menu cannot hold itself");
    }
    // Zero is already the right place for Prepend; the other two replace it below.
    std::size_t position = 0;
    if (where == Where::Insert) {
      auto at = args.get<std::uint32_t>("position");
      if (!at) return std::move(at).error();
      position = *at;
    }
    std::lock_guard lock((*menu)->mutex);
    auto& list = (*menu)->items;
    // The size is read under the lock, so the items land at the end even if another call has
    // changed the list since the arguments were checked.
    if (where == Where::Append) position = list.size();
    // A position equal to the size is allowed and means the end: in a list of 3, position 3
    // appends and 4 is an error. This also keeps the iterator below within the list.
    if (position > list.size())
      return make_error("position " + std::to_string(position) + " is past the end");
    // The block keeps its own order: prepending [a, b] to [c] gives [a, b, c], not [b, a, c].
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), items->begin(), items->end());
    return Json();
  };
}

// Answers the error without looking at the arguments, so a wrong rid or kind makes no difference
// here.
CommandGroup::Handler not_shown() {
  return [](Application&, const Invocation&, const Args&) -> CommandResult {
    return make_error(std::string(kNotShown));
  };
}

// Wraps a function that reads one property. `get` runs with the entry's lock held, so it must not
// lock the entry again, and it must return a copy rather than a reference to a guarded field.
template <class Get>
CommandGroup::Handler getter(ResourceTable& resources, Get get) {
  return [&resources, get](Application&, const Invocation&, const Args& args) -> CommandResult {
    auto entry = entry_arg(resources, args);
    if (!entry) return std::move(entry).error();
    std::lock_guard lock((*entry)->mutex);
    return get(**entry);
  };
}

// Wraps a function that writes one property. `T` is the type the argument `key` is read as, and
// `set` runs under the entry's lock. It returns a Result so that it can refuse by kind; it should
// do so before changing anything, as the error goes straight to the page.
template <class T, class Set>
CommandGroup::Handler setter(ResourceTable& resources, std::string key, Set set) {
  return
      [&resources, key, set](Application&, const Invocation&, const Args& args) -> CommandResult {
        auto entry = entry_arg(resources, args);
        if (!entry) return std::move(entry).error();
        // Read after the entry is resolved, so a call with both a bad rid and a bad value reports
        // the rid. Both are read before locking.
        auto value = args.get<T>(key);
        if (!value) return std::move(value).error();
        std::lock_guard lock((*entry)->mutex);
        if (auto done = set(**entry, std::move(value).value()); !done)
          return std::move(done).error();
        return Json();
      };
}

}  // namespace

// The handlers refer to `resources`, which must outlive the returned group.
std::shared_ptr<shell::Service> make_menu_group(ResourceTable& resources) {
  // "new" and "create_default" each hold a copy of `make`, and the shared pointer gives both the
  // same counter, so generated ids do not repeat within this group. Being atomic, it needs no
  // lock.
  auto next_id = std::make_shared<std::atomic<std::uint64_t>>(1);
  // Builds an entry from the options and adds it to the table as the last step. Until then no
  // other call can reach the entry, so its fields are set without locking, and an early error
  // return simply drops it.
  const auto make = [&resources, next_id](const Args& args, const std::string& kind,
                                          const Json& options) -> CommandResult {
    auto entry = std::make_shared<MenuEntry>();
    entry->kind = kind;
    // Treats a missing field and an explicit null alike, so both leave the default. The pointer
    // refers into `options` and is valid only as long as that object is.
    const auto read = [&](std::string_view key) -> const Json* {
      const auto it = options.find(key);
      return it == options.end() || it->is_null() ? nullptr : &*it;
    };
    if (const Json* id = read("id")) {
      if (!id->is_string())
        return make_error(shell::invalid_args("new", "options", "`id` must be a string"));
      // Taken as given, without comparing it to other ids; resources are told apart by rid, not by
      // this text.
      entry->id = id->get<std::string>();
    } else {
      // The first generated id is "menu-item-1". A number is used up even if a later option fails,
      // so there can be gaps.
      entry->id = "menu-item-" + std::to_string((*next_id)++);
    }
    if (const Json* text = read("text")) {
      if (!text->is_string())
        return make_error(shell::invalid_args("new", "options", "`text` must be a string"));
      entry->text = text->get<std::string>();
    }
    if (const Json* enabled = read("enabled")) {
      if (!enabled->is_boolean())
        return make_error(shell::invalid_args("new", "options", "`enabled` must be a boolean"));
      entry->enabled = enabled->get<bool>();
    }
    if (const Json* checked = read("checked")) {
      if (!checked->is_boolean())
        return make_error(shell::invalid_args("new", "options", "`checked` must be a boolean"));
      entry->checked = checked->get<bool>();
    }
    // Accelerator and icon are stored as the JSON the page sent, with no check of their type.
    if (const Json* accelerator = read("accelerator")) entry->accelerator = *accelerator;
    if (const Json* icon = read("icon")) entry->icon = *icon;
    // No cycle check is needed, unlike in add_items: the new entry has no rid yet, so nothing in
    // the list can already hold it.
    if (const Json* items = read("items")) {
      // Even an empty list is refused for a kind without items; a null or missing "items" is
      // accepted for any kind.
      if (!is_container(kind)) return make_error("a " + kind + " holds no items");
      if (!items->is_array())
        return make_error(shell::invalid_args("new", "options", "`items` must be a list"));
      for (const auto& value : *items) {
        auto item = item_ref(resources, args, value, "options");
        if (!item) return std::move(item).error();
        entry->items.push_back(std::move(item).value());
      }
    }
    // Copied out first, because the entry is moved into the table on the next line and can no
    // longer be read through this pointer.
    const std::string id = entry->id;
    const auto rid = resources.add(args.call().caller.webview_label, std::move(entry));
    // A pair without the kind, unlike the triples of the listing commands; the caller already
    // knows what it asked for.
    return Json::array({rid, id});
  };

  std::map<std::string, CommandGroup::Handler, std::less<>> commands{
      {"new",
       [make](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto kind = read_kind(args);
         if (!kind) return std::move(kind).error();
         auto options = args.get<std::optional<Json>>("options");
         if (!options) return std::move(options).error();
         // When no options were given an empty object stands in, so every field gets its default
         // and the id is generated.
         const Json fields = options->value_or(Json::object());
         if (!fields.is_object())
           return make_error(shell::invalid_args("new", "options", "expected an object"));
         return make(args, *kind, fields);
       }},
      {"create_default",
       [make](Application&, const Invocation&, const Args& args) -> CommandResult {
         // An empty "Menu" with a generated id; no arguments of the call are read.
         return make(args, "Menu", Json::object());
       }},
      {"append", add_items(resources, Where::Append)},
      {"prepend", add_items(resources, Where::Prepend)},
      {"insert", add_items(resources, Where::Insert)},
      {"remove",
       [&resources](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto menu = container_arg(resources, args);
         if (!menu) return std::move(menu).error();
         auto raw = args.get<Json>("item");
         if (!raw) return std::move(raw).error();
         auto item = item_ref(resources, args, *raw, "item");
         if (!item) return std::move(item).error();
         std::lock_guard lock((*menu)->mutex);
         // Compares by rid and removes every occurrence, so an item added twice is gone after one
         // call. An item that is not in the menu changes nothing and still answers null.
         std::erase_if((*menu)->items,
                       [&](const auto& entry) { return entry.first == item->first; });
         return Json();
       }},
      {"remove_at",
       [&resources](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto menu = container_arg(resources, args);
         if (!menu) return std::move(menu).error();
         auto position = args.get<std::uint32_t>("position");
         if (!position) return std::move(position).error();
         std::lock_guard lock((*menu)->mutex);
         auto& list = (*menu)->items;
         // Past the end there is nothing to remove, and the answer is null rather than an error as
         // in "insert". With 3 items the last valid position is 2.
         if (*position >= list.size()) return Json();
         // Built before the erase, which destroys the pair the triple is read from.
         Json removed = triple(list[*position].first, *list[*position].second);
         list.erase(list.begin() + *position);
         return removed;
       }},
      {"items",
       [&resources](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto menu = container_arg(resources, args);
         if (!menu) return std::move(menu).error();
         return list_items(**menu);
       }},
      {"get",
       [&resources](Application&, const Invocation&, const Args& args) -> CommandResult {
         auto menu = container_arg(resources, args);
         if (!menu) return std::move(menu).error();
         auto id = args.get<std::string>("id");
         if (!id) return std::move(id).error();
         std::lock_guard lock((*menu)->mutex);
         // Searches the menu's direct items only, not those of its submenus. Ids can repeat, and
         // then the first in list order wins; with no match the answer is null.
         for (const auto& [rid, item] : (*menu)->items) {
           if (item->id == *id) return triple(rid, *item);
         }
         return Json();
       }},
      {"text", getter(resources, [](MenuEntry& e) { return Json(e.text); })},
      {"is_enabled", getter(resources, [](MenuEntry& e) { return Json(e.enabled); })},
      {"is_checked", getter(resources,
                            [](MenuEntry& e) -> CommandResult {
                              // entry_arg has only confirmed that the caller named the entry's
                              // true kind, so the limit to "Check" has to be made here.
                              if (e.kind != "Check")
                                return make_error("only a Check item is checked or not");
                              return Json(e.checked);
                            })},
      {"set_text", setter<std::string>(resources, "text",
                                       [](MenuEntry& e, std::string v) -> Result<void> {
                                         e.text = std::move(v);
                                         return {};
                                       })},
      {"set_enabled", setter<bool>(resources, "enabled",
                                   [](MenuEntry& e, bool v) -> Result<void> {
                                     e.enabled = v;
                                     return {};
                                   })},
      {"set_checked", setter<bool>(resources, "checked",
                                   [](MenuEntry& e, bool v) -> Result<void> {
                                     // Tested before the assignment, so a refused call leaves the
                                     // entry as it was.
                                     if (e.kind != "Check")
                                       return make_error("only a Check item is checked or not");
                                     e.checked = v;
                                     return {};
                                   })},
      {"set_accelerator", setter<Json>(resources, "accelerator",
                                       [](MenuEntry& e, Json v) -> Result<void> {
                                         e.accelerator = std::move(v);
                                         return {};
                                       })},
      {"set_icon", setter<Json>(resources, "icon",
                                [](MenuEntry& e, Json v) -> Result<void> {
                                  if (e.kind != "Icon")
                                    return make_error("only an Icon item has an icon");
                                  e.icon = std::move(v);
                                  return {};
                                })},
      {"popup", not_shown()},
      {"set_as_app_menu", not_shown()},
      {"set_as_help_menu_for_nsapp", not_shown()},
      {"set_as_window_menu", not_shown()},
      {"set_as_windows_menu_for_nsapp", not_shown()},
  };
  return std::make_shared<CommandGroup>("menu", std::move(commands));
}

}  // namespace brevanto::bridge

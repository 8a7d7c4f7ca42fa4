/*
 * Keeps shared pointers to native objects in a two-level map, from web view label to resource id
 * to object, behind one mutex. Entries go in through add and are looked up only under the label
 * that added them. Both close and document_started move what they remove into a local, so that
 * destructors run after the unlock.
 */
#include "services/bridge/builtin/resource_table.h"

namespace brevanto::bridge {

std::uint32_t ResourceTable::add(std::string_view webview_label,
                                 std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  auto it = by_webview_.find(webview_label);
  if (it == by_webview_.end())
    it = by_webview_.emplace(std::string(webview_label), decltype(it->second){}).first;
  // One counter serves every label: if "a" is given 1 and "b" is given 2, find("a", 2) returns
  // null.
  const std::uint32_t rid = next_id_++;
  it->second.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(std::string_view webview_label,
                                              std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  const auto it = by_webview_.find(webview_label);
  if (it == by_webview_.end()) return nullptr;
  const auto found = it->second.find(rid);
  return found == it->second.end() ? nullptr : found->second;
}

Result<void> ResourceTable::close(std::string_view webview_label, std::uint32_t rid) {
  std::shared_ptr<Resource> released;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  const auto it = by_webview_.find(webview_label);
  if (it != by_webview_.end()) {
    if (const auto found = it->second.find(rid); found != it->second.end()) {
      released = std::move(found->second);
      it->second.erase(found);
      return {};
    }
  }
  return make_error("resource id " + std::to_string(rid) + " is invalid");
}

void ResourceTable::document_started(std::string_view webview_label) {
  // Must stay above the lock: locals are destroyed in reverse order, so the old document's objects
  // go after the mutex is released.
  std::map<std::uint32_t, std::shared_ptr<Resource>> released;
  std::lock_guard lock(mutex_);
  if (const auto it = by_webview_.find(webview_label); it != by_webview_.end())
    released.swap(it->second);
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [label, table] : by_webview_) count += table.size();
  return count;
}

}  // namespace brevanto::bridge

/*
 * Keeps one process-wide list of pointers into the live TableSize objects, guarded by a single
 * mutex. Construction adds an entry, and destruction removes it before the name and function it
 * points to go away. A snapshot calls the size functions under that same lock, so no table can be
 * destroyed halfway through one.
 */
#include "src/base/table_sizes.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace brevanto::table_sizes {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<const std::string*, const std::function<std::size_t()>*>> tables;
};

Registry& registry() {
  static auto* instance = new Registry;  // outlives every static owner of a table
  return *instance;
}

}  // namespace

TableSize::TableSize(std::string name, std::function<std::size_t()> size)
    : name_(std::move(name)), size_(std::move(size)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.tables.emplace_back(&name_, &size_);
}

TableSize::~TableSize() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Matched by address, not by text, so tables that share a name are removed one at a time.
  std::erase_if(r.tables, [this](const auto& entry) { return entry.first == &name_; });
}

std::vector<std::pair<std::string, std::size_t>> snapshot() {
  Registry& r = registry();
  std::map<std::string, std::size_t> sums;
  std::lock_guard lock(r.mutex);
  for (const auto& [name, size] : r.tables) sums[*name] += (*size)();
  return {sums.begin(), sums.end()};
}

}  // namespace brevanto::table_sizes

// The sizes of the program's own tables (calls running, channel messages parked, listeners,
// kept answers, threads waiting on toasts), for measuring a long session. Each table owner
// keeps a TableSize for as long as the table lives; only a program built for measuring (the
// soak benchmark's flavour, bench/) reads them: nothing in a shipped program does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brevanto::table_sizes {

class TableSize {
 public:
  // `size` is called from any thread, under the registry's lock: it must take no lock that is
  // held while a TableSize is made or destroyed.
  TableSize(std::string name, std::function<std::size_t()> size);
  ~TableSize();
  TableSize(const TableSize&) = delete;
  TableSize& operator=(const TableSize&) = delete;

 private:
  std::string name_;
  std::function<std::size_t()> size_;
};

// Every live table's name and size; tables of the same name are added together.
[[nodiscard]] std::vector<std::pair<std::string, std::size_t>> snapshot();

}  // namespace brevanto::table_sizes

// Reading the web-platform-tests data copied into the build tree. A file that is missing or not
// JSON fails the test that asks for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/base/json.h"

namespace brevanto::url::testing {

// The parsed JSON array of build-tree file `name`; adds a test failure and returns null on error.
[[nodiscard]] json::Json load_wpt(std::string_view name);

// A heap copy of `text` of exactly its size, so that a read past its end is caught by the
// address sanitizer.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view text);
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

}  // namespace brevanto::url::testing

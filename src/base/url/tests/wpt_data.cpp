#include "src/base/url/tests/wpt_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace brevanto::url::testing {

json::Json load_wpt(std::string_view name) {
  const std::string path = std::string(BREVANTO_URL_WPT_DIR) + "/" + std::string(name);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return nullptr;
  }
  std::stringstream content;
  content << file.rdbuf();
  auto doc = json::parse_strict(content.str());
  if (!doc) {
    ADD_FAILURE() << path << ": " << doc.error().message;
    return nullptr;
  }
  if (!doc->value.is_array()) {
    ADD_FAILURE() << path << ": not a JSON array";
    return nullptr;
  }
  return doc->value;
}

ExactBuffer::ExactBuffer(std::string_view text)
    : data_(new char[text.size()]), size_(text.size()) {
  if (size_ != 0) std::memcpy(data_.get(), text.data(), size_);
}

}  // namespace brevanto::url::testing

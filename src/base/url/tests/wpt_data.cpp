#include "src/base/url/tests/wpt_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace brevanto::url::testing {
namespace {

// The data holds JavaScript strings, some with unpaired surrogate escapes; the APIs under test
// take them as USVString, in which each unpaired surrogate is U+FFFD. JSON readers refuse them,
// so they are rewritten as "\\uFFFD" first.
std::string replace_lone_surrogates(const std::string& text) {
  const auto surrogate_at = [&](std::size_t at, unsigned low, unsigned high) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value >= low && value <= high;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 2);  // any other escape, kept whole
      i += 2;
    }
  }
  return out;
}

}  // namespace

json::Json load_wpt(std::string_view name) {
  const std::string path = std::string(BREVANTO_URL_WPT_DIR) + "/" + std::string(name);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return nullptr;
  }
  std::stringstream content;
  content << file.rdbuf();
  auto doc = json::parse_strict(replace_lone_surrogates(content.str()));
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

ExactBuffer::ExactBuffer(std::string_view text) : data_(new char[text.size()]), size_(text.size()) {
  if (size_ != 0) std::memcpy(data_.get(), text.data(), size_);
}

}  // namespace brevanto::url::testing

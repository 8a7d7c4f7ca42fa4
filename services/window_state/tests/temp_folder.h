// A fresh folder per test, removed afterwards, so that tests can run in parallel.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "src/base/random.h"

namespace brevanto::window_state::testing {

class TempFolder {
 public:
  // Two 32-bit random numbers make the name. create_directories accepts a folder that already
  // exists, so it is the name alone that keeps tests apart.
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("brevanto-window-state-" + std::to_string(random::next_u32()) + "-" +
             std::to_string(random::next_u32()));
    std::filesystem::create_directories(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // The overload with an error code does not throw on a file system error; an exception leaving
    // a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Binary mode keeps line ends as given, so read_text returns the same bytes.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace brevanto::window_state::testing

// The saved geometry of a window, the bits that say which parts of it are saved and restored,
// and the ".window-state.json" file that holds one record per window label.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "src/base/json.h"
#include "src/base/result.h"

namespace brevanto::window_state {

inline constexpr std::string_view kDefaultFilename = ".window-state.json";

// One window's record. Sizes are inner (client-area) sizes, positions outer (frame) positions,
// both in physical pixels.
struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // x before the last recorded move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;

  // A record equal to the default counts as no saved state.
  [[nodiscard]] bool is_default() const { return *this == WindowState{}; }
};

// Which parts of a record are saved and restored.
class WindowStateFlags {
 public:
  enum Bit : std::uint32_t {
    kSize = 1,
    kPosition = 2,  // x, y, prev_x, prev_y
    kMaximized = 4,
    kVisible = 8,
    kDecorations = 16,
    kFullscreen = 32,
  };
  static constexpr std::uint32_t kAllBits = 63;

  constexpr WindowStateFlags() = default;
  static constexpr WindowStateFlags all() { return WindowStateFlags(kAllBits); }

  // Fails with "Invalid state flags bits: <n>" for a value with a bit above the six known ones.
  [[nodiscard]] static Result<WindowStateFlags> from_bits(std::uint64_t bits);

  [[nodiscard]] constexpr bool has(Bit bit) const { return (bits_ & bit) != 0; }
  [[nodiscard]] constexpr bool has_any(std::uint32_t bits) const { return (bits_ & bits) != 0; }
  [[nodiscard]] constexpr std::uint32_t bits() const { return bits_; }

  friend bool operator==(const WindowStateFlags&, const WindowStateFlags&) = default;

 private:
  explicit constexpr WindowStateFlags(std::uint32_t bits) : bits_(bits) {}
  std::uint32_t bits_ = 0;
};

// Records by window label; written in this map's order.
using WindowStateMap = std::map<std::string, WindowState, std::less<>>;

// A record as a JSON object with the ten keys in the file's order.
[[nodiscard]] json::Json to_json(const WindowState& state);
[[nodiscard]] json::Json to_json(const WindowStateMap& map);

// The file's text: two-space indentation, one key per line, no newline after the closing
// brace; "{}" for an empty map.
[[nodiscard]] std::string format_state_file(const WindowStateMap& map);

// Reads the file's text. Any layout, any key order, unknown keys ignored, a record may be an
// array of the ten values in order; but every key is required, numbers must fit their types,
// and a repeated key anywhere fails the whole text.
[[nodiscard]] Result<WindowStateMap> parse_state_file(std::string_view text);

// Reads and parses the file at `path`.
[[nodiscard]] Result<WindowStateMap> read_state_file(const std::filesystem::path& path);

}  // namespace brevanto::window_state

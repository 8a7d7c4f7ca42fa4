// Shared by the two halves of the Linux guard: the claim and the second launch's hand-over
// (guard_claim_linux.cpp, which needs nothing but the C library, so that the small launcher
// links it alone) and the first instance's endpoint on the GLib loop (guard_transport_linux.cpp).
//
// Linux transport. The lock is an flock on "<identifier>-sim", which the kernel drops when the
// process ends in any way. The endpoint is a Unix-domain socket "<identifier>-siw" beside it.
// Both live in $XDG_RUNTIME_DIR, or else in a private folder "/tmp/<identifier>-<uid>".
//
// On the socket, one connection per launch carries records with the same fields as
// WM_COPYDATA's:
//   kind     8 bytes, little-endian
//   size     4 bytes, little-endian
//   payload  `size` bytes
// The hand-over message is the last record (kind 1543, the payload as on Windows). Before it may
// come one record of kind kActivationTokenKind whose payload is the desktop's activation token
// of the second launch (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), which lets the first
// instance bring its window forward under focus-stealing prevention. The first instance answers
// with one byte, 1, once its handler has run, and closes.
#pragma once

#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brevanto::single_instance {

using namespace std::chrono_literals;

inline constexpr int kLookupAttempts = 40;
inline constexpr auto kLookupPause = 25ms;
inline constexpr auto kSendTimeout = 10s;
inline constexpr std::size_t kHeaderSize = 12;
// Far above any command line (Linux caps a whole argv at a few MiB); a larger size is not ours.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;
inline constexpr char kAccepted = 1;
// "TOKEN" in ASCII: never a hand-over kind.
inline constexpr std::uint64_t kActivationTokenKind = 0x544F4B454E;
// Tokens are short (an X11 startup id, a Wayland activation token); a longer one is dropped.
inline constexpr std::uint32_t kMaxTokenSize = 4096;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The folder for the lock and the socket; none when no safe one exists.
[[nodiscard]] std::optional<std::string> guard_folder(std::string_view identifier);

// A socket's address. A path longer than sun_path allows (a deep XDG_RUNTIME_DIR) is reached
// through its folder's descriptor, as "/proc/self/fd/<n>/<name>", kept open with the address.
struct SocketAddress {
  sockaddr_un address{};
  UniqueFd folder;
};
[[nodiscard]] std::optional<SocketAddress> socket_address(const std::string& path);

inline std::uint64_t read_le(const char* bytes, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

inline void append_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

class EarlyLock {
 public:
  EarlyLock(std::string folder, UniqueFd fd) : folder_(std::move(folder)), fd_(std::move(fd)) {}
  // The folder of the lock and the socket; empty when the process runs unguarded.
  [[nodiscard]] const std::string& folder() const { return folder_; }
  [[nodiscard]] const UniqueFd& fd() const { return fd_; }
  [[nodiscard]] UniqueFd take() { return std::move(fd_); }

 private:
  std::string folder_;
  UniqueFd fd_;
};

}  // namespace brevanto::single_instance

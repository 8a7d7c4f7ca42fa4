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
#include "src/single_instance/guard_transport.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brevanto::single_instance {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLookupAttempts = 40;
constexpr auto kLookupPause = 25ms;
constexpr auto kSendTimeout = 10s;
constexpr std::size_t kHeaderSize = 12;
// Far above any command line (Linux caps a whole argv at a few MiB); a larger size is not ours.
constexpr std::uint32_t kMaxPayload = 64u << 20;
constexpr char kAccepted = 1;
// "TOKEN" in ASCII: never a hand-over kind.
constexpr std::uint64_t kActivationTokenKind = 0x544F4B454E;
// Tokens are short (an X11 startup id, a Wayland activation token); a longer one is dropped.
constexpr std::uint32_t kMaxTokenSize = 4096;
constexpr int kBacklog = 64;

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

struct SourceDeleter {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using UniqueSource = std::unique_ptr<GSource, SourceDeleter>;

// A watch on `fd` in the calling thread's default main context (the shell's main loop).
UniqueSource watch_fd(int fd, GIOCondition condition, GUnixFDSourceFunc callback, void* data) {
  UniqueSource source(g_unix_fd_source_new(fd, condition));
  // A GUnixFDSource calls its callback as a GUnixFDSourceFunc; GLib takes it as a GSourceFunc.
  g_source_set_callback(source.get(),
                        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)), data,
                        nullptr);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source.get(), context);
  g_main_context_unref(context);
  return source;
}

// The folder for the lock and the socket; none when no safe one exists.
std::optional<std::string> guard_folder(std::string_view identifier) {
  struct stat info {};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return std::string(runtime);
  }
  // /tmp is shared: the folder must be ours alone, or it is not used at all.
  std::string folder = "/tmp/" + std::string(identifier) + "-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return folder;
}

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::uint64_t read_le(const char* bytes, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void append_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// ---- First instance -------------------------------------------------------------------------

class Endpoint;

struct Connection {
  Endpoint* endpoint = nullptr;
  UniqueFd fd;
  UniqueSource source;
  std::string received;
  std::string activation_token;
};

// The listening socket and the connections being read, all served on the main loop.
class Endpoint {
 public:
  Endpoint(std::string path, UniqueFd listener, std::shared_ptr<HandlerRecord> record)
      : path_(std::move(path)), listener_(std::move(listener)), record_(std::move(record)) {
    source_ = watch_fd(listener_.get(), G_IO_IN, &Endpoint::on_incoming, this);
  }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  ~Endpoint() {
    source_.reset();
    connections_.clear();
    listener_.reset();
    ::unlink(path_.c_str());  // still under the lock: the socket is ours to remove
  }

 private:
  static gboolean on_incoming(gint, GIOCondition, gpointer data) noexcept {
    auto* self = static_cast<Endpoint*>(data);
    try {
      self->accept_all();
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
  }

  void accept_all() {
    for (;;) {
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) return;  // EAGAIN, or an error that the next wake-up sees again
      ucred peer{};
      socklen_t size = sizeof(peer);
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
          peer.uid != ::geteuid()) {
        continue;  // only the same user may hand over
      }
      auto connection = std::make_unique<Connection>();
      connection->endpoint = this;
      connection->fd = std::move(fd);
      connection->source =
          watch_fd(connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                   &Endpoint::on_readable, connection.get());
      Connection* key = connection.get();
      connections_.emplace(key, std::move(connection));
    }
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) noexcept {
    auto* connection = static_cast<Connection*>(data);
    Endpoint* self = connection->endpoint;
    try {
      self->read_from(connection);
    } catch (...) {
      self->connections_.erase(connection);
    }
    // A finished connection has destroyed its own watch, and GLib then ignores this.
    return G_SOURCE_CONTINUE;
  }

  // Reads what has arrived; once the message is whole, delivers it and answers.
  void read_from(Connection* connection) {
    std::string& bytes = connection->received;
    char chunk[64 * 1024];
    for (;;) {
      while (bytes.size() >= kHeaderSize) {
        const std::uint64_t kind = read_le(bytes.data(), 8);
        const auto size = static_cast<std::uint32_t>(read_le(bytes.data() + 8, 4));
        if (size > kMaxPayload) {
          connections_.erase(connection);
          return;
        }
        if (bytes.size() < kHeaderSize + size) break;
        if (kind != kActivationTokenKind) {
          finish(connection, kind, size);
          return;
        }
        // The token comes before the hand-over; keep it and read on.
        if (size <= kMaxTokenSize) connection->activation_token = bytes.substr(kHeaderSize, size);
        bytes.erase(0, kHeaderSize + size);
      }
      const ssize_t n = ::recv(connection->fd.get(), chunk, sizeof(chunk), 0);
      if (n > 0) {
        bytes.append(chunk, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;  // the rest comes with a later wake-up
      } else {
        connections_.erase(connection);  // closed before the message was whole
        return;
      }
    }
  }

  void finish(Connection* connection, std::uint64_t kind, std::uint32_t size) {
    // Out of the table before the handler runs: the handler may end the loop and the guard
    // with it, so nothing of `this` is touched after it.
    auto owned = std::move(connections_.at(connection));
    connections_.erase(connection);
    const std::shared_ptr<HandlerRecord> record = record_;
    record->deliver(kind, owned->received.data() + kHeaderSize, size, owned->activation_token);
    (void)::send(owned->fd.get(), &kAccepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  std::string path_;
  UniqueFd listener_;
  std::shared_ptr<HandlerRecord> record_;
  UniqueSource source_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
};

std::unique_ptr<Endpoint> open_endpoint(const std::string& path,
                                        std::shared_ptr<HandlerRecord> record) {
  const auto address = socket_address(path);
  if (!address) return nullptr;
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) return nullptr;
  ::unlink(path.c_str());  // a socket left by a first instance that died; we hold the lock
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return nullptr;
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), kBacklog) != 0) {
    ::unlink(path.c_str());
    return nullptr;
  }
  return std::make_unique<Endpoint>(path, std::move(listener), std::move(record));
}

// ---- Second instance ------------------------------------------------------------------------

std::string working_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

// The arguments as the process was started, program path first.
std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd) return arguments;
  std::string all;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
    if (n > 0) {
      all.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Each argument ends with 0x00.
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    arguments.push_back(all.substr(start, end - start));
  }
  return arguments;
}

UniqueFd connect_to_endpoint(const std::string& path) {
  const auto address = socket_address(path);
  if (!address) return {};
  for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd &&
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      return fd;
    }
    std::this_thread::sleep_for(kLookupPause);
  }
  return {};
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The desktop's token for the launch that started this process: an XDG activation token
// (Wayland), or else the startup-notification id (X11).
std::string launch_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0' && std::strlen(value) <= kMaxTokenSize) return value;
  }
  return {};
}

void append_record(std::string& out, std::uint64_t kind, std::string_view payload) {
  append_le(out, kind, 8);
  append_le(out, payload.size(), 4);
  out += payload;
}

// Sends the message and waits for the answer; the outcome is not examined.
void hand_over(const std::string& path) {
  const UniqueFd fd = connect_to_endpoint(path);
  if (!fd) return;
  const std::string payload = encode_hand_over(working_directory(), process_arguments());
  if (payload.size() > kMaxPayload) return;
  std::string message;
  if (const std::string token = launch_activation_token(); !token.empty()) {
    append_record(message, kActivationTokenKind, token);
  }
  append_record(message, kHandOverKind, payload);

  const auto deadline = Clock::now() + kSendTimeout;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    pollfd wait{fd.get(), POLLOUT, 0};
    if (::poll(&wait, 1, remaining_ms(deadline)) <= 0) return;
  }
  pollfd wait{fd.get(), POLLIN, 0};
  while (::poll(&wait, 1, remaining_ms(deadline)) < 0 && errno == EINTR) {
  }
  char answer = 0;
  (void)::recv(fd.get(), &answer, 1, 0);
}

}  // namespace

class GuardHandles {
 public:
  GuardHandles(UniqueFd lock, std::unique_ptr<Endpoint> endpoint)
      : lock_(std::move(lock)), endpoint_(std::move(endpoint)) {}
  GuardHandles(const GuardHandles&) = delete;
  GuardHandles& operator=(const GuardHandles&) = delete;
  ~GuardHandles() {
    // The socket goes while the lock is still held, so it never removes a successor's socket.
    endpoint_.reset();
    lock_.reset();
  }

 private:
  UniqueFd lock_;
  std::unique_ptr<Endpoint> endpoint_;
};

class EarlyLock {
 public:
  EarlyLock(std::string folder, UniqueFd fd) : folder_(std::move(folder)), fd_(std::move(fd)) {}
  // The folder of the lock and the socket; empty when the process runs unguarded.
  [[nodiscard]] const std::string& folder() const { return folder_; }
  [[nodiscard]] UniqueFd take() { return std::move(fd_); }

 private:
  std::string folder_;
  UniqueFd fd_;
};

EarlyClaim claim_early(std::string_view identifier) {
  const auto unguarded = [] {
    return EarlyClaim{false, std::make_shared<EarlyLock>("", UniqueFd{})};
  };
  const GuardNames names = guard_names(identifier);
  const auto folder = guard_folder(identifier);
  if (!folder) return unguarded();

  // O_CLOEXEC: a program that this one starts must not inherit, and so keep, the lock.
  UniqueFd lock(::open((*folder + "/" + names.lock).c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return unguarded();
  int locked = -1;
  while ((locked = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0 && errno == EWOULDBLOCK) {
    hand_over(*folder + "/" + names.window_title);
    return EarlyClaim{true, nullptr};
  }
  if (locked != 0) return unguarded();
  return EarlyClaim{false, std::make_shared<EarlyLock>(*folder, std::move(lock))};
}

GuardStart start_guard(std::string_view identifier, std::shared_ptr<HandlerRecord> record,
                       std::shared_ptr<EarlyLock> early) {
  if (!early) {
    EarlyClaim claim = claim_early(identifier);
    if (claim.handed_over) return {};
    early = std::move(claim.lock);
  }
  UniqueFd lock = early->take();
  if (!lock) return {std::make_shared<GuardHandles>(UniqueFd{}, nullptr)};
  const GuardNames names = guard_names(identifier);
  auto endpoint = open_endpoint(early->folder() + "/" + names.window_title, std::move(record));
  return {std::make_shared<GuardHandles>(std::move(lock), std::move(endpoint))};
}

}  // namespace brevanto::single_instance

// The Linux guard's first-instance half: the endpoint that receives hand-overs on the GLib main
// loop, and the handles kept until exit. The wire format is described in guard_linux.h.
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

#include "src/base/glib/glib_ptr.h"
#include "src/base/trace.h"
#include "src/single_instance/guard_linux.h"

namespace brevanto::single_instance {
namespace {

constexpr int kBacklog = 64;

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
  const glib::MainContextPtr context(g_main_context_ref_thread_default());
  g_source_attach(source.get(), context.get());
  return source;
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
      trace::dropped("guard_transport_linux: on_incoming");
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
      trace::dropped("guard_transport_linux: on_readable");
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
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address),
             sizeof(address->address)) != 0) {
    return nullptr;
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), kBacklog) != 0) {
    ::unlink(path.c_str());
    return nullptr;
  }
  return std::make_unique<Endpoint>(path, std::move(listener), std::move(record));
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

// The Linux guard's claim: the lock, taken before anything else of the program starts, and a
// second launch's hand-over to the running instance. Needs nothing but the C library.
#include <dirent.h>
#include <fcntl.h>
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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/single_instance/guard_linux.h"
#include "src/single_instance/guard_transport.h"

namespace brevanto::single_instance {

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

std::optional<SocketAddress> socket_address(const std::string& path) {
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::string text = path;
  if (text.size() >= sizeof(result.address.sun_path)) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    result.folder = UniqueFd(
        ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!result.folder) return std::nullopt;
    text = "/proc/self/fd/" + std::to_string(result.folder.get()) + path.substr(slash);
    if (text.size() >= sizeof(result.address.sun_path)) return std::nullopt;
  }
  std::memcpy(result.address.sun_path, text.c_str(), text.size() + 1);
  return result;
}

namespace {

using Clock = std::chrono::steady_clock;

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
    if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address),
                        sizeof(address->address)) == 0) {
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

// A lock that a launcher took and kept open across exec (continue_as): a descriptor of this
// process on the lock file. flock succeeds on it only when its open file description already
// holds the lock or nobody holds it, so a descriptor that is not the holder is left alone.
UniqueFd inherited_lock(const std::string& path) {
  struct stat lock_file {};
  if (::stat(path.c_str(), &lock_file) != 0) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), &::closedir);
  if (!fds) return {};
  while (const dirent* entry = ::readdir(fds.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number < 0 || number == ::dirfd(fds.get())) {
      continue;
    }
    const int fd = static_cast<int>(number);
    struct stat open_file {};
    if (::fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode) ||
        open_file.st_dev != lock_file.st_dev || open_file.st_ino != lock_file.st_ino) {
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // ours now: programs this one starts must not keep it
    return UniqueFd(fd);
  }
  return {};
}

}  // namespace

EarlyClaim claim_early(std::string_view identifier) {
  const auto unguarded = [] {
    return EarlyClaim{false, std::make_shared<EarlyLock>("", UniqueFd{})};
  };
  const GuardNames names = guard_names(identifier);
  const auto folder = guard_folder(identifier);
  if (!folder) return unguarded();

  const std::string lock_path = *folder + "/" + names.lock;
  if (UniqueFd handed = inherited_lock(lock_path)) {
    return EarlyClaim{false, std::make_shared<EarlyLock>(*folder, std::move(handed))};
  }
  // O_CLOEXEC: a program that this one starts must not inherit, and so keep, the lock.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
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

Error continue_as(const std::string& program, char* const* argv, EarlyLock* lock) {
  // The lock stays open across exec, so that the next image finds and keeps it; if exec fails,
  // this process still holds it and ends.
  if (lock != nullptr && lock->fd()) ::fcntl(lock->fd().get(), F_SETFD, 0);
  ::execv(program.c_str(), argv);
  const int error = errno;
  return make_error("unable to start " + program + ": " + std::strerror(error), error);
}

}  // namespace brevanto::single_instance

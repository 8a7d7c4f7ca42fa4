/*
 * Starts child processes with their standard output on a pipe, gives each test a guard of its own,
 * and speaks the guard's socket protocol by hand, all for Linux. The ChildProcess constructor
 * spawns the child; read_line, wait and kill then work on the shared State, where a recorded
 * status means the child has been reaped and its pid must not be used again. GuardSandbox points
 * XDG_RUNTIME_DIR at its own folder, so it has to exist before children are spawned or send_raw
 * looks for the socket.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "src/single_instance/hand_over.h"
#include "src/single_instance/tests/child_process.h"

extern char** environ;

namespace brevanto::single_instance::testing {

using Clock = std::chrono::steady_clock;

struct ChildProcess::State {
  pid_t pid = -1;
  int output = -1;
  std::string buffered;
  std::optional<int> status;
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::string& working_directory)
    : state_(std::make_unique<State>()) {
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of other children; a stray copy of the write end would delay
  // the end of output. The dup2 below clears the flag on the child's standard output only.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    state_->pid = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  state_->output = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  if (state_->pid > 0 && !state_->status) {
    kill();
    (void)wait(std::chrono::seconds(5));
  }
  if (state_->output >= 0) ::close(state_->output);
}

bool ChildProcess::started() const { return state_->pid > 0; }

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = state_->buffered.find('\n'); end != std::string::npos) {
      std::string line = state_->buffered.substr(0, end);
      state_->buffered.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd wait_for{state_->output, POLLIN, 0};
    // A timeout of 0 ms still takes data that is already waiting. An interrupted poll is retried
    // until the time is up.
    if (::poll(&wait_for, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) {
      if (left <= 0) return std::nullopt;
      continue;
    }
    char chunk[4096];
    const ssize_t n = ::read(state_->output, chunk, sizeof(chunk));
    // At the end of output an unfinished last line stays in the buffer and is not returned.
    if (n <= 0) return std::nullopt;
    state_->buffered.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (state_->status || state_->pid <= 0) return state_->status;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
      // A child ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137. The
      // status is kept because waitpid can reap a child only once.
      state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return state_->status;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::kill() {
  if (state_->pid > 0 && !state_->status) ::kill(state_->pid, SIGKILL);
}

std::string probe_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "single_instance_probe")
      .string();
}

GuardSandbox::GuardSandbox() {
  char root[] = "/tmp/brevanto-guard-test-XXXXXX";
  if (::mkdtemp(root) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = root;
  // The suffix mkdtemp chose also makes the identifier unique: a root ending in "-a1B2c3" gives
  // "com.brevanto.test.a1B2c3".
  identifier_ = "com.brevanto.test." + root_.substr(root_.rfind('-') + 1);
  const std::string runtime = root_ + "/runtime";
  ::mkdir(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

GuardSandbox::~GuardSandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string GuardSandbox::make_folder(const std::string& name) {
  const std::string path = root_ + "/" + name;
  std::filesystem::create_directories(path);
  // Symbolic links are resolved so that the path equals the working directory a child reports.
  return std::filesystem::canonical(path).string();
}

std::optional<std::uint64_t> send_raw(const std::string& identifier, std::uint64_t kind,
                                      const std::string& payload) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) return std::nullopt;
  const std::string path = std::string(runtime) + "/" + guard_names(identifier).window_title;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::uint64_t> answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    std::string message;
    // The header is the kind in 8 bytes and the payload size in 4, both lowest byte first: 1543
    // (0x607) starts 07 06, followed by six zero bytes.
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((kind >> (8 * i)) & 0xFF));
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) message.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    message += payload;
    unsigned char byte = 0;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // program. The answer is a single byte; a connection closed without one gives none.
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(message.size()) &&
        ::recv(fd, &byte, 1, 0) == 1) {
      answer = byte;
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace brevanto::single_instance::testing

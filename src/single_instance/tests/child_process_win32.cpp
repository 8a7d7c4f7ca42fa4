/*
 * Starts child processes with their standard output on an anonymous pipe, makes unique guard
 * identifiers and folders, and sends raw WM_COPYDATA messages, all for Windows. Text is UTF-8 at
 * the interface and is converted to UTF-16 around each system call. The constructor fills State
 * with the process handle and the pipe's read end; read_line, wait and kill work on these until
 * the destructor ends the child and closes them. Once wait has stored a status, later calls return
 * it and kill does nothing.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "src/base/text.h"
#include "src/single_instance/hand_over.h"
#include "src/single_instance/tests/child_process.h"

namespace brevanto::single_instance::testing {
namespace {

using Clock = std::chrono::steady_clock;

// wchar_t is a 16-bit UTF-16 unit on Windows, so the units are copied one for one, surrogate pairs
// included.
std::wstring to_wide(std::string_view utf8) {
  const std::u16string units = text::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string to_utf8(const std::wstring& wide) {
  return text::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

// One argument as the C runtime and CommandLineToArgvW read it back.
std::wstring quote(const std::wstring& argument) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    // Backslashes are held back until the next character is known, since they are special only in
    // front of a double quote.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the run is doubled and one more backslash escapes the quote itself: a\"b has
    // one, so 1 * 2 + 1 = 3 are written. Before other characters the run is copied unchanged.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // A run at the end stands before the closing quote, so it is doubled without the extra one: "a
  // b\" is written with two backslashes, and the quote still closes the argument.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE output = nullptr;
  std::string buffered;
  std::optional<int> status;
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::string& working_directory)
    : state_(std::make_unique<State>()) {
  // The child can use the write end only if the handle is inheritable. CreatePipe marks both ends
  // so, hence the read end is taken out of inheritance straight after.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  state_->output = read_end;

  std::wstring command_line;
  for (const auto& argument : arguments) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line += quote(to_wide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // The program is named separately, so the system does not have to find where its path ends in
  // the command line. CreateProcessW may write into the command line, which is why that one is a
  // mutable buffer.
  const std::wstring program = to_wide(arguments.at(0));
  const std::wstring directory = to_wide(working_directory);
  // Under Wine a launch now and then fails while many processes start at once; the failure is
  // reported and the launch tried again, since it is the harness's, not the program's.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       directory.c_str(), &startup, &info)) {
      // Only the process handle is needed for waiting, ending the child and reading its exit code.
      CloseHandle(info.hThread);
      state_->process = info.hProcess;
      break;
    }
    std::fprintf(stderr, "CreateProcessW failed (attempt %d): error %lu\n", attempt,
                 static_cast<unsigned long>(GetLastError()));
    Sleep(200);
  }
  // Closed at once, so that no later child inherits it and the output ends with this child.
  CloseHandle(write_end);
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  if (state_->process != nullptr) {
    // With a status recorded the child has already ended, and only the handles remain to be
    // closed.
    if (!state_->status) {
      kill();
      (void)wait(std::chrono::seconds(5));
    }
    CloseHandle(state_->process);
  }
  if (state_->output != nullptr) CloseHandle(state_->output);
}

bool ChildProcess::started() const { return state_->process != nullptr; }

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = state_->buffered.find('\n'); end != std::string::npos) {
      std::string line = state_->buffered.substr(0, end);
      state_->buffered.erase(0, end + 1);
      // Text-mode output on Windows ends lines with "\r\n"; dropping the "\r" lets tests compare
      // the same strings on both platforms.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    DWORD available = 0;
    // ReadFile on this pipe would block without a time limit, so the loop first asks how many
    // bytes are waiting and then reads no more than that. The deadline counts only while the pipe
    // is empty, so a zero timeout still returns a line that is ready.
    if (!PeekNamedPipe(state_->output, nullptr, 0, nullptr, &available, nullptr)) {
      return std::nullopt;  // the child has ended and its output is drained
    }
    if (available == 0) {
      if (Clock::now() >= deadline) return std::nullopt;
      Sleep(2);
      continue;
    }
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!ReadFile(state_->output, chunk.data(), available, &read, nullptr)) return std::nullopt;
    state_->buffered.append(chunk, 0, read);
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (state_->status || state_->process == nullptr) return state_->status;
  if (WaitForSingleObject(state_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(state_->process, &code);
  state_->status = static_cast<int>(code);
  return state_->status;
}

void ChildProcess::kill() {
  // 137 is what the Linux version reports for a killed child (128 + 9).
  if (state_->process != nullptr && !state_->status) TerminateProcess(state_->process, 137);
}

std::string probe_path() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // The returned length leaves out the terminating zero, so the resize cuts the unused rest of the
  // buffer.
  path.resize(size);
  return to_utf8(
      (std::filesystem::path(path).parent_path() / L"single_instance_probe.exe").wstring());
}

GuardSandbox::GuardSandbox() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running side by side, the tick count separates runs
  // that reuse an id, and the counter separates sandboxes made within one tick.
  const std::string unique = std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64()) + "-" + std::to_string(counter++);
  identifier_ = "com.brevanto.test." + unique;
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  const auto root = std::filesystem::path(temp) / to_wide("brevanto-guard-test-" + unique);
  std::filesystem::create_directories(root);
  root_ = to_utf8(root.wstring());
}

GuardSandbox::~GuardSandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(to_wide(root_)), ignored);
}

std::string GuardSandbox::make_folder(const std::string& name) {
  const auto path = std::filesystem::path(to_wide(root_)) / to_wide(name);
  std::filesystem::create_directories(path);
  std::wstring full(32768, L'\0');
  full.resize(GetFullPathNameW(path.wstring().c_str(), static_cast<DWORD>(full.size()), full.data(),
                               nullptr));
  return to_utf8(full);
}

std::optional<std::uint64_t> send_raw(const std::string& identifier, std::uint64_t kind,
                                      const std::string& payload) {
  const GuardNames names = guard_names(identifier);
  const HWND window =
      FindWindowW(to_wide(names.window_class).c_str(), to_wide(names.window_title).c_str());
  if (window == nullptr) return std::nullopt;
  std::string bytes = payload;
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(kind);
  data.cbData = static_cast<DWORD>(bytes.size());
  // An empty payload is sent as a null pointer with size 0.
  data.lpData = bytes.empty() ? nullptr : bytes.data();
  DWORD_PTR result = 0;
  // Gives up after 10 seconds, so a hung first instance yields none instead of blocking the test.
  // Otherwise the window procedure's own return value is the answer.
  if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                           10000, &result)) {
    return std::nullopt;
  }
  return result;
}

}  // namespace brevanto::single_instance::testing

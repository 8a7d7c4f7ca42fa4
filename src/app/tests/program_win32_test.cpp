/*
 * Checks the built Windows program from the outside, in two ways. The fatal-path tests run an
 * executable as a child process through one helper, then judge its exit status and the text it
 * wrote. The resource tests never run the program: they read its version block, manifest, icon
 * group and headers from the file itself. Executables are found relative to the test's own folder,
 * so the build's folder layout has to stay as it is. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// STATUS_STACK_BUFFER_OVERRUN, which Windows reports for a process ended by __fastfail, whether or
// not a buffer was overrun.
constexpr DWORD kFastFailStatus = 0xC0000409;

std::filesystem::path own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  // The call returns the length without the terminator, so the resize cuts the buffer to the path
  // itself.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

// The program as the build made it, one folder up from the tests.
std::filesystem::path program_path() { return own_folder().parent_path() / L"brevanto.exe"; }

// Holds standard output as well as standard error, because the child gets the same pipe for both.
struct Finished {
  DWORD status = 0;
  std::string error_output;
};

// Runs a program with its standard error on a pipe; its status and everything it wrote there.
std::optional<Finished> run_child(const std::filesystem::path& program) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::nullopt;
  // Only the write end is meant for the child; without this it would inherit the read end too.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into its command line, so this has to be a mutable buffer. The quotes
  // keep a path with spaces together as one argument.
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  // Handle inheritance has to be on, or the pipe handle in the startup information would mean
  // nothing in the child.
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &info);
  // The child holds its own copy by now. Closing ours before the check covers both the started and
  // the failed case.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  // Read while the child runs, and stop once it has ended: a process the child started (Wine
  // starts its desktop process with the first window) may hold the pipe open for good.
  Finished finished;
  // Peeking first means ReadFile asks only for bytes already there and so cannot block. The loop
  // ends when the pipe is empty or when the peek fails because no writer is left.
  const auto drain = [&] {
    DWORD available = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string chunk(available, '\0');
      DWORD read = 0;
      if (!ReadFile(read_end, chunk.data(), available, &read, nullptr)) break;
      finished.error_output.append(chunk, 0, read);
    }
  };
  const ULONGLONG deadline = GetTickCount64() + 120000;
  // The 20 ms wait also sets the pace of the reading. Draining between waits keeps a talkative
  // child from stalling on a full pipe; the deadline gives up after two minutes.
  while (WaitForSingleObject(info.hProcess, 20) == WAIT_TIMEOUT && GetTickCount64() < deadline) {
    drain();
  }
  // Picks up what the child wrote between the last round and its end.
  drain();
  CloseHandle(read_end);
  // A child still running at the deadline yields STILL_ACTIVE (259), which matches no status
  // expected below, so a hang shows up as a wrong status.
  GetExitCodeProcess(info.hProcess, &finished.status);
  CloseHandle(info.hProcess);
  return finished;
}

TEST(FatalPath, AChildEndsByFastFailAfterItsReport) {
  const auto finished = run_child(own_folder() / L"fatal_probe.exe");
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, kFastFailStatus);
  EXPECT_NE(finished->error_output.find("failed at "), std::string::npos) << finished->error_output;
  // The report has to name the probe's own source file, that is, the place of the call and not of
  // the reporting function.
  EXPECT_NE(finished->error_output.find("fatal_probe.cpp:"), std::string::npos);
  EXPECT_NE(finished->error_output.find("the probe gives up"), std::string::npos);
}

// The program carries no demangler: std::terminate still reports an escaped exception, under
// the type's encoded name, and aborts (status 3).
TEST(FatalPath, AnEscapedExceptionIsReportedByItsEncodedTypeName) {
  const auto finished = run_child(own_folder() / L"terminate_probe.exe");
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, 3u) << finished->error_output;
  // In the encoded name, St stands for std:: and 13 is the length of runtime_error. A working
  // demangler would print std::runtime_error and fail this check.
  EXPECT_NE(finished->error_output.find("terminate called after throwing an instance of "
                                        "'St13runtime_error'"),
            std::string::npos)
      << finished->error_output;
  EXPECT_NE(finished->error_output.find("what():  the probe throws"), std::string::npos);
}

// Wine has no WebView2 runtime: the main window's web view cannot be made, which is the setup
// step's failure.
TEST(FatalPath, ProgramWithoutWebViewRuntimeFailsItsSetupStep) {
  const auto finished = run_child(program_path());
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, kFastFailStatus) << finished->error_output;
  EXPECT_NE(finished->error_output.find(
                "Failed to setup app: error encountered during setup hook: unable to create the "
                "WebView2 environment"),
            std::string::npos)
      << finished->error_output;
}

// ---- Resources ------------------------------------------------------------------------------

struct ModuleCloser {
  void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};

// Copies by size, not up to a zero byte, so binary resources come through whole. The result is
// empty when the resource is missing in exactly this language.
std::string resource_text(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceExW(module, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const char*>(LockResource(loaded));
  return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
}

// An empty result means the file has no version block or it could not be read.
std::vector<std::uint8_t> version_block(const std::filesystem::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<std::uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) block.clear();
  return block;
}

std::string version_string(std::vector<std::uint8_t>& block, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  // The key is language 0000 (neutral) and code page 04b0 (1200, Unicode), the pair the
  // Translation entry is checked for below.
  const std::wstring key = L"\\StringFileInfo\\000004b0\\" + name;
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return {};
  // The length counts characters including the terminator: "1.0.0" is reported as 6 and gives a
  // text of 5.
  const std::wstring text(static_cast<const wchar_t*>(value), length - 1);
  return std::string(text.begin(), text.end());  // ASCII texts
}

TEST(ProgramResources, VersionBlockNamesTheProductAndItsVersion) {
  auto block = version_block(program_path());
  ASSERT_FALSE(block.empty());
  const std::pair<std::wstring, std::string> kStrings[] = {
      {L"CompanyName", "Brevanto"}, {L"FileDescription", "Brevanto"}, {L"ProductName", "Brevanto"},
      {L"FileVersion", "1.0.0"},    {L"ProductVersion", "1.0.0"},
  };
  for (const auto& [name, expected] : kStrings) {
    EXPECT_EQ(version_string(block, name), expected);
  }
  EXPECT_NE(version_string(block, L"LegalCopyright").find("Copyright"), std::string::npos);

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // Each translation is two 16-bit words, so four bytes mean exactly one language and code page
  // pair.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0000);
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04b0);

  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // The high word is the major number and the low word the minor: 0x00010000 is 1.0, and with the
  // zero lower half the version is 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

// The common controls, the systems the program is made for (Windows 10 and 11) and per-monitor
// DPI awareness from the first instruction on; no elevation of any kind.
TEST(ProgramResources, ManifestDeclaresCommonControlsSupportedSystemAndDpiAwareness) {
  // Mapped as data, the program's code does not run and its imports are not loaded.
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser> module(LoadLibraryExW(
      program_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module);
  const std::string manifest =
      resource_text(module.get(), MAKEINTRESOURCEW(24) /* RT_MANIFEST */, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  for (const char* part :
       {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
  // Tags are passed without their closing bracket so that attributes may follow. End tags start
  // with "</" and are not counted.
  const auto count = [&manifest](const std::string& tag) {
    std::size_t n = 0;
    for (auto at = manifest.find(tag); at != std::string::npos; at = manifest.find(tag, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("<dependentAssembly"), 1u);
  for (const char* part : {"<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                           ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
  // Together with the identifier found above, a count of one rules out any further system.
  EXPECT_EQ(count("<supportedOS"), 1u);
  for (const char* absent : {"trustInfo", "requestedExecutionLevel"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

TEST(ProgramResources, WindowedProgramWithSixImageIconGroup) {
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser> module(LoadLibraryExW(
      program_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module);
  const std::string group = resource_text(module.get(), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */,
                                          MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  // The count is little-endian at offset 4. The casts stop a byte of 0x80 or more from being
  // sign-extended where char is signed.
  const auto count =
      static_cast<unsigned char>(group[4]) | (static_cast<unsigned char>(group[5]) << 8);
  ASSERT_EQ(count, 6);
  // A 6-byte header and six 14-byte entries make 90 bytes.
  ASSERT_EQ(group.size(), 6u + 14u * 6);
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    // Width is the first byte of an entry. One byte cannot hold 256, so the format stores that
    // size as 0.
    const int width = static_cast<unsigned char>(group[6 + 14 * i]);
    sizes.push_back(width == 0 ? 256 : width);
  }
  // The order of images in the group does not matter to the test.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  // The program opens no console: its image is for the Windows GUI subsystem.
  std::FILE* file = _wfopen(program_path().c_str(), L"rb");
  ASSERT_NE(file, nullptr);
  std::vector<char> head(4096);
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  IMAGE_DOS_HEADER dos{};
  std::memcpy(&dos, head.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  // e_lfanew is the file offset of the NT headers; they must lie wholly within the bytes read
  // before the copy below.
  ASSERT_LE(static_cast<std::size_t>(dos.e_lfanew) + sizeof nt, head.size());
  std::memcpy(&nt, head.data() + dos.e_lfanew, sizeof nt);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace

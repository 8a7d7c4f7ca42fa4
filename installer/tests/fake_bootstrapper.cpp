// Stands in for Microsoft's WebView2 Runtime bootstrapper in the installer's test: appends its
// command line to the file named by BREVANTO_FAKE_BOOTSTRAPPER_LOG, then "installs" the runtime
// the way the real one does for a user without elevation (the version under the runtime's
// client key in HKCU), unless BREVANTO_FAKE_BOOTSTRAPPER_FAIL is set, in which case it fails.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
  wchar_t log[MAX_PATH * 4];
  if (GetEnvironmentVariableW(L"BREVANTO_FAKE_BOOTSTRAPPER_LOG", log, MAX_PATH * 4) != 0) {
    if (FILE* f = _wfopen(log, L"a")) {
      std::fwprintf(f, L"%ls\n", GetCommandLineW());
      std::fclose(f);
    }
  }
  if (GetEnvironmentVariableW(L"BREVANTO_FAKE_BOOTSTRAPPER_FAIL", nullptr, 0) != 0) return 3;
  const wchar_t version[] = L"120.0.2210.91";
  const LSTATUS status = RegSetKeyValueW(
      HKEY_CURRENT_USER,
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"pv",
      REG_SZ, version, sizeof version);
  return status == ERROR_SUCCESS ? 0 : 4;
}

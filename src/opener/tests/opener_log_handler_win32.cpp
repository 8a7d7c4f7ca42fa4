// A stand-in default program for the opener's tests: appends each of its arguments as one line
// (UTF-8) to the file named by BREVANTO_OPENER_LOG.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  wchar_t log[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"BREVANTO_OPENER_LOG", log, MAX_PATH) == 0) return 2;
  std::FILE* file = _wfopen(log, L"ab");
  if (!file) return 3;
  for (int i = 1; i < argc; ++i) {
    char line[4096];
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, line, sizeof line, nullptr, nullptr);
    if (length > 1) std::fwrite(line, 1, static_cast<std::size_t>(length - 1), file);
    std::fputc('\n', file);
  }
  std::fclose(file);
  return 0;
}

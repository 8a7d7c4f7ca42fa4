/*
 * Answers each KnownFolder by asking the Windows shell for the path behind a folder id.
 * WindowsKnownFolders picks the id, and known_folder_path runs the query, takes over the returned
 * buffer and turns a failure into an error that carries the HRESULT.
 */
#include <windows.h>

#include <shlobj.h>

#include <memory>
#include <string>

#include "src/platform/known_folders.h"

namespace brevanto::platform {
namespace {

struct CoTaskMemFree_ {
  void operator()(wchar_t* p) const noexcept { CoTaskMemFree(p); }
};
using UniqueCoTaskString = std::unique_ptr<wchar_t, CoTaskMemFree_>;

Result<std::filesystem::path> known_folder_path(REFKNOWNFOLDERID id, const char* name) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The buffer must be freed even when the call fails.
  UniqueCoTaskString owned(raw);
  if (FAILED(hr) || !owned) {
    return make_error(std::string("SHGetKnownFolderPath(") + name + ") failed", hr);
  }
  // The path copies the text, so it stays valid after owned frees the buffer on return.
  return std::filesystem::path(owned.get());
}

class WindowsKnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> get(KnownFolder folder) const override {
    switch (folder) {
      case KnownFolder::RoamingData:
        return known_folder_path(FOLDERID_RoamingAppData, "FOLDERID_RoamingAppData");
      case KnownFolder::LocalData:
      // Both give the same folder, so a caller must keep cache and lasting data apart by
      // subfolders of its own.
      case KnownFolder::Cache:
        return known_folder_path(FOLDERID_LocalAppData, "FOLDERID_LocalAppData");
      case KnownFolder::Downloads:
        return known_folder_path(FOLDERID_Downloads, "FOLDERID_Downloads");
    }
    // Reached only by a value outside the enumeration, such as a cast integer.
    return make_error("unknown known folder");
  }
};

}  // namespace

const KnownFolders& system_known_folders() {
  static const WindowsKnownFolders folders;
  return folders;
}

}  // namespace brevanto::platform

// brevanto-shortcut: gives a shell link (.lnk) the application user-model id that Windows
// matches toasts against. The installer runs it on the Start-menu shortcut it has just made:
//
//   brevanto-shortcut.exe <link.lnk> <application user-model id>
//
// The id is set through the link's property store (IPropertyStore on the shell's ShellLink
// object) and read back from a fresh load of the file. A shell whose links keep no property
// store (Wine's) gets the same property block written into the file directly, in the layout
// Windows itself writes. Exit status 0 on success; otherwise 1 with the reason on stderr.
#include <windows.h>

#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/shortcut/link_property_store.h"
#include "src/base/win32/win32.h"

namespace {

template <class T>
using Com = brevanto::win32::ComPtr<T>;

struct ComApartment {
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ComApartment() = default;
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
};

int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "brevanto-shortcut: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

HRESULT load_link(const wchar_t* path, DWORD mode, Com<IShellLinkW>& link,
                  Com<IPersistFile>& file) {
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.put()));
  if (FAILED(hr)) return hr;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
  if (FAILED(hr)) return hr;
  return file->Load(path, mode);
}

// Through the shell: set, commit, save.
HRESULT set_through_property_store(const wchar_t* path, const wchar_t* app_id) {
  Com<IShellLinkW> link;
  Com<IPersistFile> file;
  HRESULT hr = load_link(path, STGM_READWRITE, link, file);
  if (FAILED(hr)) return hr;
  Com<IPropertyStore> store;
  hr = link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.put()));
  if (FAILED(hr)) return hr;
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  value.pwszVal = const_cast<wchar_t*>(app_id);  // read only by SetValue, which copies
  hr = store->SetValue(PKEY_AppUserModel_ID, value);
  if (FAILED(hr)) return hr;
  hr = store->Commit();
  if (FAILED(hr)) return hr;
  return file->Save(path, TRUE);
}

// Whether a fresh load of the file answers `app_id` for the property.
bool reads_back(const wchar_t* path, const wchar_t* app_id) {
  Com<IShellLinkW> link;
  Com<IPersistFile> file;
  if (FAILED(load_link(path, STGM_READ, link, file))) return false;
  Com<IPropertyStore> store;
  if (FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.put()))))
    return false;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (FAILED(store->GetValue(PKEY_AppUserModel_ID, &value))) return false;
  const bool same =
      value.vt == VT_LPWSTR && value.pwszVal && std::wcscmp(value.pwszVal, app_id) == 0;
  PropVariantClear(&value);
  return same;
}

// Straight into the file's property-store block.
int set_in_file(const wchar_t* path, const wchar_t* app_id) {
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read the link", HRESULT_FROM_WIN32(ERROR_OPEN_FAILED));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::u16string id(reinterpret_cast<const char16_t*>(app_id));
  auto updated = brevanto::installer::with_app_user_model_id(bytes, id);
  if (!updated) {
    std::fprintf(stderr, "brevanto-shortcut: %s\n", updated.error().message.c_str());
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(updated->data()),
            static_cast<std::streamsize>(updated->size()));
  out.close();
  if (!out) return fail("cannot write the link", HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: brevanto-shortcut <link.lnk> <application user-model id>\n", stderr);
    return 2;
  }
  const wchar_t* path = argv[1];
  const wchar_t* app_id = argv[2];
  const ComApartment apartment;
  if (FAILED(apartment.result)) return fail("cannot start COM", apartment.result);

  if (SUCCEEDED(set_through_property_store(path, app_id)) && reads_back(path, app_id)) return 0;
  return set_in_file(path, app_id);
}

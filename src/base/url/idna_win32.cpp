// Domain to ASCII on the ICU that Windows ships as icu.dll (Windows 10 version 1903 and later),
// loaded at run time and called through declarations of our own (icu_abi.h): the SDK's icu.h is
// not available to every toolchain, and a system without icu.dll still runs, with IDN hosts
// failing to parse.
#include <windows.h>

#include <climits>
#include <cstdint>

#include "src/base/url/icu_abi.h"
#include "src/base/url/idna.h"

namespace brevanto::url::idna {
namespace {

struct Uidna;  // ICU's opaque UIDNA
using OpenUts46 = Uidna* (*)(std::uint32_t options, int* status);
using CloseUidna = void (*)(Uidna* idna);
using NameToAsciiUtf8 = std::int32_t (*)(const Uidna* idna, const char* name, std::int32_t length,
                                         char* dest, std::int32_t capacity, icu_abi::IdnaInfo* info,
                                         int* status);

template <class F>
F load(HMODULE module, const char* name) {
  // GetProcAddress answers a generic function pointer; the declarations above give the type.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// icu.dll with the UTS46 processor made from it; both released when the process ends.
class SystemIcu {
 public:
  SystemIcu() {
    module_ = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) return;
    auto open = load<OpenUts46>(module_, "uidna_openUTS46");
    close_ = load<CloseUidna>(module_, "uidna_close");
    name_to_ascii_ = load<NameToAsciiUtf8>(module_, "uidna_nameToASCII_UTF8");
    if (open == nullptr || close_ == nullptr || name_to_ascii_ == nullptr) return;
    int status = icu_abi::kZeroError;
    Uidna* idna = open(icu_abi::kOptions, &status);
    if (status > icu_abi::kZeroError) {
      if (idna != nullptr) close_(idna);
      return;
    }
    idna_ = idna;
  }
  ~SystemIcu() {
    if (idna_ != nullptr) close_(idna_);
    if (module_ != nullptr) FreeLibrary(module_);
  }
  SystemIcu(const SystemIcu&) = delete;
  SystemIcu& operator=(const SystemIcu&) = delete;

  [[nodiscard]] bool available() const { return idna_ != nullptr; }
  std::int32_t name_to_ascii(std::string_view name, char* dest, std::int32_t capacity,
                             icu_abi::IdnaInfo* info, int* status) const {
    return name_to_ascii_(idna_, name.data(), static_cast<std::int32_t>(name.size()), dest,
                          capacity, info, status);
  }

 private:
  HMODULE module_ = nullptr;
  CloseUidna close_ = nullptr;
  NameToAsciiUtf8 name_to_ascii_ = nullptr;
  Uidna* idna_ = nullptr;
};

const SystemIcu& system_icu() {
  static const SystemIcu instance;
  return instance;
}

}  // namespace

Result<std::string> to_ascii(std::string_view domain) {
  const SystemIcu& icu = system_icu();
  if (!icu.available()) return make_error("the system's ICU (icu.dll) is not available");
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return make_error("domain too long");
  std::string out(domain.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    int status = icu_abi::kZeroError;
    icu_abi::IdnaInfo info;
    const std::int32_t length = icu.name_to_ascii(
        domain, out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == icu_abi::kBufferOverflowError && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (status > icu_abi::kZeroError || length < 0)
      return make_error("domain to ASCII failed", status);
    if ((info.errors & ~icu_abi::kIgnoredErrors) != 0) {
      return make_error("the domain is not valid under UTS #46", info.errors);
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return make_error("domain to ASCII failed");
}

bool available() { return system_icu().available(); }

}  // namespace brevanto::url::idna

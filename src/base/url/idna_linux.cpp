// Domain to ASCII on the ICU library that the distribution ships (libicu).
#include <unicode/uidna.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "src/base/url/icu_abi.h"
#include "src/base/url/idna.h"

namespace brevanto::url::idna {
namespace {

// The Windows build declares these values itself; keep both in step with ICU.
static_assert(icu_abi::kOptions ==
              (UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
               UIDNA_NONTRANSITIONAL_TO_UNICODE));
static_assert(icu_abi::kIgnoredErrors ==
              (UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4));
static_assert(icu_abi::kBufferOverflowError == U_BUFFER_OVERFLOW_ERROR);
// ICU fills this struct through a pointer, so the mirror needs the same size and `errors` at the
// same offset; a difference would put the error bits elsewhere.
static_assert(sizeof(icu_abi::IdnaInfo) == sizeof(UIDNAInfo));
static_assert(offsetof(icu_abi::IdnaInfo, errors) == offsetof(UIDNAInfo, errors));

// The UTS46 object is immutable once made and may be shared between threads.
const UIDNA* processor() {
  // Opened on first use, with thread-safe initialisation. A failed open is remembered as null for
  // the rest of the process.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(icu_abi::kOptions, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

}  // namespace

Result<std::string> to_ascii(std::string_view domain) {
  const UIDNA* idna = processor();
  if (idna == nullptr) return make_error("ICU's UTS #46 processor is not available");
  // Keeps both casts to int32_t below in range: INT32_MAX / 4 is 536870911, and 16 more still
  // fits.
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return make_error("domain too long");
  std::string out(domain.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the full length it needs, so one retry at that size is enough. An
    // exact fit yields just a not-terminated warning, which U_FAILURE lets through.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return make_error("domain to ASCII failed", status);
    // Label errors arrive here while `status` still reads success. "a..b", for instance, sets the
    // empty-label bit, which the mask clears.
    if ((info.errors & ~icu_abi::kIgnoredErrors) != 0) {
      return make_error("the domain is not valid under UTS #46", info.errors);
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return make_error("domain to ASCII failed");
}

// ICU is linked in directly; if its processor cannot be opened, to_ascii reports that.
bool available() { return true; }

}  // namespace brevanto::url::idna

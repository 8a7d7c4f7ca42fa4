/*
 * Rewrites the bytes of a shell link so that its property store holds a single application
 * user-model id. A bounds-checked reader steps over the header and the optional sections its flags
 * announce, only to find where the extra data begins. Everything before that point is copied
 * unchanged, then the extra-data blocks follow one by one, without any old property store. The new
 * block is built from the inside out, since each layer starts with a size that covers the layers
 * within it. A section that runs past the end gives an error instead of partial output.
 */
#include "installer/shortcut/link_property_store.h"

#include <array>
#include <cstddef>
#include <string>

namespace brevanto::installer {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::uint32_t kHasLinkTargetIdList = 1u << 0;
constexpr std::uint32_t kHasLinkInfo = 1u << 1;
constexpr std::uint32_t kIsUnicode = 1u << 7;
// HasName, HasRelativePath, HasWorkingDir, HasArguments, HasIconLocation: the StringData
// strings, in their order.
constexpr std::array<std::uint32_t, 5> kStringFlags = {1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6};
constexpr std::uint32_t kPropertyStoreSignature = 0xA0000009;
// Stored little-endian, the bytes in the file are 31 53 50 53, which read "1SPS".
constexpr std::uint32_t kStorageVersion = 0x53505331;  // "1SPS"
constexpr std::uint16_t kVtLpwstr = 0x001F;
// PKEY_AppUserModel_ID: format {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, property 5, as a GUID
// is stored (Data1..Data3 little-endian, Data4 as bytes).
constexpr std::array<std::uint8_t, 16> kAppUserModelFormat = {
    0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B, 0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};
constexpr std::uint32_t kAppUserModelIdProperty = 5;

// A forward cursor over little-endian data. A failed read or skip leaves the position and the
// output argument as they were. It keeps a reference, so the vector must outlive it.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  [[nodiscard]] std::size_t at() const { return at_; }
  // at_ never exceeds the size, so the subtraction cannot wrap, while at_ + n could for a huge n.
  [[nodiscard]] bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
  bool skip(std::size_t n) {
    if (!has(n)) return false;
    at_ += n;
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (!has(2)) return false;
    out = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (!has(4)) return false;
    // Each byte is widened to unsigned first; as a promoted int, a high byte shifted by 24 would
    // reach the sign bit.
    out = std::uint32_t{bytes_[at_]} | (std::uint32_t{bytes_[at_ + 1]} << 8) |
          (std::uint32_t{bytes_[at_ + 2]} << 16) | (std::uint32_t{bytes_[at_ + 3]} << 24);
    at_ += 4;
    return true;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PropertyStoreDataBlock holding one storage with one VT_LPWSTR value.
std::vector<std::uint8_t> property_store_block(std::u16string_view app_id) {
  // TypedPropertyValue: type, padding, then a UnicodeString (length in characters with the
  // terminating NUL, the characters, zero padding to a multiple of 4 bytes).
  std::vector<std::uint8_t> typed;
  // Built in its own vector so that the padding below counts from the start of the typed value,
  // not from its place in the block.
  put_u16(typed, kVtLpwstr);
  put_u16(typed, 0);
  // Counts UTF-16 units with the NUL but without the padding: "AB" gives 3, and 8 + 6 = 14 bytes
  // are then padded to 16.
  put_u32(typed, static_cast<std::uint32_t>(app_id.size() + 1));
  for (char16_t c : app_id) put_u16(typed, static_cast<std::uint16_t>(c));
  put_u16(typed, 0);
  while (typed.size() % 4 != 0) typed.push_back(0);

  // Serialized Property Value (integer name): size, id, reserved byte, value.
  std::vector<std::uint8_t> value;
  // The size includes its own four bytes, as in both outer layers. For "AB" this is 9 + 16 = 25,
  // the storage is 28 + 25 = 53 and the block 12 + 53 = 65.
  put_u32(value, static_cast<std::uint32_t>(4 + 4 + 1 + typed.size()));
  put_u32(value, kAppUserModelIdProperty);
  value.push_back(0);
  value.insert(value.end(), typed.begin(), typed.end());

  // Serialized Property Storage: size, version, format id, values, a zero value size.
  std::vector<std::uint8_t> storage;
  put_u32(storage, static_cast<std::uint32_t>(4 + 4 + 16 + value.size() + 4));
  put_u32(storage, kStorageVersion);
  storage.insert(storage.end(), kAppUserModelFormat.begin(), kAppUserModelFormat.end());
  storage.insert(storage.end(), value.begin(), value.end());
  // This zero ends the list of values and is the last 4 in the size above.
  put_u32(storage, 0);

  // The block: size, signature, the storages, a zero storage size.
  std::vector<std::uint8_t> block;
  put_u32(block, static_cast<std::uint32_t>(4 + 4 + storage.size() + 4));
  put_u32(block, kPropertyStoreSignature);
  block.insert(block.end(), storage.begin(), storage.end());
  put_u32(block, 0);
  return block;
}

}  // namespace

Result<std::vector<std::uint8_t>> with_app_user_model_id(const std::vector<std::uint8_t>& link,
                                                         std::u16string_view app_id) {
  const auto malformed = [](const char* what) {
    return make_error(std::string("not a shell link: ") + what);
  };
  Reader r(link);
  std::uint32_t header_size = 0;
  if (!r.u32(header_size) || header_size != kHeaderSize) return malformed("bad header size");
  std::uint32_t flags = 0;
  // Four bytes are already read; 16 skipped and 4 of flags make 24, so 76 - 24 = 52 header bytes
  // remain.
  if (!r.skip(16) || !r.u32(flags) || !r.skip(kHeaderSize - 24)) return malformed("short header");
  if (flags & kHasLinkTargetIdList) {
    std::uint16_t size = 0;
    // This size leaves out its own two bytes, so all of it is skipped.
    if (!r.u16(size) || !r.skip(size)) return malformed("short LinkTargetIDList");
  }
  if (flags & kHasLinkInfo) {
    std::uint32_t size = 0;
    // This size includes its own four bytes; the check for less than 4 keeps the subtraction from
    // wrapping.
    if (!r.u32(size) || size < 4 || !r.skip(size - 4)) return malformed("short LinkInfo");
  }
  // StringData counts are in characters, so a count of 10 skips 20 bytes in a Unicode link and 10
  // otherwise.
  const std::size_t char_size = (flags & kIsUnicode) ? 2 : 1;
  for (std::uint32_t flag : kStringFlags) {
    if (!(flags & flag)) continue;
    std::uint16_t count = 0;
    if (!r.u16(count) || !r.skip(count * char_size)) return malformed("short StringData");
  }

  // ExtraData: blocks until the terminal block (a size below 4).
  std::vector<std::uint8_t> out(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(r.at()));
  for (;;) {
    const std::size_t start = r.at();
    std::uint32_t size = 0;
    if (!r.u32(size)) return malformed("no terminal block");
    // The old terminal block is not copied, nor is anything after it.
    if (size < 4) break;
    std::uint32_t signature = 0;
    // Size and signature take 8 bytes, so a smaller size would wrap in the skip.
    if (size < 8 || !r.u32(signature) || !r.skip(size - 8)) return malformed("short extra data");
    // The cursor is already past the block here, so repeated property stores are all dropped.
    if (signature == kPropertyStoreSignature) continue;  // replaced below
    out.insert(out.end(), link.begin() + static_cast<std::ptrdiff_t>(start),
               link.begin() + static_cast<std::ptrdiff_t>(r.at()));
  }
  const auto block = property_store_block(app_id);
  out.insert(out.end(), block.begin(), block.end());
  // Must come after the new block, because reading stops at the first terminal block.
  put_u32(out, 0);  // TerminalBlock
  return out;
}

}  // namespace brevanto::installer

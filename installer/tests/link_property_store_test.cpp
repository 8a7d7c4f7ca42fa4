#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "installer/shortcut/link_property_store.h"

namespace brevanto::installer {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A shell link header with the given flags (no other field matters here).
Bytes header(std::uint32_t flags) {
  Bytes b(0x4C, 0);
  b[0] = 0x4C;  // HeaderSize
  for (std::size_t i = 0; i < 4; ++i) b[20 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
  return b;
}

Bytes block(std::uint32_t signature, std::size_t payload) {
  Bytes b;
  put_u32(b, static_cast<std::uint32_t>(8 + payload));
  put_u32(b, signature);
  b.resize(b.size() + payload, 0xAB);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes terminal() { return {0, 0, 0, 0}; }

// The block for "a.b": the storage is 24 bytes of head, the value (9 bytes of head, 16 of
// typed value) and 4 bytes of end; the block adds 8 bytes of head and 4 of end.
const Bytes kExpectedBlock = {
    0x41, 0,    0,    0,    0x09, 0,    0,    0xA0,        // BlockSize 65, signature
    0x35, 0,    0,    0,    0x31, 0x53, 0x50, 0x53,        // StorageSize 53, "1SPS"
    0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,        // {9F4C2855-9F79-4B39-
    0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3,        //  A8D0-E1D42DE1D5F3}
    0x19, 0,    0,    0,    0x05, 0,    0,    0,    0x00,  // ValueSize 25, id 5, reserved
    0x1F, 0x00, 0x00, 0x00, 0x04, 0,    0,    0,           // VT_LPWSTR, padding, 4 characters
    'a',  0,    '.',  0,    'b',  0,    0,    0,           // "a.b" and its NUL (4-byte aligned)
    0,    0,    0,    0,                                   // end of the storage's values
    0,    0,    0,    0,                                   // end of the storages
};

TEST(LinkPropertyStore, ReplacesThePropertyBlockAndKeepsTheOthers) {
  const Bytes id_list = {4, 0, 0xCD, 0xCD, 0xCD, 0xCD};  // IDListSize 4
  const Bytes strings = {2, 0, 'x', 0, 'y', 0};          // one Unicode string, "xy"
  const Bytes other = block(0xA0000003, 8);              // a TrackerDataBlock, say
  const Bytes old_store = block(0xA0000009, 12);
  struct Case {
    Bytes link;
    Bytes expected;
  };
  const Case kCases[] = {
      {concat({header(0), terminal()}), concat({header(0), kExpectedBlock, terminal()})},
      // IDList, a relative path (HasRelativePath | IsUnicode), another block, an old store.
      {concat({header(0x1 | 0x8 | 0x80), id_list, strings, other, old_store, terminal()}),
       concat({header(0x1 | 0x8 | 0x80), id_list, strings, other, kExpectedBlock, terminal()})},
  };
  for (const auto& c : kCases) {
    auto out = with_app_user_model_id(c.link, u"a.b");
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(LinkPropertyStore, RejectsWhatIsNotAShellLink) {
  const Bytes kCases[] = {
      {},
      Bytes(0x4C, 0),                                   // header size 0
      header(0),                                        // no terminal block
      concat({header(0x1), {9, 0, 1, 2}}),              // IDList cut short
      concat({header(0x2), {3, 0, 0, 0}, terminal()}),  // LinkInfo smaller than its size
      concat({header(0x4), {9, 0, 'a'}, terminal()}),   // name cut short
      concat({header(0), block(0xA0000003, 4), {0x40, 0, 0, 0, 1, 2}}),  // block cut short
      concat({header(0), {6, 0, 0, 0, 0, 0}}),  // a block smaller than 8 bytes
  };
  for (const auto& link : kCases) {
    auto out = with_app_user_model_id(link, u"a.b");
    ASSERT_FALSE(out.ok()) << link.size();
    EXPECT_TRUE(out.error().message.starts_with("not a shell link: ")) << out.error().message;
  }
}

}  // namespace
}  // namespace brevanto::installer

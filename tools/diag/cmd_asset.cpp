// brevanto-diag asset: one request path per line -> what the local asset origin serves.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "manifest/local_assets.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

// SHA-256, FIPS 180-4 section 6.2, for printing digests of served assets.
std::string sha256_hex(std::string_view data) {
  // Indexed by round: k[t] enters t1 in round t of every block.
  static constexpr std::array<std::uint32_t, 64> k = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  // Running state, carried from block to block; after the last block it is the digest.
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // 5.1.1 Padding: a 1 bit, zeros, then the length in bits as a 64-bit big-endian number.
  std::string msg(data);
  // Counted from data, not msg, because the padding must not be part of the length.
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  // Always added, even when data already fills a block. "abc" becomes 3 + 1 + 52 zeros + 8 = 64
  // bytes, one block; 56 bytes of input no longer leave room for the length and grow to 128, two
  // blocks.
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  // Highest byte first: for "abc" the 24 bits are written as seven zero bytes and 0x18.
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));

  // n must stay within 1 to 31, since a shift by 32 is undefined; the calls below use 2 to 25.
  const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < msg.size(); block += 64) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t t = 0; t < 16; ++t) {
      for (std::size_t b = 0; b < 4; ++b) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and overwrite the bytes already shifted in.
        w[t] = (w[t] << 8) | static_cast<std::uint8_t>(msg[block + 4 * t + b]);
      }
    }
    for (std::size_t t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      // Sums wrap modulo 2^32, as the algorithm requires; unsigned arithmetic gives that without a
      // mask.
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // Binds to a copy of h, so the rounds leave h untouched until their result is added to it
    // below.
    auto [a, b, c, d, e, f, g, hh] = h;
    for (std::size_t t = 0; t < 64; ++t) {
      const std::uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[t] + w[t];
      const std::uint32_t t2 =
          (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // Shifted from the back so that each variable takes its neighbour's old value; t1 and t2 are
      // already computed from the old ones.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, hh};
    for (std::size_t i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::string hex;
  for (const std::uint32_t word : h) {
    // Eight digits and the terminating NUL. %08x keeps leading zeros, so the digest always has 64
    // characters.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(word));
    hex += buf;
  }
  return hex;
}

json::Json asset_line(std::string_view line) {
  // Built on the first line and reused for the later ones.
  static const manifest::AssetTable table(manifest::offline_assets());
  const auto served = manifest::serve_local_asset(table, line);
  if (!served) return error("no asset for this path");
  return json::Json{{"key", served->key},
                    {"mime", served->mime},
                    {"sha256", sha256_hex(served->bytes)},
                    {"bytes", served->bytes.size()}};
}

BREVANTO_DIAG_COMMAND("asset", "request path -> {key, mime, sha256, bytes} served locally",
                      asset_line);

}  // namespace
}  // namespace brevanto::diag

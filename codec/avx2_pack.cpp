/*
 * Builds the byte shuffles with which the vector kernels close the gaps between the lanes or bytes
 * they keep. A kernel turns its comparison masks into an index, and the entry lists the source
 * bytes to keep, in order. PackBytes entries also hold the count by which the output advances.
 */
#include "codec/avx2_pack.h"

namespace quindarel::codec::avx2 {
namespace {

// The tables are built by the compiler: a run that converts a few bytes does not pay for
// building them, and their pages are read from the program file only when used.

struct PackTable {
  PackBytes entry[256];
};

// An index with its top bit set makes the shuffle write zero, so places past the kept bytes come
// out as 0.
constexpr PackBytes Cleared() {
  PackBytes e{};
  for (std::uint8_t& b : e.shuffle) b = 0x80;
  return e;
}

constexpr CompressTable BuildCompress() {
  CompressTable t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    for (std::uint8_t& b : t.shuffle[mask]) b = 0x80;
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (!(mask >> lane & 1)) continue;
      // Mask 0b101 keeps lanes 0 and 2, so its shuffle starts 0, 1, 4, 5.
      t.shuffle[mask][2 * k] = static_cast<std::uint8_t>(2 * lane);
      t.shuffle[mask][2 * k + 1] = static_cast<std::uint8_t>(2 * lane + 1);
      ++k;
    }
  }
  return t;
}

constexpr PackTable BuildUtf8Bytes() {
  PackTable t{};
  for (unsigned idx = 0; idx < 256; ++idx) {
    PackBytes& e = t.entry[idx] = Cleared();
    unsigned at = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned code = idx >> (2 * lane) & 3;
      // Index 13 has codes 1, 3, 0, 0: bytes 0, 1, 4, 5, 6, 8, 12, length 7.
      const unsigned len = code == 0 ? 1 : code == 1 ? 2 : 3;
      for (unsigned k = 0; k < len; ++k) e.shuffle[at++] = static_cast<std::uint8_t>(4 * lane + k);
    }
    e.length = static_cast<std::uint8_t>(at);
  }
  return t;
}

constexpr PackTable BuildPairBytes() {
  PackTable t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    PackBytes& e = t.entry[mask] = Cleared();
    unsigned at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      // Mask 1 gives 0, 1, 3, 5 and so on to 15, length 9.
      if (mask >> k & 1) e.shuffle[at++] = static_cast<std::uint8_t>(2 * k);
      e.shuffle[at++] = static_cast<std::uint8_t>(2 * k + 1);
    }
    e.length = static_cast<std::uint8_t>(at);
  }
  return t;
}

constexpr CompressTable kCompress = BuildCompress();
constexpr PackTable kUtf8Bytes = BuildUtf8Bytes();
constexpr PackTable kPairBytes = BuildPairBytes();

}  // namespace

const CompressTable& Compress() { return kCompress; }
const PackBytes* Utf8Bytes() { return kUtf8Bytes.entry; }
const PackBytes* PairBytes() { return kPairBytes.entry; }

}  // namespace quindarel::codec::avx2

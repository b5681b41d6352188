#include "codec/avx2_pack.h"

#include <cstring>
#include <memory>

namespace quindarel::codec::avx2 {
namespace {

std::unique_ptr<CompressTable> BuildCompress() {
  auto t = std::make_unique<CompressTable>();
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::memset(t->shuffle[mask], 0x80, 16);
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (!(mask >> lane & 1)) continue;
      t->shuffle[mask][2 * k] = static_cast<std::uint8_t>(2 * lane);
      t->shuffle[mask][2 * k + 1] = static_cast<std::uint8_t>(2 * lane + 1);
      ++k;
    }
  }
  return t;
}

std::unique_ptr<PackBytes[]> BuildUtf8Bytes() {
  std::unique_ptr<PackBytes[]> t(new PackBytes[256]);
  for (unsigned idx = 0; idx < 256; ++idx) {
    PackBytes& e = t[idx];
    std::memset(e.shuffle, 0x80, 16);
    unsigned at = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned code = idx >> (2 * lane) & 3;
      const unsigned len = code == 0 ? 1 : code == 1 ? 2 : 3;
      for (unsigned k = 0; k < len; ++k) e.shuffle[at++] = static_cast<std::uint8_t>(4 * lane + k);
    }
    e.length = static_cast<std::uint8_t>(at);
  }
  return t;
}

std::unique_ptr<PackBytes[]> BuildPairBytes() {
  std::unique_ptr<PackBytes[]> t(new PackBytes[256]);
  for (unsigned mask = 0; mask < 256; ++mask) {
    PackBytes& e = t[mask];
    std::memset(e.shuffle, 0x80, 16);
    unsigned at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (mask >> k & 1) e.shuffle[at++] = static_cast<std::uint8_t>(2 * k);
      e.shuffle[at++] = static_cast<std::uint8_t>(2 * k + 1);
    }
    e.length = static_cast<std::uint8_t>(at);
  }
  return t;
}

}  // namespace

const CompressTable& Compress() {
  static const std::unique_ptr<CompressTable> table = BuildCompress();
  return *table;
}

const PackBytes* Utf8Bytes() {
  static const std::unique_ptr<PackBytes[]> table = BuildUtf8Bytes();
  return table.get();
}

const PackBytes* PairBytes() {
  static const std::unique_ptr<PackBytes[]> table = BuildPairBytes();
  return table.get();
}

}  // namespace quindarel::codec::avx2

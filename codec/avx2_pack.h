#pragma once

// Byte shuffles shared by the vector kernels.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUINDAREL_AVX2 1
#include <immintrin.h>
#endif

namespace quindarel::codec::avx2 {

// Picks the 16-bit lanes whose bit is set in an 8-bit mask, in order, to the front.
struct CompressTable {
  std::uint8_t shuffle[256][16];
};
const CompressTable& Compress();

// A byte shuffle of 16 bytes and how many bytes it keeps.
struct PackBytes {
  std::uint8_t shuffle[16];
  std::uint8_t length;
};
// Four 32-bit lanes of [lead, middle, last, 0] to the 1, 2 or 3 bytes of each unit, indexed
// by two bits a unit (bit 0: 0x80 and up, bit 1: 0x800 and up).
const PackBytes* Utf8Bytes();
// Of eight [high, low] byte pairs, both bytes where the bit is set and the low one elsewhere.
const PackBytes* PairBytes();

#ifdef QUINDAREL_AVX2
// When the 16 units u, v are all ASCII: stores them as 16 bytes at out and returns true.
__attribute__((target("avx2"))) inline bool NarrowAscii16(__m128i u, __m128i v, char* out) {
  if (!_mm_testz_si128(_mm_or_si128(u, v), _mm_set1_epi16(static_cast<short>(0xFF80))))
    return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(u, v));
  return true;
}

// Packs the lanes of u whose bit is set in ends (16 bits) to out; returns how many. Writes up
// to 8 units past them.
__attribute__((target("avx2"))) inline std::size_t PackUnits(__m256i u, unsigned ends,
                                                             const CompressTable& ct,
                                                             char16_t* out) {
  const unsigned lo = ends & 0xFF, hi = ends >> 8 & 0xFF;
  const __m256i shuffle = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ct.shuffle[lo]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(ct.shuffle[hi])), 1);
  const __m256i packed = _mm256_shuffle_epi8(u, shuffle);
  const auto nlo = static_cast<std::size_t>(__builtin_popcount(lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + nlo), _mm256_extracti128_si256(packed, 1));
  return nlo + static_cast<std::size_t>(__builtin_popcount(hi));
}
#endif

}  // namespace quindarel::codec::avx2

#pragma once

// Which bytes of a block lead a pair, for the codecs' kernels and the engine's byte path alike.

#include <cstdint>

#include "codec/avx2_pack.h"
#include "codec/cp932_table.h"

namespace quindarel::codec::avx2 {

// Of the bytes that may lead a pair (one bit each, in a block that starts with a character),
// those that do: within a run of such bytes every other one is a lead, from the run's start,
// and the others are their trails. Bit arithmetic finds them all at once.
inline std::uint64_t RunLeads(std::uint64_t candidates) {
  constexpr std::uint64_t kEven = 0x5555555555555555ull, kOdd = ~kEven;
  const std::uint64_t runStarts = candidates & ~(candidates << 1);
  const std::uint64_t oddRuns = (candidates + (runStarts & kEven)) & candidates;  // from odd bytes
  const std::uint64_t evenRuns = candidates & ~oddRuns;
  return (evenRuns & kEven) | (oddRuns & kOdd);
}

#ifdef QUINDAREL_AVX2
// The bytes in [lo, hi], one bit each.
__attribute__((target("avx2"))) inline std::uint32_t InRange32(__m256i v, std::uint8_t lo,
                                                               std::uint8_t hi) {
  const __m256i a =
      _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(static_cast<char>(lo))), v);
  const __m256i b =
      _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(static_cast<char>(hi))), v);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
}

// The bytes in Windows-31J's lead ranges, one bit each: a lead or a trail.
__attribute__((target("avx2"))) inline std::uint32_t Cp932LeadRange32(__m256i v) {
  return InRange32(v, kCp932LeadRanges[0][0], kCp932LeadRanges[0][1]) |
         InRange32(v, kCp932LeadRanges[1][0], kCp932LeadRanges[1][1]);
}

// The same for 64 bytes.
__attribute__((target("avx2"))) inline std::uint64_t Cp932LeadRange64(__m256i lo, __m256i hi) {
  return Cp932LeadRange32(lo) | static_cast<std::uint64_t>(Cp932LeadRange32(hi)) << 32;
}
#endif

}  // namespace quindarel::codec::avx2

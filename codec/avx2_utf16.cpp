/*
 * Skips UTF-16 text by 32-byte blocks and returns the offset of the first block with a surrogate,
 * or of the tail under 32 bytes. The caller handles that block and calls again.
 */
#include <cstdint>

#include "codec/avx2.h"
#include "codec/avx2_pack.h"

namespace quindarel::codec::avx2 {

#ifdef QUINDAREL_AVX2

__attribute__((target("avx2"))) std::size_t SkipNonSurrogates(const char* s, std::size_t n,
                                                              bool bigEndian) {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0xF8));
  const __m256i surrogate = _mm256_set1_epi8(static_cast<char>(0xD8));
  // Only a unit's high byte marks a surrogate; a low byte of D8, as in U+30D8, must not stop the
  // skip.
  const std::uint32_t highBytes = bigEndian ? 0x55555555u : 0xAAAAAAAAu;
  std::size_t i = 0;
  while (i + 32 <= n) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const auto m = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, top), surrogate)));
    if ((m & highBytes) != 0) break;
    i += 32;
  }
  return i;
}

#else

std::size_t SkipNonSurrogates(const char*, std::size_t, bool) { return 0; }

#endif

}  // namespace quindarel::codec::avx2

/*
 * Counts line marks in blocks of 32 bytes, LF or, in CRLF mode, CR, and notes whether a counted CR
 * lacks its LF. The caller counts from the returned index on, which without AVX2 is the whole
 * text.
 */
#include <bit>
#include <cstdint>

#include "codec/avx2.h"
#include "codec/avx2_pack.h"

namespace quindarel::codec::avx2 {

#ifdef QUINDAREL_AVX2

__attribute__((target("avx2"))) std::size_t CountLineMarks(const char* s, std::size_t n, bool crlf,
                                                           std::size_t& count, bool& lone) {
  const __m256i mark = _mm256_set1_epi8(crlf ? '\r' : '\n');
  const __m256i lf = _mm256_set1_epi8('\n');
  std::uint64_t alone = 0;
  std::size_t marks = 0;
  std::size_t i = 0;
  // Each block with the byte after it, which tells whether a CR at its end has its LF.
  for (; i + 33 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, mark)));
    marks += static_cast<std::size_t>(std::popcount(m));
    if (crlf) {
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
      // Bit k of the second mask stands for byte k + 1, so a CR at 5 with an LF at 6 clears bit 5.
      alone |= m & ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(next, lf)));
    }
  }
  count = marks;
  lone = alone != 0;
  return i;
}

#else

std::size_t CountLineMarks(const char*, std::size_t, bool, std::size_t& count, bool& lone) {
  count = 0;
  lone = false;
  return 0;
}

#endif

}  // namespace quindarel::codec::avx2

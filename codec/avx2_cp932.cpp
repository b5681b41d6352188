#include <bit>
#include <cstdint>
#include <initializer_list>

#include "codec/avx2.h"
#include "codec/avx2_pack.h"
#include "codec/cp932_table.h"

namespace quindarel::codec::avx2 {

#ifdef QUINDAREL_AVX2
namespace {

using u8 = unsigned char;

// A byte in a lead range leads a pair unless it is the trail of the byte before; within a
// run of such bytes that starts a character, every other one is a lead. Bit arithmetic finds
// them for a whole block at once, so that the characters decode without waiting for each
// other.
struct Split {
  std::uint64_t high;    // bytes 0x80 and up
  std::uint64_t leads;   // bytes that lead a pair
  std::uint64_t starts;  // bytes that start a character
};

__attribute__((target("avx2"))) inline std::uint32_t InRange32(__m256i v, std::uint8_t lo,
                                                               std::uint8_t hi) {
  const __m256i a =
      _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(static_cast<char>(lo))), v);
  const __m256i b =
      _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(static_cast<char>(hi))), v);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
}

__attribute__((target("avx2"))) inline std::uint32_t Leads32(__m256i v) {
  return InRange32(v, kCp932LeadRanges[0][0], kCp932LeadRanges[0][1]) |
         InRange32(v, kCp932LeadRanges[1][0], kCp932LeadRanges[1][1]);
}

// All ones in the 16-bit lanes whose bit is set.
__attribute__((target("avx2"))) inline __m256i ExpandBits16(unsigned bits) {
  const __m256i lane = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                         8192, 16384, static_cast<short>(0x8000));
  return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), lane),
                            lane);
}

// trail: in, whether byte 0 is the trail of the block before; out, the same for the next.
__attribute__((target("avx2"))) inline Split SplitBlock(const u8* p, std::uint64_t valid,
                                                        std::uint64_t& trail) {
  constexpr std::uint64_t kEven = 0x5555555555555555ull, kOdd = ~kEven;
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  Split blk;
  blk.high =
      (static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
       static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32) &
      valid;
  const std::uint64_t range = (Leads32(lo) | static_cast<std::uint64_t>(Leads32(hi)) << 32) & valid;
  const std::uint64_t candidates = range & ~trail;
  const std::uint64_t runStarts = candidates & ~(candidates << 1);
  const std::uint64_t oddRuns = (candidates + (runStarts & kEven)) & candidates;  // from odd bytes
  const std::uint64_t evenRuns = candidates & ~oddRuns;
  blk.leads = (evenRuns & kEven) | (oddRuns & kOdd);
  const std::uint64_t trails = blk.leads << 1 | trail;
  trail = blk.leads >> 63;
  blk.starts = ~trails & valid;
  return blk;
}

// One bit for each lead << 8 | trail: the pair decodes.
const std::uint64_t* PairBits() {
  static const auto* bits = [] {
    auto* b = new std::uint64_t[0x10000 / 64]();
    const Cp932Table& t = Cp932();
    for (unsigned index = 0; index < 0x10000; ++index) {
      if (t.kind[index >> 8] == Cp932Table::kLead && t.pair[index] != 0) {
        b[index >> 6] |= std::uint64_t{1} << (index & 63);
      }
    }
    return b;
  }();
  return bits;
}

}  // namespace

__attribute__((target("avx2"))) std::size_t ValidateCp932(const char* cs, std::size_t n, bool& ok) {
  auto s = reinterpret_cast<const u8*>(cs);
  const std::uint64_t* bits = PairBits();
  const Cp932Table& t = Cp932();
  std::uint64_t trail = 0;
  std::uint64_t bad = 0;
  std::size_t b = 0;
  // With the byte after each block, a lead at its end has its trail.
  for (; b + 65 <= n; b += 64) {
    const u8* p = s + b;
    const bool trailIn = trail != 0;
    const Split blk = SplitBlock(p, ~std::uint64_t{0}, trail);
    if (blk.high == 0 && !trailIn) continue;
    // A high byte that starts a character and leads nothing must be a single-byte one.
    for (std::uint64_t m = blk.starts & blk.high & ~blk.leads; m != 0; m &= m - 1) {
      bad |= t.kind[p[std::countr_zero(m)]] != Cp932Table::kSingle;
    }
    // Every pair's bit, eight at a time: a lane of a lead byte with its trail, the others
    // pass.
    for (int g = 0; g < 64; g += 8) {
      const unsigned leadBits = static_cast<unsigned>(blk.leads >> g) & 0xFF;
      if (leadBits == 0) continue;
      const __m256i lead =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + g)));
      const __m256i next =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + g + 1)));
      const __m256i index = _mm256_or_si256(_mm256_slli_epi32(lead, 8), next);
      const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bits),
                                                   _mm256_srli_epi32(index, 5), 4);
      const __m256i bit = _mm256_srlv_epi32(words, _mm256_and_si256(index, _mm256_set1_epi32(31)));
      const auto decodes = static_cast<unsigned>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(bit, 31))));
      bad |= (leadBits & ~decodes) != 0;
    }
    if (bad) {
      ok = false;
      return b;
    }
  }
  ok = true;
  // The last block's last lead took its trail from the next block: go on after it.
  return b + (trail != 0 ? 1 : 0);
}

__attribute__((target("avx2"))) Cp932Progress DecodeCp932(const char* cs, std::size_t n,
                                                          std::size_t readable,
                                                          char16_t* const start) {
  auto s = reinterpret_cast<const u8*>(cs);
  const Cp932Table& t = Cp932();
  const CompressTable& ct = Compress();
  const bool decode = start != nullptr;
  // With the padding the last, partial block is done too; without it a block is only taken
  // with the byte after it (a last lead's trail) and room for what its packing writes past
  // the result.
  const bool whole = readable >= n + 64;
  char16_t* out = start;
  std::uint64_t trail = 0;
  bool bad = false;
  std::size_t b = 0;
  for (; b < n && (whole || b + 80 <= n); b += 64) {
    const u8* p = s + b;
    const std::size_t count = n - b < 64 ? n - b : 64;
    const bool last = b + 64 >= n;  // its last lead's trail, if any, lies past the bytes
    const std::uint64_t valid = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    const bool trailIn = trail != 0;
    const Split blk = SplitBlock(p, valid, trail);
    if (blk.high == 0 && !trailIn && !last) {
      // Sixty-four ASCII characters: the units are the bytes.
      if (decode) {
        for (int k = 0; k < 64; k += 16) {
          _mm256_storeu_si256(
              reinterpret_cast<__m256i*>(out + k),
              _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k))));
        }
        out += 64;
      }
      continue;
    }
    std::uint64_t starts = blk.starts;
    // A lead byte that ends the bytes: its character is cut.
    const bool cut = last && (blk.leads >> (count - 1) & 1);
    if (cut) starts &= ~(std::uint64_t{1} << (count - 1));
    // Per 16 bytes: each byte's table index (a lead with its trail, else the byte alone), the
    // units gathered for all of them, and those of the bytes that start a character packed.
    for (std::size_t g = 0; g < count; g += 16) {
      const auto startBits = static_cast<unsigned>(starts >> g) & 0xFFFF;
      if (((blk.high >> g) & 0xFFFF) == 0 && startBits == 0xFFFF) {
        // Sixteen ASCII characters.
        if (decode) {
          _mm256_storeu_si256(
              reinterpret_cast<__m256i*>(out),
              _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g))));
          out += 16;
        }
        continue;
      }
      const __m256i wv =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g)));
      const __m256i wn =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g + 1)));
      const auto leadBits = static_cast<unsigned>(blk.leads >> g) & 0xFFFF;
      const __m256i index = _mm256_blendv_epi8(wv, _mm256_or_si256(_mm256_slli_epi16(wv, 8), wn),
                                               ExpandBits16(leadBits));
      const __m256i gLo =
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.unit),
                                 _mm256_cvtepu16_epi32(_mm256_castsi256_si128(index)), 2);
      const __m256i gHi =
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.unit),
                                 _mm256_cvtepu16_epi32(_mm256_extracti128_si256(index, 1)), 2);
      const __m256i low16 = _mm256_set1_epi32(0xFFFF);
      const __m256i units = _mm256_permute4x64_epi64(
          _mm256_packus_epi32(_mm256_and_si256(gLo, low16), _mm256_and_si256(gHi, low16)), 0xD8);
      // A zero unit from anything but the byte 0x00 does not decode.
      const __m256i zeroUnit = _mm256_cmpeq_epi16(units, _mm256_setzero_si256());
      const __m256i zeroIndex = _mm256_cmpeq_epi16(index, _mm256_setzero_si256());
      const __m256i wrong =
          _mm256_andnot_si256(zeroIndex, _mm256_and_si256(zeroUnit, ExpandBits16(startBits)));
      bad |= !_mm256_testz_si256(wrong, wrong);
      if (decode) out += PackUnits(units, startBits, ct, out);
    }
    if (cut) return {n, static_cast<std::size_t>(out - start), bad, true};
  }
  if (b >= n) return {n, static_cast<std::size_t>(out - start), bad, false};
  // The last block's last lead took its trail from the next block: go on after it.
  return {b + (trail != 0 ? 1 : 0), static_cast<std::size_t>(out - start), bad, false};
}

__attribute__((target("avx2"))) std::size_t EncodeCp932(const char16_t* s, std::size_t n,
                                                        char*& outRef, bool& bad) {
  const Cp932Table& t = Cp932();
  const PackBytes* pack = PairBytes();
  const __m128i highByte = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m128i zero = _mm_setzero_si128();
  char* out = outRef;
  __m128i wrong = _mm_setzero_si128();
  std::size_t i = 0;
  while (i + 16 <= n) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    if (NarrowAscii16(u, v, out)) {
      out += 16;
      i += 16;
      continue;
    }
    for (__m128i w : {u, v}) {
      const __m256i codes32 = _mm256_and_si256(
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.enc), _mm256_cvtepu16_epi32(w), 2),
          low16);
      const __m128i codes =
          _mm_packus_epi32(_mm256_castsi256_si128(codes32), _mm256_extracti128_si256(codes32, 1));
      // No code (0) for anything but U+0000.
      wrong = _mm_or_si128(
          wrong, _mm_andnot_si128(_mm_cmpeq_epi16(w, zero), _mm_cmpeq_epi16(codes, zero)));
      const __m128i one = _mm_cmpeq_epi16(_mm_and_si128(codes, highByte), zero);
      const unsigned mask =
          ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(one, zero))) & 0xFF;
      const __m128i swapped = _mm_or_si128(_mm_srli_epi16(codes, 8), _mm_slli_epi16(codes, 8));
      const PackBytes& e = pack[mask];
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(out),
          _mm_shuffle_epi8(swapped, _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.shuffle))));
      out += e.length;
    }
    i += 16;
  }
  bad |= !_mm_testz_si128(wrong, wrong);
  outRef = out;
  return i;
}

#else

Cp932Progress DecodeCp932(const char*, std::size_t, std::size_t, char16_t*) {
  return {0, 0, false, false};
}
std::size_t ValidateCp932(const char*, std::size_t, bool& ok) {
  ok = true;
  return 0;
}
std::size_t EncodeCp932(const char16_t*, std::size_t, char*&, bool&) { return 0; }

#endif

}  // namespace quindarel::codec::avx2

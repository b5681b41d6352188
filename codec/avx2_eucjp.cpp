#include <cstdint>
#include <vector>

#include "codec/avx2.h"
#include "codec/avx2_leads.h"
#include "codec/avx2_pack.h"
#include "codec/jis_table.h"

namespace quindarel::codec::avx2 {

#ifdef QUINDAREL_AVX2
namespace {

using u8 = unsigned char;

// The units of ASCII and of JIS X 0208 in one table, so that a gather takes both: a byte
// below 0x80 is its own index, the pair lead, trail is 0x80 + (lead - 0xA1) * 94 + trail -
// 0xA1. A pair's 0 is unassigned. One spare entry at the end: the gather reads 4 bytes.
constexpr int kPairBase = 0x80;
constexpr int kPairBias = 0xA1 * JisTable::kCells + 0xA1 - kPairBase;

const char16_t* Units() {
  static const std::vector<char16_t> units = [] {
    std::vector<char16_t> u(kPairBase + JisTable::kCells * JisTable::kCells + 1, 0);
    for (int c = 0; c < 0x80; ++c) u[c] = static_cast<char16_t>(c);
    const JisTable& t = Jis();
    for (int k = 0; k < JisTable::kCells * JisTable::kCells; ++k) u[kPairBase + k] = t.x0208[k];
    return u;
  }();
  return units.data();
}

// For the check alone: the last trail of each lead whose row is assigned from 0xA1 to it
// without a gap (most rows are whole, kana rows end early), else 0; by the lead's high nibble
// (0xA-0xF) and low nibble, for the byte shuffle. Leads of other rows take the table.
struct RowEnds {
  u8 last[6][16];
};

const RowEnds& Ends() {
  static const RowEnds ends = [] {
    RowEnds e{};
    const JisTable& t = Jis();
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
      const char16_t* row = t.x0208 + (lead - 0xA1) * JisTable::kCells;
      int cells = 0;
      while (cells < JisTable::kCells && row[cells] != 0) ++cells;
      bool rest = false;
      for (int k = cells; k < JisTable::kCells; ++k) rest |= row[k] != 0;
      if (cells > 0 && !rest) e.last[(lead >> 4) - 0xA][lead & 15] = static_cast<u8>(0xA0 + cells);
    }
    return e;
  }();
  return ends;
}

__attribute__((target("avx2"))) inline std::uint32_t JisBytes32(__m256i v) {
  const __m256i a =
      _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(static_cast<char>(0xA1))), v);
  const __m256i b =
      _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(static_cast<char>(0xFE))), v);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
}

// All ones in the 16-bit lanes whose bit is set.
__attribute__((target("avx2"))) inline __m256i Lanes16(unsigned bits) {
  const __m256i lane = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                         8192, 16384, static_cast<short>(0x8000));
  return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), lane),
                            lane);
}

// The units of eight lanes: the bytes themselves where none leads a pair, else gathered.
__attribute__((target("avx2"))) inline __m128i Half(const char16_t* units, __m128i index,
                                                    __m128i bytes, unsigned leadBits) {
  if (leadBits == 0) return bytes;
  const __m256i got = _mm256_and_si256(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(units), _mm256_cvtepu16_epi32(index), 2),
      _mm256_set1_epi32(0xFFFF));
  return _mm_packus_epi32(_mm256_castsi256_si128(got), _mm256_extracti128_si256(got, 1));
}

// The decoder, or with decode false the check alone, each compiled on its own.
template <bool decode>
__attribute__((target("avx2"))) inline EucJpProgress Blocks(const u8* s, std::size_t n,
                                                            std::size_t readable,
                                                            char16_t* const start) {
  // The tables are built on first use, and fetched only by a block that needs them: bytes
  // that are not EUC-JP, as a check of another encoding's file meets them, cost none.
  const char16_t* units = nullptr;
  const CompressTable& ct = Compress();
  // With the padding the last, partial block is done too; without it a block is only taken
  // with the byte after it (a last lead's trail).
  const bool whole = readable >= n + 64;
  const __m256i scale = _mm256_set1_epi16(JisTable::kCells);
  const __m256i bias = _mm256_set1_epi16(kPairBias);
  __m256i lastRows[6];
  bool haveRows = false;
  char16_t* out = start;
  std::size_t i = 0;
  while (i < n && (whole || i + 33 <= n)) {
    const u8* p = s + i;
    const std::size_t count = n - i < 32 ? n - i : 32;
    const std::uint32_t valid = count == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << count) - 1;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const std::uint32_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v)) & valid;
    if (high == 0 && count == 32) {
      if constexpr (decode) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        out += 32;
      }
      i += 32;
      continue;
    }
    // SS2, SS3, bytes of no character, pairs cut by ASCII or by the end go to the plain code.
    if ((high & ~JisBytes32(v)) != 0) break;
    const std::uint64_t leads = RunLeads(high);
    if ((leads << 1 & ~std::uint64_t{high} & valid) != 0) break;
    const bool over = (leads >> (count - 1) & 1) != 0;
    if (over && (i + count >= n || p[count] < 0xA1 || p[count] > 0xFE)) break;
    const auto starts = static_cast<std::uint32_t>(~(leads << 1)) & valid;
    if constexpr (!decode) {
      if (!haveRows) {
        for (int h = 0; h < 6; ++h) {
          lastRows[h] = _mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(Ends().last[h])));
        }
        haveRows = true;
      }
      // Each lead's trail against the end of its row: no table needed where all pass.
      const __m256i trails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
      const __m256i nibble = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
      __m256i last = _mm256_setzero_si256();
      for (int h = 0; h < 6; ++h) {
        const __m256i in = _mm256_cmpeq_epi8(nibble, _mm256_set1_epi8(static_cast<char>(0xA + h)));
        last = _mm256_blendv_epi8(last, _mm256_shuffle_epi8(lastRows[h], low), in);
      }
      const __m256i fits = _mm256_cmpeq_epi8(_mm256_min_epu8(trails, last), trails);
      const auto fit = static_cast<std::uint32_t>(_mm256_movemask_epi8(fits));
      if ((leads & ~std::uint64_t{fit}) == 0) {
        i += count + (over ? 1 : 0);
        continue;
      }
    }
    // Per 16 bytes: each byte's index (a lead with its trail, else the byte alone; a trail's
    // is not used), the units gathered, and those of the characters' first bytes packed.
    if (units == nullptr) units = Units();
    __m256i wrong = _mm256_setzero_si256();
    char16_t* at = out;
    for (std::size_t g = 0; g < count; g += 16) {
      const __m256i wv =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g)));
      const __m256i wn =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g + 1)));
      const unsigned startBits = starts >> g & 0xFFFF;
      const __m256i pair =
          _mm256_sub_epi16(_mm256_add_epi16(_mm256_mullo_epi16(wv, scale), wn), bias);
      const __m256i isLead = Lanes16(static_cast<unsigned>(leads >> g) & 0xFFFF);
      // Trails, and bytes past the end, index by their own byte: inside the table.
      const __m256i index = _mm256_blendv_epi8(wv, pair, isLead);
      const auto leadBits = static_cast<unsigned>(leads >> g);
      const __m256i u = _mm256_setr_m128i(
          Half(units, _mm256_castsi256_si128(index), _mm256_castsi256_si128(wv), leadBits & 0xFF),
          Half(units, _mm256_extracti128_si256(index, 1), _mm256_extracti128_si256(wv, 1),
               leadBits >> 8 & 0xFF));
      // An unassigned pair: a lead whose unit is 0.
      wrong = _mm256_or_si256(
          wrong, _mm256_and_si256(isLead, _mm256_cmpeq_epi16(u, _mm256_setzero_si256())));
      if constexpr (decode) at += PackUnits(u, startBits, ct, at);
    }
    if (!_mm256_testz_si256(wrong, wrong)) break;
    out = at;
    i += count + (over ? 1 : 0);
  }
  return {i, static_cast<std::size_t>(out - start)};
}

}  // namespace

__attribute__((target("avx2"))) EucJpProgress DecodeEucJp(const char* s, std::size_t n,
                                                          std::size_t readable, char16_t* out) {
  auto bytes = reinterpret_cast<const u8*>(s);
  return out != nullptr ? Blocks<true>(bytes, n, readable, out)
                        : Blocks<false>(bytes, n, readable, out);
}

__attribute__((target("avx2"))) std::size_t EncodeEucJp(const char16_t* s, std::size_t n,
                                                        char*& outRef) {
  const std::uint16_t* enc = Jis().enc;
  const PackBytes* pack = PairBytes();
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m128i ascii = _mm_set1_epi16(0x7F);
  const __m128i x0212 = _mm_set1_epi16(static_cast<short>(JisTable::kX0212));
  const __m128i eight = _mm_set1_epi16(static_cast<short>(0x8080));
  const __m128i zero = _mm_setzero_si128();
  char* out = outRef;
  std::size_t i = 0;
  while (i + 8 <= n) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (i + 16 <= n) {
      const __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
      if (NarrowAscii16(w, w2, out)) {
        out += 16;
        i += 16;
        continue;
      }
    }
    const __m256i codes32 = _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(enc), _mm256_cvtepu16_epi32(w), 2),
        low16);
    const __m128i codes =
        _mm_packus_epi32(_mm256_castsi256_si128(codes32), _mm256_extracti128_si256(codes32, 1));
    // ASCII is its own byte; any other unit needs a JIS X 0208 code of the table, else the
    // plain code takes its eight units (JIS X 0212, half-width katakana, aliases, faults).
    const __m128i isAscii = _mm_cmpeq_epi16(_mm_max_epu16(w, ascii), ascii);
    const __m128i noCode = _mm_or_si128(_mm_cmpeq_epi16(codes, zero),
                                        _mm_cmpeq_epi16(_mm_and_si128(codes, x0212), x0212));
    if (!_mm_testz_si128(_mm_andnot_si128(isAscii, noCode), _mm_set1_epi8(-1))) break;
    const __m128i bytes = _mm_blendv_epi8(_mm_or_si128(codes, eight), w, isAscii);
    const unsigned mask =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(isAscii, zero))) & 0xFF;
    const __m128i swapped = _mm_or_si128(_mm_srli_epi16(bytes, 8), _mm_slli_epi16(bytes, 8));
    const PackBytes& e = pack[mask];
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(swapped, _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.shuffle))));
    out += e.length;
    i += 8;
  }
  outRef = out;
  return i;
}

#else

EucJpProgress DecodeEucJp(const char*, std::size_t, std::size_t, char16_t*) { return {0, 0}; }
std::size_t EncodeEucJp(const char16_t*, std::size_t, char*&) { return 0; }

#endif

}  // namespace quindarel::codec::avx2

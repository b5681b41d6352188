#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec/avx2_leads.h"
#include "codec/codec.h"
#include "engine/byte_tables.h"

namespace quindarel::bytemap {

#if defined(__x86_64__)
namespace {

__attribute__((target("avx2"))) inline __m256i Load(const unsigned char* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

// Lane j of the result: d[j - k] for k of 1 or 2, the lanes below k from the block before.
template <int k>
__attribute__((target("avx2"))) inline __m256i Later(__m256i d, __m256i before) {
  return _mm256_alignr_epi8(d, _mm256_permute2x128_si256(before, d, 0x21), 16 - k);
}

__attribute__((target("avx2"))) inline __m256i Between(__m256i v, std::uint8_t lo,
                                                       std::uint8_t hi) {
  const __m256i x = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
  const __m256i span = _mm256_set1_epi8(static_cast<char>(hi - lo));
  return _mm256_cmpeq_epi8(_mm256_max_epu8(x, span), span);
}

// UTF-8 ToKatakana, 32 bytes at a time with no branch on the text: at each E3 that starts
// ぁ..ゖ or ゝゞ, the code point moves up by 0x60, which is +1 or +2 on the second byte and
// +0x20 or -0x20 on the third. The deltas are worked out at the lead byte and carried to
// the bytes after it, across the block edge too. Spaces map with it when asked.
__attribute__((target("avx2"))) bool Utf8Katakana(std::string_view line, char* out,
                                                  std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  __m256i d1Before = _mm256_setzero_si256(), d2Before = _mm256_setzero_si256();
  unsigned moved = 0;
  for (std::size_t i = 0; i < n; i += 32) {
    const __m256i v0 = Load(s + i), v1 = Load(s + i + 1), v2 = Load(s + i + 2);
    const __m256i lead = _mm256_cmpeq_epi8(v0, _mm256_set1_epi8(static_cast<char>(0xE3)));
    const __m256i row81 =
        _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x81))));
    const __m256i row82 =
        _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x82))));
    // ぁ..た (E3 81 81..9F) and だ..ゖ, ゝゞ (E3 82 80..96, 9D, 9E): the third byte +0x20;
    // だ..み (E3 81 A0..BF): the second byte +2 and the third -0x20.
    const __m256i up = _mm256_or_si256(
        _mm256_and_si256(row81, Between(v2, 0x81, 0x9F)),
        _mm256_and_si256(row82, _mm256_or_si256(Between(v2, 0x80, 0x96), Between(v2, 0x9D, 0x9E))));
    const __m256i down = _mm256_and_si256(row81, Between(v2, 0xA0, 0xBF));
    const __m256i d1 = _mm256_or_si256(_mm256_and_si256(up, _mm256_set1_epi8(1)),
                                       _mm256_and_si256(down, _mm256_set1_epi8(2)));
    const __m256i d2 =
        _mm256_or_si256(_mm256_and_si256(up, _mm256_set1_epi8(0x20)),
                        _mm256_and_si256(down, _mm256_set1_epi8(static_cast<char>(0xE0))));
    const __m256i r =
        _mm256_add_epi8(v0, _mm256_add_epi8(Later<1>(d1, d1Before), Later<2>(d2, d2Before)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
    unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(up, down)));
    if (n - i < 32) m &= (1u << (n - i)) - 1;
    moved |= m;
    d1Before = d1;
    d2Before = d2;
  }
  changed = moved != 0;
  size = n;
  return true;
}

template <int kDims>
__attribute__((target("avx2"))) inline __m256i Table(const Boxes<kDims>& b, int d) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.bits[d])));
}

__attribute__((target("avx2"))) inline __m256i HighNibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

__attribute__((target("avx2"))) inline __m256i LowNibbles(__m256i v) {
  return _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
}

// The bytes whose boxes are not empty, one bit each.
__attribute__((target("avx2"))) inline std::uint32_t InBoxes(__m256i boxes) {
  return ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(boxes, _mm256_setzero_si256())));
}

// Copies n bytes, n at most 64, from s to o, and up to 64 more that do not matter: always all 64,
// since a branch on n, which the text decides, costs more than the second store.
__attribute__((target("avx2"))) inline void CopyUpTo64(char* o, const unsigned char* s,
                                                       std::size_t) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Load(s));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), Load(s + 32));
}

// The other UTF-8 conversions, 32 bytes at a time: the characters that may move (the stops)
// are found for the whole block by the nibbles of their first three bytes; the bytes between
// them are copied as they are and each stop is written from its table entry, without going
// back to the start of a block after it. A character cut by the block's end is finished at
// the stop, or copied on with the next block.
__attribute__((target("avx2"))) bool Utf8Stops(const ByteConvert::Tables& t, std::string_view line,
                                               char* out, std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const Entry* entries = t.entry[0].data();
  const __m256i t0 = Table(t.utf8Stops, 0), t1 = Table(t.utf8Stops, 1), t2 = Table(t.utf8Stops, 2),
                t3 = Table(t.utf8Stops, 3), t4 = Table(t.utf8Stops, 4);
  const __m256i fourLead = _mm256_set1_epi8(static_cast<char>(0xF0));
  Entry allSame = kSame, flags = 0;
  std::uint32_t beyondBmp = 0;
  while (s < e) {
    const auto left = static_cast<std::size_t>(e - s);
    const __m256i v0 = Load(s), v1 = Load(s + 1), v2 = Load(s + 2);
    __m256i boxes = _mm256_and_si256(_mm256_shuffle_epi8(t0, HighNibbles(v0)),
                                     _mm256_shuffle_epi8(t1, LowNibbles(v0)));
    boxes = _mm256_and_si256(boxes, _mm256_shuffle_epi8(t2, HighNibbles(v1)));
    boxes = _mm256_and_si256(boxes, _mm256_shuffle_epi8(t3, LowNibbles(v1)));
    boxes = _mm256_and_si256(boxes, _mm256_shuffle_epi8(t4, HighNibbles(v2)));
    std::uint32_t stops = InBoxes(boxes);
    std::uint32_t inLine = ~std::uint32_t{0};
    if (left < 32) inLine = (std::uint32_t{1} << left) - 1;
    stops &= inLine;
    beyondBmp |= static_cast<std::uint32_t>(
                     _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v0, fourLead), v0))) &
                 inLine;
    const unsigned char* const blockEnd = s + std::min<std::size_t>(32, left);
    const unsigned char* cur = s;
    while (stops != 0) {
      const unsigned char* at = s + std::countr_zero(stops);
      stops &= stops - 1;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Load(cur));
      o += at - cur;
      const unsigned b = at[0];
      const unsigned len = 1 + (b >= 0xC0) + (b >= 0xE0);
      const unsigned index = len == 1   ? b
                             : len == 2 ? (b & 0x1F) << 6 | (at[1] & 0x3Fu)
                                        : (b & 0x0F) << 12 | (at[1] & 0x3Fu) << 6 | (at[2] & 0x3Fu);
      const Entry en = entries[index];
      std::memcpy(o, &en, sizeof en);  // little-endian: the bytes come first
      o += EntryLength(en);
      allSame &= en;
      flags |= en;
      cur = at + len;
    }
    if (cur < blockEnd) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Load(cur));
      o += blockEnd - cur;
      cur = blockEnd;
    }
    s = cur;
  }
  // Beyond the BMP the tables hold nothing: such a character either never moves (its bytes
  // were copied) or sends the line to UTF-16.
  if ((flags & kFallback) || (beyondBmp != 0 && t.fourByteFallback)) return false;
  size = static_cast<std::size_t>(o - out);
  changed = !Same(allSame);
  return true;
}

// The last byte of each half-width result of a row of E3 (64 codes, four tables of sixteen),
// looked up by the low six bits of v.
__attribute__((target("avx2"))) inline __m256i HalfPart(const std::uint8_t* part, __m256i low) {
  return _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(part))), low);
}

__attribute__((target("avx2"))) inline __m256i HalfRow(const std::uint8_t* row, __m256i v) {
  const __m256i low = LowNibbles(v);
  // Bits 4 and 5 of v as each byte's sign, which picks the table.
  const __m256i bit4 = _mm256_slli_epi16(v, 3), bit5 = _mm256_slli_epi16(v, 2);
  return _mm256_blendv_epi8(
      _mm256_blendv_epi8(HalfPart(row, low), HalfPart(row + 16, low), bit4),
      _mm256_blendv_epi8(HalfPart(row + 32, low), HalfPart(row + 48, low), bit4), bit5);
}

// Bit k of m as all ones in byte k.
__attribute__((target("avx2"))) inline __m256i BytesOfBits(std::uint32_t m) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  const __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), spread);
  return _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
}

// For each byte m of eight bits, the places of its set bits from the lowest, as the indexes of
// a shuffle that gathers those bytes of eight to the front.
struct Gather8 {
  std::uint64_t at[256];
};

constexpr Gather8 MakeGather8() {
  Gather8 g{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if (m >> b & 1) g.at[m] |= std::uint64_t{b} << (8 * k++);
    }
  }
  return g;
}

alignas(64) constexpr Gather8 kGather8 = MakeGather8();

// Writes the bytes of one 16-byte lane whose bits are set in keep, in order, at o, and up to 16
// more that do not matter; returns the end of what counts.
__attribute__((target("avx2"))) inline char* Gather16(__m128i v, unsigned keep, char* o) {
  const unsigned lo = keep & 0xFF, hi = keep >> 8 & 0xFF;
  const __m128i at = _mm_add_epi8(_mm_set_epi64x(static_cast<long long>(kGather8.at[hi]),
                                                 static_cast<long long>(kGather8.at[lo])),
                                  _mm_set_epi64x(0x0808080808080808LL, 0));
  const __m128i g = _mm_shuffle_epi8(v, at);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), g);
  o += std::popcount(lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(g, g));
  return o + std::popcount(hi);
}

// The same for a block of 32 bytes.
__attribute__((target("avx2"))) inline char* Gather32(__m256i v, std::uint32_t keep, char* o) {
  o = Gather16(_mm256_castsi256_si128(v), keep & 0xFFFF, o);
  return Gather16(_mm256_extracti128_si256(v, 1), keep >> 16, o);
}

// UTF-8 ToNarrow, 32 bytes at a time. Each character E3 80, 82 or 83 xx whose result is a
// half-width form of three bytes (katakana, the long mark, 、。「」・) is worked out in the
// vector from the tables, as deltas at its lead byte carried to the bytes after it, across the
// block edge too; a voiced kana the same, as its kana, with the mark after it. A character
// whose result is one ASCII byte (the full-width forms of ASCII, the ideographic space) has it
// at its lead byte, and its other two bytes are dropped, across the block edge too: the bytes
// of the block that are left are gathered to the front. The other stops (the rest of the
// full-width forms, and a voiced kana cut by the block's end or in a block with another stop)
// are written from their entries between the gathered pieces of the block; one cut by the
// block's end is finished there, and the next block starts after it.
__attribute__((target("avx2"))) bool Utf8Narrow(const ByteConvert::Tables& t, std::string_view line,
                                                char* out, std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const Entry* entries = t.entry[0].data();
  const __m256i otherLeads =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.otherStops)));
  const __m256i groups =
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                       32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i e3 = _mm256_set1_epi8(static_cast<char>(0xE3));
  const __m256i ef = _mm256_set1_epi8(static_cast<char>(0xEF));
  const __m256i r80 = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i r82 = _mm256_set1_epi8(static_cast<char>(0x82));
  const __m256i r83 = _mm256_set1_epi8(static_cast<char>(0x83));
  const __m256i rBC = _mm256_set1_epi8(static_cast<char>(0xBC));
  const __m256i rBD = _mm256_set1_epi8(static_cast<char>(0xBD));
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  // All ones where the full-width forms of ASCII are done here.
  const __m256i wideAscii = _mm256_set1_epi8(t.wideAscii ? -1 : 0);
  __m256i d1Before = _mm256_setzero_si256(), d2Before = _mm256_setzero_si256();
  __m256i shortBefore = _mm256_setzero_si256();
  Entry allSame = kSame, flags = 0;
  std::uint32_t moved = 0;
  while (s < e) {
    const auto left = static_cast<std::size_t>(e - s);
    const __m256i v0 = Load(s);
    if (_mm256_movemask_epi8(v0) == 0 && left >= 32) {
      // ASCII: no stop starts here, and no character cut by the block before ends here.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v0);
      s += 32;
      o += 32;
      d1Before = d2Before = shortBefore = _mm256_setzero_si256();
      continue;
    }
    const __m256i v1 = Load(s + 1), v2 = Load(s + 2);
    // The other stops: by the lead byte (E0..EF) and the group of eight its second byte is in.
    const __m256i other = _mm256_and_si256(
        Between(v0, 0xE0, 0xEF),
        _mm256_and_si256(_mm256_shuffle_epi8(otherLeads, LowNibbles(v0)),
                         _mm256_shuffle_epi8(groups, LowNibbles(_mm256_srli_epi16(v1, 3)))));
    std::uint32_t inLine = ~std::uint32_t{0};
    if (left < 32) inLine = (std::uint32_t{1} << left) - 1;
    const __m256i lead = _mm256_cmpeq_epi8(v0, e3);
    const __m256i in80 = _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, r80));
    const __m256i in82 = _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, r82));
    const __m256i in83 = _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, r83));
    const __m256i code =
        _mm256_or_si256(_mm256_and_si256(in80, HalfRow(t.halfRows[0], v2)),
                        _mm256_or_si256(_mm256_and_si256(in82, HalfRow(t.halfRows[1], v2)),
                                        _mm256_and_si256(in83, HalfRow(t.halfRows[2], v2))));
    // The voiced kana, by the last byte of their marks.
    const __m256i mark = _mm256_or_si256(_mm256_and_si256(in82, HalfRow(t.markRows[0], v2)),
                                         _mm256_and_si256(in83, HalfRow(t.markRows[1], v2)));
    const __m256i voiced = _mm256_cmpgt_epi8(_mm256_setzero_si256(), mark);
    const std::uint32_t voicedAt =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(voiced)) & inLine;
    // The full-width forms of ASCII: EF BC 81..BF less 0x60, EF BD 80..9E less 0x20.
    const __m256i leadEF = _mm256_and_si256(wideAscii, _mm256_cmpeq_epi8(v0, ef));
    const __m256i rowBC = _mm256_cmpeq_epi8(v1, rBC);
    const __m256i wide = _mm256_and_si256(
        leadEF,
        _mm256_or_si256(_mm256_and_si256(rowBC, Between(v2, 0x81, 0xBF)),
                        _mm256_and_si256(_mm256_cmpeq_epi8(v1, rBD), Between(v2, 0x80, 0x9E))));
    const __m256i wideByte = _mm256_sub_epi8(
        v2, _mm256_blendv_epi8(_mm256_set1_epi8(0x20), _mm256_set1_epi8(0x60), rowBC));
    // Codes 0x80 and up are half-width forms, 2..7F one byte; 1 leaves the character to its
    // entry.
    const __m256i entryDecides = _mm256_cmpeq_epi8(code, one);
    const __m256i isHalf = _mm256_cmpgt_epi8(_mm256_setzero_si256(), code);
    const __m256i oneByte = _mm256_cmpgt_epi8(code, one);
    const __m256i shortened = _mm256_or_si256(oneByte, wide);
    std::uint32_t stops =
        (InBoxes(_mm256_andnot_si256(
             _mm256_or_si256(_mm256_or_si256(in80, wide), _mm256_or_si256(in82, in83)), other)) |
         static_cast<std::uint32_t>(_mm256_movemask_epi8(entryDecides))) &
        inLine;
    moved |= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(isHalf, shortened))) &
             inLine;
    // The half-width forms: EF BD A0..BF or EF BE 80..9F, by the last byte.
    const __m256i upper =
        _mm256_cmpeq_epi8(_mm256_max_epu8(code, _mm256_set1_epi8(static_cast<char>(0xA0))), code);
    const __m256i d0 = _mm256_and_si256(isHalf, _mm256_set1_epi8(0x0C));  // E3 to EF
    const __m256i second = _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(0xBE)),
                                              _mm256_set1_epi8(static_cast<char>(0xBD)), upper);
    const __m256i d1 = _mm256_and_si256(isHalf, _mm256_sub_epi8(second, v1));
    const __m256i d2 = _mm256_and_si256(isHalf, _mm256_sub_epi8(code, v2));
    const __m256i r = _mm256_blendv_epi8(
        _mm256_add_epi8(_mm256_add_epi8(v0, d0),
                        _mm256_add_epi8(Later<1>(d1, d1Before), Later<2>(d2, d2Before))),
        _mm256_blendv_epi8(code, wideByte, wide), shortened);
    // The bytes after a character made one byte go; so do those of the stops, which are
    // written apart.
    const __m256i droppedBytes =
        _mm256_or_si256(Later<1>(shortened, shortBefore), Later<2>(shortened, shortBefore));
    const auto dropped = static_cast<std::uint32_t>(_mm256_movemask_epi8(droppedBytes));
    std::uint32_t keep = ~dropped & inLine;
    d1Before = d1;
    d2Before = d2;
    shortBefore = shortened;
    if (stops == 0 && voicedAt >> 30 == 0) [[likely]] {
      // No stop, and the voiced kana, which take six bytes each, end within the block: every
      // byte of the block has two places, the second kept only for those kana, whose six
      // bytes are the half-width kana's three (as r has them) and EF BE with the mark's byte,
      // spread over their three places as (EF, second) (last, EF) (BE, mark). Always both
      // places, since a branch on whether there is a voiced kana, which the text decides,
      // costs more than the gathers it saves.
      const __m256i at1 = Later<1>(voiced, _mm256_setzero_si256());
      const __m256i at2 = Later<2>(voiced, _mm256_setzero_si256());
      const __m256i first = _mm256_blendv_epi8(_mm256_blendv_epi8(r, Later<1>(code, code), at1),
                                               _mm256_set1_epi8(static_cast<char>(0xBE)), at2);
      const __m256i next =
          _mm256_blendv_epi8(_mm256_blendv_epi8(Later<2>(mark, mark), ef, at1), second, voiced);
      const __m256i inLineBytes = _mm256_cmpgt_epi8(
          _mm256_set1_epi8(static_cast<char>(std::min<std::size_t>(32, left))), iota);
      const __m256i keepFirst = _mm256_andnot_si256(droppedBytes, inLineBytes);
      const __m256i keepNext =
          _mm256_and_si256(inLineBytes, _mm256_or_si256(voiced, _mm256_or_si256(at1, at2)));
      const __m256i lo = _mm256_unpacklo_epi8(first, next), hi = _mm256_unpackhi_epi8(first, next);
      const auto keepLo = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_unpacklo_epi8(keepFirst, keepNext)));
      const auto keepHi = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_unpackhi_epi8(keepFirst, keepNext)));
      o = Gather16(_mm256_castsi256_si128(lo), keepLo & 0xFFFF, o);
      o = Gather16(_mm256_castsi256_si128(hi), keepHi & 0xFFFF, o);
      o = Gather16(_mm256_extracti128_si256(lo, 1), keepLo >> 16, o);
      o = Gather16(_mm256_extracti128_si256(hi, 1), keepHi >> 16, o);
      s += std::min<std::size_t>(32, left);
      continue;
    }
    // Else the voiced kana too are written from their entries.
    stops |= voicedAt;
    unsigned from = 0;  // where the block's next piece starts
    do {
      const unsigned k = static_cast<unsigned>(std::countr_zero(stops));
      stops &= stops - 1;
      const unsigned char* at = s + k;
      o = Gather32(r, keep & ((std::uint32_t{1} << k) - 1), o);
      const Entry en = entries[(at[0] & 0x0Fu) << 12 | (at[1] & 0x3Fu) << 6 | (at[2] & 0x3Fu)];
      allSame &= en;
      flags |= en;
      std::memcpy(o, &en, sizeof en);  // little-endian: the bytes come first
      o += EntryLength(en);
      from = k + 3;
      keep &= from >= 32 ? 0 : ~std::uint32_t{0} << from;
    } while (stops != 0);
    o = Gather32(r, keep, o);
    if (from > 32) {
      // The last stop was cut by the block's end and is written: the next block starts after
      // it, on a character, with nothing to carry.
      s += from;
      d1Before = d2Before = shortBefore = _mm256_setzero_si256();
    } else {
      s += std::min<std::size_t>(32, left);
    }
  }
  if (flags & kFallback) return false;
  size = static_cast<std::size_t>(o - out);
  changed = moved != 0 || !Same(allSame);
  return true;
}

// The wider kernels: AVX-512 with its byte permutes (VBMI) and compression (VBMI2).
#define QUINDAREL_WIDE \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt,popcnt")))

// Lanes 0..n-1 of a block of 64, for n of any sign.
inline std::uint64_t FirstLanes(std::ptrdiff_t n) {
  return n <= 0 ? 0 : n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// The indexes the wide kernel permutes by: each lane's own less one and less two (the lead byte
// of the lane one or two after it), and the two halves of the lanes of two vectors taken in
// turn.
struct WideLanes {
  std::uint8_t back1[64], back2[64], pairedLo[64], pairedHi[64];
};

constexpr WideLanes MakeWideLanes() {
  WideLanes w{};
  for (unsigned j = 0; j < 64; ++j) {
    w.back1[j] = static_cast<std::uint8_t>((j + 63) & 63);
    w.back2[j] = static_cast<std::uint8_t>((j + 62) & 63);
    w.pairedLo[j] = static_cast<std::uint8_t>(j / 2 + (j % 2) * 64);
    w.pairedHi[j] = static_cast<std::uint8_t>(32 + j / 2 + (j % 2) * 64);
  }
  return w;
}

alignas(64) constexpr WideLanes kWideLanes = MakeWideLanes();

QUINDAREL_WIDE inline __m512i Load64(const void* p) { return _mm512_loadu_si512(p); }

QUINDAREL_WIDE inline std::uint64_t InRange64(__m512i v, std::uint8_t lo, std::uint8_t hi) {
  return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(lo))),
                                _mm512_set1_epi8(static_cast<char>(hi - lo)));
}

// A bit for each of a block's 128 places (two a lane) that the wide kernels fill.
__extension__ typedef unsigned __int128 Places;

// A block's places, two a lane, lane by lane: first's byte then next's, kept where keepFirst
// and keepNext say.
QUINDAREL_WIDE inline void Spread(__m512i first, __m512i next, std::uint64_t keepFirst,
                                  std::uint64_t keepNext, __m512i& lo, __m512i& hi,
                                  std::uint64_t& keepLo, std::uint64_t& keepHi) {
  constexpr std::uint64_t kEven = 0x5555555555555555u, kOdd = ~kEven;
  lo = _mm512_permutex2var_epi8(first, Load64(kWideLanes.pairedLo), next);
  hi = _mm512_permutex2var_epi8(first, Load64(kWideLanes.pairedHi), next);
  keepLo = _pdep_u64(keepFirst, kEven) | _pdep_u64(keepNext, kOdd);
  keepHi = _pdep_u64(keepFirst >> 32, kEven) | _pdep_u64(keepNext >> 32, kOdd);
}

// Writes each stop's entry over the places of its lanes (room of them from its lane's first,
// as many kept as the entry has bytes): entryAt(k) gives the entry and room of the stop at lane
// k. lo and hi hold a block's places, two a lane, keepLo and keepHi which are kept.
template <typename EntryAt>
QUINDAREL_WIDE inline void PlaceStops(std::uint64_t stops, EntryAt entryAt, Entry& allSame,
                                      Entry& flags, __m512i& lo, __m512i& hi, std::uint64_t& keepLo,
                                      std::uint64_t& keepHi) {
  alignas(64) unsigned char places[128 + 8];  // a last entry's bytes may go past the block
  _mm512_store_si512(places, lo);
  _mm512_store_si512(places + 64, hi);
  Places keep = static_cast<Places>(keepHi) << 64 | keepLo;
  do {
    const auto k = static_cast<unsigned>(std::countr_zero(stops));
    stops &= stops - 1;
    const auto [en, room] = entryAt(k);
    allSame &= en;
    flags |= en;
    std::memcpy(places + 2 * k, &en, room);  // little-endian: the bytes come first
    keep = (keep & ~(static_cast<Places>((1u << room) - 1) << (2 * k))) |
           static_cast<Places>((1u << EntryLength(en)) - 1) << (2 * k);
  } while (stops != 0);
  lo = _mm512_load_si512(places);
  hi = _mm512_load_si512(places + 64);
  keepLo = static_cast<std::uint64_t>(keep);
  keepHi = static_cast<std::uint64_t>(keep >> 64);
}

// A block of ASCII (the rest of the line, if shorter) copied as it is, s and o past it; false,
// and nothing done, when the block holds another byte.
QUINDAREL_WIDE inline bool CopiedAscii(__m512i v0, std::ptrdiff_t left, const unsigned char*& s,
                                       char*& o) {
  if (_mm512_movepi8_mask(v0) != 0) return false;
  _mm512_storeu_si512(o, v0);
  const std::ptrdiff_t n = std::min<std::ptrdiff_t>(64, left);
  s += n;
  o += n;
  return true;
}

// Writes the kept places of a block to o, packed; returns where they end.
QUINDAREL_WIDE inline char* PackPlaces(char* o, __m512i lo, __m512i hi, std::uint64_t keepLo,
                                       std::uint64_t keepHi) {
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keepLo, lo));
  o += std::popcount(keepLo);
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keepHi, hi));
  return o + std::popcount(keepHi);
}

// UTF-8 ToNarrow as Utf8Narrow does it, 64 bytes at a time, each block starting on a character:
// one cut by the block's end is left to the next block, which starts at its lead byte, so that
// nothing is carried from block to block. The results are worked out in place, each lane
// giving up to two bytes: its own (or its result's), and for a voiced kana the mark's bytes, as
// (EF, second) (last, EF) (BE, mark) over its three lanes. A stop's entry, up to six bytes, takes
// its three lanes' two places each; the places kept are compressed to the front.
QUINDAREL_WIDE bool Utf8NarrowWide(const ByteConvert::Tables& t, std::string_view line, char* out,
                                   std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const Entry* entries = t.entry[0].data();
  const __m512i row80 = Load64(t.halfRows[0]), row82 = Load64(t.halfRows[1]),
                row83 = Load64(t.halfRows[2]);
  const __m512i mark82 = Load64(t.markRows[0]), mark83 = Load64(t.markRows[1]);
  // (The zeroing form: the plain one leaves GCC's header warning of an unset value.)
  const __m512i otherLeads = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.otherStops)));
  const __m512i groups = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
  const __m512i back1 = Load64(kWideLanes.back1), back2 = Load64(kWideLanes.back2);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i ef = _mm512_set1_epi8(static_cast<char>(0xEF));
  const __m512i one = _mm512_set1_epi8(1);
  const std::uint64_t wideAscii = t.wideAscii ? ~std::uint64_t{0} : 0;
  Entry allSame = kSame, flags = 0;
  std::uint64_t moved = 0;
  while (s < e) {
    const auto left = static_cast<std::ptrdiff_t>(e - s);
    // Masked loads: nothing is read past the line.
    const __m512i v0 = _mm512_maskz_loadu_epi8(FirstLanes(left), s);
    // ASCII: it never moves where these kernels run, and no character starts here that the
    // next block would go on with.
    if (CopiedAscii(v0, left, s, o)) continue;
    const __m512i v1 = _mm512_maskz_loadu_epi8(FirstLanes(left - 1), s + 1);
    const __m512i v2 = _mm512_maskz_loadu_epi8(FirstLanes(left - 2), s + 2);
    std::ptrdiff_t count = std::min<std::ptrdiff_t>(64, left);
    if (left > 64 && (s[64] & 0xC0) == 0x80) {
      // The block ends before its last lead byte, whose character the byte after it goes on.
      const std::uint64_t starts =
          ~_mm512_cmplt_epi8_mask(v0, _mm512_set1_epi8(static_cast<char>(0xC0)));
      count = starts > 1 ? 63 - static_cast<std::ptrdiff_t>(_lzcnt_u64(starts)) : 64;
    }
    const std::uint64_t block = FirstLanes(count);
    const std::uint64_t lead =
        _mm512_cmpeq_epi8_mask(v0, _mm512_set1_epi8(static_cast<char>(0xE3)));
    const std::uint64_t in80 =
        lead & _mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8(static_cast<char>(0x80)));
    const std::uint64_t in82 =
        lead & _mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8(static_cast<char>(0x82)));
    const std::uint64_t in83 =
        lead & _mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8(static_cast<char>(0x83)));
    // The rows' tables of 64 by the low six bits of the third byte.
    __m512i code = _mm512_maskz_permutexvar_epi8(in80, v2, row80);
    code = _mm512_mask_permutexvar_epi8(code, in82, v2, row82);
    code = _mm512_mask_permutexvar_epi8(code, in83, v2, row83);
    __m512i mark = _mm512_maskz_permutexvar_epi8(in82, v2, mark82);
    mark = _mm512_mask_permutexvar_epi8(mark, in83, v2, mark83);
    const std::uint64_t voiced = _mm512_movepi8_mask(mark) & block;
    // The full-width forms of ASCII: EF BC 81..BF less 0x60, EF BD 80..9E less 0x20.
    const std::uint64_t rowBC =
        _mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8(static_cast<char>(0xBC)));
    const std::uint64_t rowBD =
        _mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8(static_cast<char>(0xBD)));
    const std::uint64_t wide =
        wideAscii & _mm512_cmpeq_epi8_mask(v0, ef) &
        ((rowBC & InRange64(v2, 0x81, 0xBF)) | (rowBD & InRange64(v2, 0x80, 0x9E)));
    const __m512i wideByte = _mm512_sub_epi8(
        v2, _mm512_mask_blend_epi8(rowBC, _mm512_set1_epi8(0x20), _mm512_set1_epi8(0x60)));
    // Codes 0x80 and up are half-width forms, 2..7F one byte; 1 leaves the character to its
    // entry.
    const std::uint64_t isHalf = _mm512_movepi8_mask(code);
    const std::uint64_t shortened = _mm512_cmpgt_epi8_mask(code, one) | wide;
    const std::uint64_t other =
        InRange64(v0, 0xE0, 0xEF) & ~(in80 | in82 | in83 | wide) &
        _mm512_test_epi8_mask(
            _mm512_shuffle_epi8(otherLeads, _mm512_and_si512(v0, nibble)),
            _mm512_shuffle_epi8(groups, _mm512_and_si512(_mm512_srli_epi16(v1, 3), nibble)));
    std::uint64_t stops = (other | _mm512_cmpeq_epi8_mask(code, one)) & block;
    moved |= (isHalf | shortened) & block;
    // The half-width forms: EF BD A0..BF or EF BE 80..9F, by the last byte; a voiced kana's
    // mark after it.
    const __m512i second = _mm512_mask_blend_epi8(
        _mm512_cmpge_epu8_mask(code, _mm512_set1_epi8(static_cast<char>(0xA0))),
        _mm512_set1_epi8(static_cast<char>(0xBE)), _mm512_set1_epi8(static_cast<char>(0xBD)));
    const __m512i after1 = _mm512_mask_blend_epi8(voiced, second, code);
    const __m512i after2 =
        _mm512_mask_blend_epi8(voiced, code, _mm512_set1_epi8(static_cast<char>(0xBE)));
    __m512i first =
        _mm512_mask_blend_epi8(shortened, v0, _mm512_mask_blend_epi8(wide, code, wideByte));
    first = _mm512_mask_mov_epi8(first, isHalf, ef);
    first = _mm512_mask_permutexvar_epi8(first, isHalf << 1, back1, after1);
    first = _mm512_mask_permutexvar_epi8(first, isHalf << 2, back2, after2);
    __m512i next = _mm512_maskz_mov_epi8(voiced, second);
    next = _mm512_mask_mov_epi8(next, voiced << 1, ef);
    next = _mm512_mask_permutexvar_epi8(next, voiced << 2, back2, mark);
    // The bytes after a character made one byte go.
    const std::uint64_t keepFirst = block & ~(shortened << 1 | shortened << 2);
    const std::uint64_t keepNext = voiced | voiced << 1 | voiced << 2;
    __m512i lo, hi;
    std::uint64_t keepLo, keepHi;
    Spread(first, next, keepFirst, keepNext, lo, hi, keepLo, keepHi);
    if (stops != 0) {
      // Each stop's entry over its six places.
      PlaceStops(
          stops,
          [&](unsigned k) {
            const unsigned char* at = s + k;
            return std::pair{
                entries[(at[0] & 0x0Fu) << 12 | (at[1] & 0x3Fu) << 6 | (at[2] & 0x3Fu)],
                static_cast<unsigned>(kMaxEntryBytes)};
          },
          allSame, flags, lo, hi, keepLo, keepHi);
    }
    o = PackPlaces(o, lo, hi, keepLo, keepHi);
    s += count;
  }
  if (flags & kFallback) return false;
  size = static_cast<std::size_t>(o - out);
  changed = moved != 0 || !Same(allSame);
  return true;
}

// A set of bytes given by boxes over their two nibbles (Boxes<2>), one bit each.
QUINDAREL_WIDE inline std::uint64_t InBoxes64(__m512i v, __m512i t0, __m512i t1) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i boxes =
      _mm512_and_si512(_mm512_shuffle_epi8(t0, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)),
                       _mm512_shuffle_epi8(t1, _mm512_and_si512(v, nibble)));
  return _mm512_test_epi8_mask(boxes, boxes);
}

QUINDAREL_WIDE inline __m512i Table16x4(const std::uint8_t (&t)[16]) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// Checked Windows-31J by its stops as PairStops does it, 64 bytes at a time, each block starting
// on a character: a pair cut by the block's end is left to the next block. The pairs of rows 81,
// 82 and 83 with trails 40..BF are looked up in the vector (pairRows), each lane giving up to two
// bytes: the lead's lane the result's first byte and its second (a voiced mark), the trail's
// lane nothing; every other pair or single byte that may move is a stop written from its entry
// over its lanes' places. The places kept are compressed to the front.
QUINDAREL_WIDE bool Cp932StopsWide(const ByteConvert::Tables& t, std::string_view line, char* out,
                                   std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const Entry* entries = t.entry[0].data();
  __m512i rows[3][2], marks[3][2];
  for (int r = 0; r < 3; ++r) {
    for (int h = 0; h < 2; ++h) {
      rows[r][h] = Load64(t.pairRows[r] + 64 * h);
      marks[r][h] = Load64(t.pairMarks[r] + 64 * h);
    }
  }
  const __m512i s0 = Table16x4(t.singleStops.bits[0]), s1 = Table16x4(t.singleStops.bits[1]);
  const __m512i l0 = Table16x4(t.otherLeads.bits[0]), l1 = Table16x4(t.otherLeads.bits[1]);
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i trailBase = _mm512_set1_epi8(0x40);
  const __m512i tailTrail = _mm512_set1_epi8(static_cast<char>(0xC0));
  Entry allSame = kSame, flags = 0;
  std::uint64_t moved = 0;
  while (s < e) {
    const auto left = static_cast<std::ptrdiff_t>(e - s);
    // Masked loads: nothing is read past the line.
    const std::uint64_t valid = FirstLanes(left);
    const __m512i v0 = _mm512_maskz_loadu_epi8(valid, s);
    if (CopiedAscii(v0, left, s, o)) continue;
    const __m512i v1 = _mm512_maskz_loadu_epi8(FirstLanes(left - 1), s + 1);
    const std::uint64_t range =
        (InRange64(v0, codec::kCp932LeadRanges[0][0], codec::kCp932LeadRanges[0][1]) |
         InRange64(v0, codec::kCp932LeadRanges[1][0], codec::kCp932LeadRanges[1][1])) &
        valid;
    std::uint64_t leads = codec::avx2::RunLeads(range);
    std::ptrdiff_t count = std::min<std::ptrdiff_t>(64, left);
    if (leads >> (count - 1) & 1) {
      if (count == left) return false;  // a lead byte that ends the line
      count = 63;                       // the pair goes on in the next block
      leads &= ~(std::uint64_t{1} << 63);
    }
    const std::uint64_t block = FirstLanes(count);
    const std::uint64_t singles = block & ~leads & ~(leads << 1);
    const std::uint64_t in81 = leads & _mm512_cmpeq_epi8_mask(v0, _mm512_set1_epi8(-0x7F));
    const std::uint64_t in82 = leads & _mm512_cmpeq_epi8_mask(v0, _mm512_set1_epi8(-0x7E));
    const std::uint64_t in83 = leads & _mm512_cmpeq_epi8_mask(v0, _mm512_set1_epi8(-0x7D));
    const std::uint64_t low = _mm512_cmplt_epu8_mask(v1, tailTrail);
    // The rows' tables of 128 by the trail less 0x40.
    const __m512i index = _mm512_sub_epi8(v1, trailBase);
    const std::uint64_t inRow[3] = {in81 & low, in82 & low, in83 & low};
    __m512i code = _mm512_setzero_si512(), mark = _mm512_setzero_si512();
    for (int r = 0; r < 3; ++r) {
      code = _mm512_mask_mov_epi8(code, inRow[r],
                                  _mm512_permutex2var_epi8(rows[r][0], index, rows[r][1]));
      mark = _mm512_mask_mov_epi8(mark, inRow[r],
                                  _mm512_permutex2var_epi8(marks[r][0], index, marks[r][1]));
    }
    const std::uint64_t tail = ((t.tailStops & 1) ? in81 : 0) | ((t.tailStops & 2) ? in82 : 0) |
                               ((t.tailStops & 4) ? in83 : 0);
    const std::uint64_t isCode = _mm512_cmpgt_epu8_mask(code, one);
    const std::uint64_t voiced = _mm512_test_epi8_mask(mark, mark) & isCode;
    std::uint64_t stops = _mm512_cmpeq_epi8_mask(code, one) | (tail & ~low) |
                          (leads & ~(in81 | in82 | in83) & InBoxes64(v0, l0, l1)) |
                          (singles & InBoxes64(v0, s0, s1));
    moved |= isCode;
    const __m512i first = _mm512_mask_blend_epi8(isCode, v0, code);
    const __m512i next = _mm512_maskz_mov_epi8(voiced, mark);
    // The trail of a pair looked up in the vector goes.
    const std::uint64_t keepFirst = block & ~(isCode << 1);
    __m512i lo, hi;
    std::uint64_t keepLo, keepHi;
    Spread(first, next, keepFirst, voiced, lo, hi, keepLo, keepHi);
    if (stops != 0) {
      // Each stop's entry over its places: four for a pair, two for a single byte.
      PlaceStops(
          stops,
          [&](unsigned k) {
            const unsigned char* at = s + k;
            const bool pair = (leads >> k & 1) != 0;
            return std::pair{entries[pair ? at[0] << 8 | at[1] : at[0]], pair ? 4u : 2u};
          },
          allSame, flags, lo, hi, keepLo, keepHi);
    }
    o = PackPlaces(o, lo, hi, keepLo, keepHi);
    s += count;
  }
  if (flags & kFallback) return false;
  size = static_cast<std::size_t>(o - out);
  changed = moved != 0 || !Same(allSame);
  return true;
}

#undef QUINDAREL_WIDE

__attribute__((target("avx2"))) inline std::uint32_t InRange(__m256i v, std::uint8_t lo,
                                                             std::uint8_t hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(Between(v, lo, hi)));
}

// A block of a line of Windows-31J or EUC-JP at s, up to 64 bytes: which of them lead a pair, and
// which single bytes are stops. False when the line ends with a lead byte, which has no trail.
struct PairBlock {
  std::size_t count;
  __m256i lo, hi;
  std::uint64_t leads, singles;
  bool cut;  // its last byte leads a pair whose trail starts the next block

  // The bit of the lead of a cut pair, if there is one.
  std::uint64_t CutLead() const { return cut ? std::uint64_t{1} << (count - 1) : 0; }
  // How far the next block starts: past a cut pair's trail.
  std::size_t Step() const { return count + (cut ? 1 : 0); }
};

// Of a block's 64 bytes, those in the boxes given by the nibble tables t0, t1.
__attribute__((target("avx2"))) inline std::uint64_t InBoxes64(const PairBlock& b, __m256i t0,
                                                               __m256i t1) {
  return InBoxes(_mm256_and_si256(_mm256_shuffle_epi8(t0, HighNibbles(b.lo)),
                                  _mm256_shuffle_epi8(t1, LowNibbles(b.lo)))) |
         static_cast<std::uint64_t>(
             InBoxes(_mm256_and_si256(_mm256_shuffle_epi8(t0, HighNibbles(b.hi)),
                                      _mm256_shuffle_epi8(t1, LowNibbles(b.hi)))))
             << 32;
}

// Of a block's 64 bytes: those equal to the byte in `row`; those whose next byte lies in
// [w[0], w[1]].
__attribute__((target("avx2"))) inline std::uint64_t Equal64(const PairBlock& b, __m256i row) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.lo, row))) |
         static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.hi, row))))
             << 32;
}

// Of a block's 64 bytes, those of 0x80 and up.
__attribute__((target("avx2"))) inline std::uint64_t High64(const PairBlock& b) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(b.lo)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b.hi))) << 32;
}

__attribute__((target("avx2"))) inline std::uint64_t InRange64(const PairBlock& b, std::uint8_t lo,
                                                               std::uint8_t hi) {
  return InRange(b.lo, lo, hi) | static_cast<std::uint64_t>(InRange(b.hi, lo, hi)) << 32;
}

__attribute__((target("avx2"))) inline std::uint64_t TrailIn64(const PairBlock& b,
                                                               const std::uint8_t (&w)[2]) {
  return (InRange(b.lo, w[0], w[1]) | static_cast<std::uint64_t>(InRange(b.hi, w[0], w[1]))
                                          << 32) >>
         1;
}

// Reads the block at s. Windows-31J finds its lead bytes by their ranges; EUC-JP, whose high
// bytes all belong to pairs once SS3 (8F, three bytes) is left to UTF-16, by those alone.
template <bool kEucJp = false>
__attribute__((target("avx2"))) inline bool ReadPairBlock(const unsigned char* s,
                                                          const unsigned char* e, __m256i s0,
                                                          __m256i s1, PairBlock& b) {
  const auto left = static_cast<std::size_t>(e - s);
  b.count = std::min<std::size_t>(64, left);
  const std::uint64_t valid = b.count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << b.count) - 1;
  b.lo = Load(s);
  b.hi = Load(s + 32);
  if constexpr (kEucJp) {
    // The bytes' ranges are checked here: no byte 80..A0 but SS2 (8E), which must lead, and
    // no FF; every lead with a high byte after it (the last one's is the next block's, and
    // its pair a stop). A pair of the right ranges that does not decode is a stop.
    const std::uint64_t high = High64(b) & valid;
    b.leads = codec::avx2::RunLeads(high);
    const std::uint64_t ss2 = Equal64(b, _mm256_set1_epi8(static_cast<char>(0x8E)));
    const std::uint64_t last = std::uint64_t{1} << (b.count - 1);
    const std::uint64_t bad = (InRange64(b, 0x80, 0xA0) & ~ss2) |
                              Equal64(b, _mm256_set1_epi8(static_cast<char>(0xFF))) |
                              (ss2 & ~b.leads) | (b.leads & ~(high >> 1) & ~last);
    if ((bad & valid) != 0) return false;
  } else {
    b.leads = codec::avx2::RunLeads(codec::avx2::Cp932LeadRange64(b.lo, b.hi) & valid);
  }
  b.cut = (b.leads >> (b.count - 1) & 1) != 0;
  if (b.cut && b.count == left) return false;
  b.singles = InBoxes64(b, s0, s1) & ~(b.leads << 1) & valid;
  return true;
}

// Checked Windows-31J or EUC-JP, 64 bytes at a time: the lead bytes of the block are found at
// once, every pair that may move and every single byte that moves is a stop written from its
// entry, and the bytes between stops are copied as they are.
template <bool kEucJp>
__attribute__((target("avx2"))) bool PairStops(const ByteConvert::Tables& t, std::string_view line,
                                               char* out, std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const Entry* entries = t.entry[0].data();
  const __m256i s0 = Table(t.singleStops, 0), s1 = Table(t.singleStops, 1);
  const __m256i m0 = Table(t.moveLeads, 0), m1 = Table(t.moveLeads, 1);
  const __m256i row0 = _mm256_set1_epi8(static_cast<char>(t.windowRow[0]));
  const __m256i row1 = _mm256_set1_epi8(static_cast<char>(t.windowRow[1]));
  Entry allSame = kSame, flags = 0;
  while (s < e) {
    // Every block starts with a character: a pair cut by a block's end is a stop, and the
    // next block starts after it.
    PairBlock b;
    if (!ReadPairBlock<kEucJp>(s, e, s0, s1, b)) return false;
    const std::uint64_t leads = b.leads, singles = b.singles;
    // The pairs that stop: on checked bytes only those that may move.
    const std::uint64_t pairs =
        (InBoxes64(b, m0, m1) | (Equal64(b, row0) & TrailIn64(b, t.window[0])) |
         (Equal64(b, row1) & TrailIn64(b, t.window[1])) | b.CutLead()) &
        leads;
    const unsigned char* const blockEnd = s + b.count;
    const unsigned char* cur = s;
    if (singles == 0) {
      // Only pairs, as in most blocks of most conversions: no test which kind each stop is.
      for (std::uint64_t stops = pairs; stops != 0; stops &= stops - 1) {
        const unsigned char* at = s + std::countr_zero(stops);
        CopyUpTo64(o, cur, static_cast<std::size_t>(at - cur));
        o += at - cur;
        const Entry en = entries[at[0] << 8 | at[1]];
        std::memcpy(o, &en, sizeof en);
        o += EntryLength(en);
        allSame &= en;
        flags |= en;
        cur = at + 2;
      }
    }
    for (std::uint64_t stops = singles != 0 ? pairs | singles : 0; stops != 0; stops &= stops - 1) {
      const int k = std::countr_zero(stops);
      const unsigned char* at = s + k;
      CopyUpTo64(o, cur, static_cast<std::size_t>(at - cur));
      o += at - cur;
      const unsigned lead = static_cast<unsigned>(leads >> k & 1);
      const unsigned index = lead ? at[0] << 8 | at[1] : at[0];
      const Entry en = entries[index];
      std::memcpy(o, &en, sizeof en);
      o += EntryLength(en);
      allSame &= en;
      flags |= en;
      cur = at + 1 + lead;
    }
    if (cur < blockEnd) {
      CopyUpTo64(o, cur, static_cast<std::size_t>(blockEnd - cur));
      o += blockEnd - cur;
      cur = blockEnd;
    }
    s = cur;
  }
  if (flags & kFallback) return false;
  size = static_cast<std::size_t>(o - out);
  changed = !Same(allSame);
  return true;
}

// Stops of a block whose results keep their characters' places, written over the block's copy
// at o: pairs from the pair table, single bytes from their entries; what they held says
// whether anything moved and whether UTF-16 must decide.
struct PlacedStops {
  explicit PlacedStops(const ByteConvert::Tables& t)
      : patch(t.pairPatch.data()), entries(t.entry[0].data()) {}

  const std::uint16_t* patch;
  const Entry* entries;
  unsigned moved = 0;
  bool undecided = false;
  Entry allSame = kSame, flags = 0;

  void Write(const unsigned char* s, char* o, std::uint64_t pairs, std::uint64_t singles) {
    for (std::uint64_t m = pairs; m != 0; m &= m - 1) {
      const int k = std::countr_zero(m);
      const unsigned lead = s[k], trail = s[k + 1];
      const std::uint16_t bytes = patch[(lead & 0x3F) << 8 | trail];
      std::memcpy(o + k, &bytes, 2);
      moved |= bytes ^ (lead | trail << 8);
      undecided |= bytes == 0;
    }
    for (std::uint64_t m = singles; m != 0; m &= m - 1) {
      const int k = std::countr_zero(m);
      const Entry en = entries[s[k]];
      o[k] = static_cast<char>(en);
      allSame &= en;
      flags |= en;
    }
  }
  bool Decided() const { return !undecided && !(flags & kFallback); }
  bool Moved() const { return moved != 0 || !Same(allSame); }
};

// The same where results keep their characters' places: each block is copied whole and every
// stop written over its own place, so that no stop waits for where the one before ended.
__attribute__((target("avx2"))) bool Cp932Patch(const ByteConvert::Tables& t, std::string_view line,
                                                char* out, std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const __m256i s0 = Table(t.singleStops, 0), s1 = Table(t.singleStops, 1);
  PlacedStops placed(t);
  while (s < e) {
    PairBlock b;
    if (!ReadPairBlock(s, e, s0, s1, b)) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), b.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), b.hi);
    placed.Write(s, o, b.leads, b.singles & ~b.leads);
    // A pair cut by the block's end was written whole: the next block starts after it.
    s += b.Step();
    o += b.Step();
  }
  if (!placed.Decided()) return false;
  size = static_cast<std::size_t>(o - out);
  changed = placed.Moved();
  return true;
}

// 32 bytes with the hiragana pairs whose leads are in `leads` and trails in `trails` moved to
// katakana: lead 82 to 83, trail 9F..DD down by 0x5F, DE..F1 by 0x5E (past 83 7F).
// Trails in `marks` (ゝゞ's) move down by 2.
__attribute__((target("avx2"))) inline __m256i ShiftKana(__m256i v, std::uint32_t leads,
                                                         std::uint32_t trails,
                                                         std::uint32_t marks) {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i led = _mm256_add_epi8(v, _mm256_and_si256(BytesOfBits(leads), one));
  const __m256i pastGap = _mm256_and_si256(Between(v, 0xDE, 0xFF), one);
  const __m256i trail = _mm256_add_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(0x5F)), pastGap);
  const __m256i kana = _mm256_blendv_epi8(led, trail, BytesOfBits(trails));
  if (marks == 0) return kana;
  return _mm256_sub_epi8(kana, _mm256_and_si256(BytesOfBits(marks), _mm256_set1_epi8(2)));
}

// ToKatakana on checked Windows-31J: every hiragana pair in the vector, the pairs of the lead
// bytes that are stops and the single bytes that are from their tables, over the block's
// copy; a pair cut by the block's end from its table too.
__attribute__((target("avx2"))) bool Cp932Katakana(const ByteConvert::Tables& t,
                                                   std::string_view line, char* out,
                                                   std::size_t& size, bool& changed) {
  static constexpr std::uint8_t kKana[2] = {0x9F, 0xF1}, kMarks[2] = {0x54, 0x55};
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const __m256i s0 = Table(t.singleStops, 0), s1 = Table(t.singleStops, 1);
  const __m256i l0 = Table(t.leadStops, 0), l1 = Table(t.leadStops, 1);
  const __m256i row = _mm256_set1_epi8(static_cast<char>(0x82));
  const __m256i markRow = _mm256_set1_epi8(static_cast<char>(0x81));
  std::uint64_t shifted = 0;
  PlacedStops placed(t);
  while (s < e) {
    PairBlock b;
    if (!ReadPairBlock(s, e, s0, s1, b)) return false;
    // A pair whose trail is past the block is one of the stops.
    const std::uint64_t cutLead = b.CutLead();
    const std::uint64_t hira = Equal64(b, row) & b.leads & TrailIn64(b, kKana);
    const std::uint64_t stops = (InBoxes64(b, l0, l1) & b.leads) | cutLead;
    const std::uint64_t trails = hira << 1;
    const std::uint64_t marks =
        t.marksShift ? (Equal64(b, markRow) & b.leads & ~cutLead & TrailIn64(b, kMarks)) << 1 : 0;
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(o),
        ShiftKana(b.lo, static_cast<std::uint32_t>(hira), static_cast<std::uint32_t>(trails),
                  static_cast<std::uint32_t>(marks)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32),
                        ShiftKana(b.hi, static_cast<std::uint32_t>(hira >> 32),
                                  static_cast<std::uint32_t>(trails >> 32),
                                  static_cast<std::uint32_t>(marks >> 32)));
    shifted |= hira | marks;
    placed.Write(s, o, stops, b.singles & ~b.leads);
    s += b.Step();
    o += b.Step();
  }
  if (!placed.Decided()) return false;
  size = static_cast<std::size_t>(o - out);
  changed = shifted != 0 || placed.Moved();
  return true;
}
}  // namespace

bool KatakanaUtf8(const ByteConvert::Tables&, std::string_view line, char* out, std::size_t& size,
                  bool& changed) {
  return Utf8Katakana(line, out, size, changed);
}

bool MapUtf8Stops(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
                  bool& changed) {
  return Utf8Stops(t, line, out, size, changed);
}

bool NarrowUtf8(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
                bool& changed) {
  return Utf8Narrow(t, line, out, size, changed);
}

bool NarrowUtf8Wide(const ByteConvert::Tables& t, std::string_view line, char* out,
                    std::size_t& size, bool& changed) {
  return Utf8NarrowWide(t, line, out, size, changed);
}

// The kernels below take checked bytes; a line that does not decode goes to UTF-16, which
// says so.
bool KatakanaCp932(const ByteConvert::Tables& t, std::string_view line, char* out,
                   std::size_t& size, bool& changed) {
  return codec::ScanCp932(line.data(), line.size()).status == codec::Scan::Ok &&
         Cp932Katakana(t, line, out, size, changed);
}

bool PatchCp932Stops(const ByteConvert::Tables& t, std::string_view line, char* out,
                     std::size_t& size, bool& changed) {
  return Cp932Patch(t, line, out, size, changed);
}

bool MapCp932Stops(const ByteConvert::Tables& t, std::string_view line, char* out,
                   std::size_t& size, bool& changed) {
  return codec::ScanCp932(line.data(), line.size()).status == codec::Scan::Ok &&
         PairStops<false>(t, line, out, size, changed);
}

bool MapCp932StopsWide(const ByteConvert::Tables& t, std::string_view line, char* out,
                       std::size_t& size, bool& changed) {
  return codec::ScanCp932(line.data(), line.size()).status == codec::Scan::Ok &&
         Cp932StopsWide(t, line, out, size, changed);
}

// EUC-JP's kernel checks the bytes itself.
bool MapEucJpStops(const ByteConvert::Tables& t, std::string_view line, char* out,
                   std::size_t& size, bool& changed) {
  return PairStops<true>(t, line, out, size, changed);
}
#endif

}  // namespace quindarel::bytemap

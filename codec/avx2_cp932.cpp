#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>

#include "codec/avx2.h"
#include "codec/avx2_leads.h"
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

// All ones in the 16-bit lanes whose bit is set.
__attribute__((target("avx2"))) inline __m256i ExpandBits16(unsigned bits) {
  const __m256i lane = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                         8192, 16384, static_cast<short>(0x8000));
  return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), lane),
                            lane);
}

// The split of a block from its high bytes and its bytes in the lead ranges. trail: in,
// whether byte 0 is the trail of the block before; out, the same for the next.
inline Split SplitMasks(std::uint64_t high, std::uint64_t range, std::uint64_t& trail) {
  Split blk;
  blk.high = high;
  blk.leads = RunLeads(range & ~trail);
  const std::uint64_t trails = blk.leads << 1 | trail;
  trail = blk.leads >> 63;
  blk.starts = ~trails;
  return blk;
}

__attribute__((target("avx2"))) inline std::uint64_t High64(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

__attribute__((target("avx2"))) inline Split SplitBlock(const u8* p, std::uint64_t valid,
                                                        std::uint64_t& trail) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const std::uint64_t range = Cp932LeadRange64(lo, hi);
  Split blk = SplitMasks(High64(lo, hi) & valid, range & valid, trail);
  blk.starts &= valid;
  return blk;
}

// One bit for each lead << 8 | trail: the pair decodes.
const std::uint64_t* PairBits() { return Cp932().pairBits; }

// A set of bytes as two tables for the byte shuffle, by the byte's low nibble: bit h & 7 of
// an entry of `low` holds the byte h << 4 | nibble for h < 8, of `high` for h >= 8.
struct ByteSet {
  u8 low[16];
  u8 high[16];
};

template <typename In>
ByteSet MakeSet(In in) {
  ByteSet set{};
  for (unsigned c = 0; c < 256; ++c) {
    if (!in(c)) continue;
    (c < 0x80 ? set.low : set.high)[c & 15] |= static_cast<u8>(1u << (c >> 4 & 7));
  }
  return set;
}

// The leads that most pairs of Japanese text have (symbols, kana, full-width Latin) and the
// two kanji leads that share their rows with gaps, each checked in the vector with its own
// trails; the leads that take every trail are checked together, and the few other leads one
// pair at a time in the bit table.
constexpr u8 kHotLeads[] = {0x81, 0x82, 0x83, 0x88, 0x98};
constexpr int kHot = sizeof kHotLeads;

// Sets of high bytes only use their `high` table: every byte below 0x80 is a single byte.
struct CheckSets {
  ByteSet leads;       // the lead bytes
  ByteSet bad;         // bytes that neither decode alone nor lead
  ByteSet known;       // the hot leads and those that take every trail any lead takes
  ByteSet fullTrails;  // those trails
  ByteSet hotTrails[kHot];
};

const CheckSets& Sets() {
  static const CheckSets sets = [] {
    // From the pairs' bits, a row of four words a lead, not from the whole table: a start
    // touches 8 KB, not 128, and compares rows a word at a time.
    const Cp932Table& t = Cp932();
    auto row = [&t](unsigned lead) { return t.pairBits + lead * 4; };
    auto has = [](const std::uint64_t* bits, unsigned trail) {
      return (bits[trail >> 6] >> (trail & 63) & 1) != 0;
    };
    auto isLead = [&](unsigned c) { return t.kind[c] == Cp932Table::kLead; };
    std::uint64_t anyTrail[4] = {};
    for (unsigned lead = 0; lead < 256; ++lead) {
      for (int w = 0; w < 4; ++w) anyTrail[w] |= row(lead)[w];
    }
    CheckSets s;
    s.leads = MakeSet(isLead);
    s.bad = MakeSet([&](unsigned c) { return t.kind[c] == Cp932Table::kBad; });
    s.known = MakeSet([&](unsigned lead) {
      if (!isLead(lead)) return false;
      for (u8 hot : kHotLeads) {
        if (lead == hot) return true;
      }
      return std::equal(anyTrail, anyTrail + 4, row(lead));
    });
    s.fullTrails = MakeSet([&](unsigned trail) { return has(anyTrail, trail); });
    for (int h = 0; h < kHot; ++h) {
      s.hotTrails[h] = MakeSet([&](unsigned trail) { return has(row(kHotLeads[h]), trail); });
    }
    return s;
  }();
  return sets;
}

// A ByteSet in registers, its tables in both lanes.
struct SetVec {
  __m256i low, high;
};

__attribute__((target("avx2"))) inline __m256i Both(const u8 (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

__attribute__((target("avx2"))) inline SetVec Load(const ByteSet& set) {
  return {Both(set.low), Both(set.high)};
}

// 32 bytes taken apart for set tests: the bytes, their low nibbles, and the bit of their high
// nibble within a table entry.
struct Nibbles {
  __m256i bytes, low, bit;
};

__attribute__((target("avx2"))) inline Nibbles TakeApart(__m256i v) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i bitOf =
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                       32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  return {v, _mm256_and_si256(v, nibble), _mm256_shuffle_epi8(bitOf, high)};
}

// All ones in the bytes in a set of high bytes (its `high` table); right for high bytes only.
__attribute__((target("avx2"))) inline __m256i InHigh(const Nibbles& n, __m256i high) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(high, n.low), n.bit), n.bit);
}

struct CheckVecs {
  __m256i leads, bad, known;
  SetVec fullTrails;
  SetVec hotTrails[kHot];
};

struct Verdict {
  std::uint32_t leads;  // high bytes that are lead bytes
  std::uint32_t bad;    // high bytes that cannot start a character, leads with a trail they
                        // refuse
  std::uint32_t known;  // leads whose trails the vector checked
};

// Each of 32 bytes as if it started a character, with the byte after it as its trail: the
// table entries of the trail in the sets of the leads that take every trail, replaced by
// those of a hot lead's set where the byte is that lead, then tested once.
__attribute__((target("avx2"))) inline Verdict Check32(__m256i v, const u8* p, const CheckVecs& c) {
  const Nibbles lead = TakeApart(v);
  const Nibbles trail = TakeApart(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)));
  __m256i low = _mm256_shuffle_epi8(c.fullTrails.low, trail.low);
  __m256i high = _mm256_shuffle_epi8(c.fullTrails.high, trail.low);
  for (int h = 0; h < kHot; ++h) {
    const __m256i is = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kHotLeads[h])));
    low = _mm256_blendv_epi8(low, _mm256_shuffle_epi8(c.hotTrails[h].low, trail.low), is);
    high = _mm256_blendv_epi8(high, _mm256_shuffle_epi8(c.hotTrails[h].high, trail.low), is);
  }
  const __m256i entry = _mm256_blendv_epi8(low, high, trail.bytes);
  const __m256i taken = _mm256_cmpeq_epi8(_mm256_and_si256(entry, trail.bit), trail.bit);
  const __m256i known = InHigh(lead, c.known);
  const __m256i refused = _mm256_andnot_si256(taken, known);
  return {static_cast<std::uint32_t>(_mm256_movemask_epi8(InHigh(lead, c.leads))),
          static_cast<std::uint32_t>(
              _mm256_movemask_epi8(_mm256_or_si256(refused, InHigh(lead, c.bad)))),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(known))};
}

std::uint64_t Join(std::uint32_t lo, std::uint32_t hi) { return lo | std::uint64_t{hi} << 32; }

}  // namespace

__attribute__((target("avx2"))) std::size_t ValidateCp932(const char* cs, std::size_t n, bool& ok) {
  auto s = reinterpret_cast<const u8*>(cs);
  const std::uint64_t* bits = PairBits();
  const CheckSets& sets = Sets();
  CheckVecs c;
  c.leads = Both(sets.leads.high);
  c.bad = Both(sets.bad.high);
  c.known = Both(sets.known.high);
  c.fullTrails = Load(sets.fullTrails);
  for (int h = 0; h < kHot; ++h) c.hotTrails[h] = Load(sets.hotTrails[h]);
  std::uint64_t trail = 0;
  std::size_t b = 0;
  // With the byte after each block, a lead at its end has its trail.
  for (; b + 65 <= n; b += 64) {
    const u8* p = s + b;
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t high = High64(lo, hi);
    if (high == 0 && trail == 0) continue;
    const Verdict first = Check32(lo, p, c), second = Check32(hi, p + 32, c);
    const Split blk = SplitMasks(high, Join(first.leads, second.leads) & high, trail);
    const std::uint64_t refused = Join(first.bad, second.bad) & blk.starts & high;
    // The other leads' pairs in the bit table. A block holds one now and then, seldom more:
    // the first is looked up without a branch (a lead at byte 0 stands in when there is none),
    // the loop takes the rest.
    std::uint64_t others = blk.leads & ~Join(first.known, second.known);
    const auto pairOk = [&](std::uint64_t m) {
      const unsigned at = static_cast<unsigned>(std::countr_zero(m)) & 63;
      const unsigned index = unsigned{p[at]} << 8 | p[at + 1];
      return (bits[index >> 6] >> (index & 63) & 1) != 0;
    };
    bool wrong = refused != 0;
    wrong |= (others != 0) & !pairOk(others);
    for (others &= others - 1; others != 0; others &= others - 1) wrong |= !pairOk(others);
    if (wrong) {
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

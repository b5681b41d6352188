#pragma once

// Private to the engine: the per-code-unit mapping tables of the character conversions and
// the scanning helpers the conversions share.

#include <cstddef>
#include <cstdint>

#include "engine/kana.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quindarel::detail {

// One entry per UTF-16 code unit: what it becomes, as one or two units. The low half is the
// first unit; the high half is the second one, or 0 when there is none, or kSpecial when
// the unit needs the converter's slow path (surrogates; a half-width voiced-sound mark,
// which may combine with the kana before it). Stored as pages of 256 units with the first
// unit kept as its difference from the unit itself, so that every unchanged unit reads 0
// and the blocks without any change share one page: the table stays small in the cache
// even for text full of kanji. The pages are written at build time (char_maps_gen).
struct PagedMap {
  const std::uint32_t (*pages)[256];  // the distinct pages
  std::uint8_t index[256];            // which one each block of 256 units reads
};
class UnitMap {
 public:
  explicit UnitMap(const PagedMap& m) {
    for (unsigned hi = 0; hi < 256; ++hi) page_[hi] = m.pages[m.index[hi]];
  }
  UnitMap(const UnitMap&) = delete;
  UnitMap& operator=(const UnitMap&) = delete;
  std::uint32_t Entry(char16_t c) const {
    const std::uint32_t d = page_[c >> 8][c & 0xFF];
    return (d & 0xFFFF0000u) | ((d + c) & 0xFFFFu);
  }

 private:
  const std::uint32_t* page_[256];
};
inline constexpr std::uint32_t kSpecial = 0xFFFFu;
inline constexpr std::uint32_t One(char16_t c) { return c; }
inline constexpr std::uint32_t Two(char16_t a, char16_t b) {
  return a | static_cast<std::uint32_t>(b) << 16;
}
inline constexpr std::uint32_t Special() { return kSpecial << 16; }

const UnitMap& UpperMap();
const UnitMap& LowerMap();
const UnitMap& TitleMap();
const UnitMap& WideMap();
// The same entries as one flat table, for ToNarrow, whose table path carries most of a
// katakana text: one load and the difference less per unit.
class FlatUnitMap {
 public:
  explicit FlatUnitMap(const std::uint32_t* entries) : to_(entries) {}
  std::uint32_t Entry(char16_t c) const { return to_[c]; }

 private:
  const std::uint32_t* to_;  // 65536 absolute entries
};
const FlatUnitMap& NarrowMap();
const UnitMap& KatakanaMap();
const UnitMap& HiraganaMap();

// The simple case mappings of a code point beyond the BMP (surrogate pairs take the slow
// path): the code point itself when it has none.
char32_t UpperBeyondBmp(char32_t cp);
char32_t LowerBeyondBmp(char32_t cp);
char32_t TitleBeyondBmp(char32_t cp);

// How ToProper treats a code point: the state after it is (state & keep) | set, where the
// state is 1 once the current word's first letter has been seen.
enum ProperClass : std::uint8_t {
  kProperSeparator = 0,  // White_Space or NUL: the next letter starts a word
  kProperOther = 1,      // keeps the state: neither a letter nor a word break
  kProperLetter = 2,     // the first one of a word takes title case, the rest lower case
};
inline int ProperNext(int state, std::uint8_t cls) { return (state & cls) | (cls >> 1); }
struct ProperClassMap {
  std::uint8_t of[65536];  // surrogates read as kProperOther; their pair is classed apart
};
const ProperClassMap& ProperClasses();
ProperClass ProperClassOf(char32_t cp);

// What the build writes from ICU for the code points beyond the BMP, in code point order.
struct SupplementaryCase {
  char32_t cp, upper, lower, title;
};
struct ClassRun {
  char32_t from;  // the class holds from here to the next run's start
  ProperClass cls;
};

// The columns a code point takes on a terminal, as wcwidth counts them, from here to the next
// run's start: 0 for combining marks, format characters and the Hangul medial and final
// jamo; 2 for East Asian wide and full-width ones; 1 for the rest (controls included).
struct WidthRun {
  char32_t from;
  std::uint8_t columns;
};
int ColumnsOf(char32_t cp);

// Written at build time by char_maps_gen (char_maps_data.cpp).
namespace generated {
extern const PagedMap kUpper, kLower, kTitle, kWide, kKatakana, kHiragana;
extern const std::uint32_t kNarrow[65536];
extern const ProperClassMap kProperClasses;
extern const SupplementaryCase kSupplementaryCases[];
extern const std::size_t kSupplementaryCaseCount;
extern const ClassRun kSupplementaryClassRuns[];
extern const std::size_t kSupplementaryClassRunCount;
extern const WidthRun kWidthRuns[];
extern const std::size_t kWidthRunCount;
}  // namespace generated

// First position in [p, end) holding unit a or b, or end.
inline const char16_t* FindEither(const char16_t* p, const char16_t* end, char16_t a, char16_t b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  while (end - p >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
    if (mask != 0) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
    p += 8;
  }
#endif
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

inline const char16_t* Find(const char16_t* p, const char16_t* end, char16_t a) {
  return FindEither(p, end, a, a);
}

inline std::size_t Count(const char16_t* p, const char16_t* end, char16_t a) {
  std::size_t n = 0;
  for (; p < end; ++p) n += *p == a;
  return n;
}

}  // namespace quindarel::detail

#pragma once

// Private to the engine: the per-code-unit mapping tables of the character conversions and
// the scanning helpers the conversions share.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quindarel::detail {

// One entry per UTF-16 code unit: the unit it becomes. 0 means "not a plain one-to-one
// change", and the converter takes its slow path (surrogates, kana with a voiced-sound mark,
// mappings that change the length). NUL itself is 0 and the slow path copies it.
struct UnitMap {
  char16_t to[65536];
};

const UnitMap& UpperMap();
const UnitMap& LowerMap();
const UnitMap& TitleMap();
const UnitMap& WideMap();
const UnitMap& NarrowMap();
const UnitMap& KatakanaMap();
const UnitMap& HiraganaMap();

// How ToProper treats a code unit.
enum ProperClass : std::uint8_t {
  kProperOther = 0,      // neither starts nor ends a word, no case
  kProperLetter = 1,     // the first one of a word takes title case, the rest lower case
  kProperSeparator = 2,  // White_Space or NUL: the next letter starts a word
  kProperSurrogate = 3,  // decode the pair first
};
struct ProperClassMap {
  std::uint8_t of[65536];
};
const ProperClassMap& ProperClasses();
ProperClass ProperClassOf(char32_t cp);

// Full-width form of a unit of the half-width katakana block U+FF61..U+FF9F.
char16_t HalfWidthKanaToWide(char16_t c);
// Full-width form of a half-width kana with a following half-width voiced (U+FF9E) or
// semi-voiced (U+FF9F) mark, or 0 when they do not combine.
char16_t ComposeHalfWidth(char16_t kana, char16_t mark);
// The half-width kana and mark of a full-width voiced kana that ToNarrow splits; false for
// every other unit.
bool SplitFullWidth(char16_t c, char16_t& kana, char16_t& mark);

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

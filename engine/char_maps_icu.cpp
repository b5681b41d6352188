#include "engine/char_maps_icu.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "engine/kana.h"

namespace quindarel::detail::icumaps {

namespace {

constexpr char16_t kVoicedMark = 0xFF9E;
constexpr char16_t kSemiVoicedMark = 0xFF9F;

Flat Identity() {
  Flat m(65536);
  for (unsigned c = 0; c < 65536; ++c) m[c] = One(static_cast<char16_t>(c));
  return m;
}

bool IsSurrogate(unsigned c) { return c >= 0xD800 && c <= 0xDFFF; }

// ICU's simple case mapping of the whole BMP (a BMP letter whose mapping lies beyond it is
// stored as its surrogate pair). Surrogates take the slow path, which looks up the code point.
Flat CaseMap(UChar32 (*f)(UChar32)) {
  Flat m = Identity();
  for (unsigned c = 0; c < 65536; ++c) {
    if (IsSurrogate(c)) {
      m[c] = Special();
      continue;
    }
    const UChar32 r = f(static_cast<UChar32>(c));
    m[c] = r > 0xFFFF ? Two(U16_LEAD(r), U16_TRAIL(r)) : One(static_cast<char16_t>(r));
  }
  return m;
}

}  // namespace

Flat Build(Map map) {
  Flat t = Identity();
  switch (map) {
    case Map::Upper:
      return CaseMap(u_toupper);
    case Map::Lower:
      return CaseMap(u_tolower);
    case Map::Title:
      return CaseMap(u_totitle);
    case Map::Wide:
      // U+0021..U+007E → U+FF01..U+FF5E, U+0020 → U+3000 (ideographic space), U+FF61..U+FF9F
      // → the full-width kana and punctuation. The marks ﾞ ﾟ take the slow path, which
      // combines them with the kana just before when it can.
      for (char16_t c = 0x21; c <= 0x7E; ++c) t[c] = One(static_cast<char16_t>(c + 0xFEE0));
      t[u' '] = One(0x3000);
      for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) t[c] = One(HalfWidthKanaToWide(c));
      t[kVoicedMark] = t[kSemiVoicedMark] = Special();
      return t;
    case Map::Narrow: {
      // The inverse of Wide, plus the combining marks U+3099/U+309A → ﾞ ﾟ; the voiced kana
      // with a half-width base split into base + mark (ガ→ｶﾞ, パ→ﾊﾟ, ヴ→ｳﾞ, ヷ→ﾜﾞ, ヺ→ｦﾞ).
      // Hiragana and ヮヰヱヵヶヸヹヽヾ have no half-width form and stay.
      for (char16_t c = 0x21; c <= 0x7E; ++c) t[c + 0xFEE0] = One(c);
      t[0x3000] = One(u' ');
      for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) t[HalfWidthKanaToWide(c)] = One(c);
      t[0x3099] = One(kVoicedMark);
      t[0x309A] = One(kSemiVoicedMark);
      char16_t kana, mark;
      for (char16_t c = 0x30A0; c <= 0x30FF; ++c) {
        if (SplitFullWidth(c, kana, mark)) t[c] = Two(kana, mark);
      }
      return t;
    }
    case Map::Katakana:
      // ぁ..ゖ (U+3041..U+3096) → ァ..ヶ, ゝゞ → ヽヾ.
      for (char16_t c = 0x3041; c <= 0x3096; ++c) t[c] = One(static_cast<char16_t>(c + 0x60));
      t[u'ゝ'] = One(u'ヽ');
      t[u'ゞ'] = One(u'ヾ');
      return t;
    case Map::Hiragana:
      // ァ..ヴ (U+30A1..U+30F4) → ぁ..ゔ, ヽヾ → ゝゞ. The counters ヵヶ (一ヶ月) and ヷヸヹヺ ー
      // stay. Half-width kana are widened first, then mapped the same way; a following mark
      // combines in the slow path as for Wide.
      for (char16_t c = 0x30A0; c <= 0x30FF; ++c) t[c] = One(KatakanaToHiragana(c));
      for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) {
        t[c] = One(KatakanaToHiragana(HalfWidthKanaToWide(c)));
      }
      t[kVoicedMark] = t[kSemiVoicedMark] = Special();
      return t;
  }
  return t;
}

ProperClass ClassOf(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (c == 0 || u_isUWhiteSpace(c)) return kProperSeparator;
  // Letters and digits begin a word's body ("1st" keeps its "st"); anything with a case
  // mapping counts as a letter too (Ⓐ, Ⅻ).
  if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || u_toupper(c) != c ||
      u_tolower(c) != c || u_totitle(c) != c) {
    return kProperLetter;
  }
  return kProperOther;
}

std::vector<std::uint8_t> BmpClasses() {
  std::vector<std::uint8_t> t(65536);
  for (unsigned c = 0; c < 65536; ++c) t[c] = IsSurrogate(c) ? kProperOther : ClassOf(c);
  return t;
}

std::vector<SupplementaryCase> SupplementaryCases() {
  std::vector<SupplementaryCase> v;
  for (UChar32 c = 0x10000; c <= 0x10FFFF; ++c) {
    const UChar32 u = u_toupper(c), l = u_tolower(c), t = u_totitle(c);
    if (u != c || l != c || t != c) {
      v.push_back({static_cast<char32_t>(c), static_cast<char32_t>(u), static_cast<char32_t>(l),
                   static_cast<char32_t>(t)});
    }
  }
  return v;
}

std::vector<ClassRun> SupplementaryClassRuns() {
  std::vector<ClassRun> v;
  for (char32_t c = 0x10000; c <= 0x10FFFF; ++c) {
    const ProperClass k = ClassOf(c);
    if (v.empty() || v.back().cls != k) v.push_back({c, k});
  }
  return v;
}

std::vector<WidthRun> WidthRuns() {
  std::vector<WidthRun> v;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const auto type = static_cast<UCharCategory>(u_charType(c));
    const auto eaw = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    std::uint8_t columns = 1;
    // As terminals and the C library count them: the soft hyphen and the signs that stand
    // before a number are shown; NUL, U+200B and the Hangul vowels and finals that join the
    // syllable before them take no room; the hexagrams and the circled numbers on black
    // squares among the CJK blocks take two.
    if (c == 0 || c == 0x200B || (c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) {
      columns = 0;
    } else if ((type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) &&
               c != 0xAD && !u_hasBinaryProperty(c, UCHAR_PREPENDED_CONCATENATION_MARK)) {
      columns = 0;
    } else if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH || (c >= 0x3248 && c <= 0x324F) ||
               (c >= 0x4DC0 && c <= 0x4DFF)) {
      columns = 2;
    }
    if (v.empty() || v.back().columns != columns) v.push_back({static_cast<char32_t>(c), columns});
  }
  return v;
}

}  // namespace quindarel::detail::icumaps

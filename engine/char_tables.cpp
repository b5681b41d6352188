#include "engine/char_tables.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quindarel::detail {

namespace {

// Half-width katakana block U+FF61..U+FF9F and the full-width character each one stands
// for. Punctuation: ｡→。 ｢→「 ｣→」 ､→、 ･→・ ｰ→ー; the marks ﾞ→゛ ﾟ→゜ (spacing forms,
// since a mark that did not combine stands alone).
constexpr char16_t kHalfKanaToWide[0xFF9F - 0xFF61 + 1] = {
    u'。', u'「', u'」', u'、', u'・', u'ヲ', u'ァ', u'ィ', u'ゥ', u'ェ', u'ォ', u'ャ', u'ュ',
    u'ョ', u'ッ', u'ー', u'ア', u'イ', u'ウ', u'エ', u'オ', u'カ', u'キ', u'ク', u'ケ', u'コ',
    u'サ', u'シ', u'ス', u'セ', u'ソ', u'タ', u'チ', u'ツ', u'テ', u'ト', u'ナ', u'ニ', u'ヌ',
    u'ネ', u'ノ', u'ハ', u'ヒ', u'フ', u'ヘ', u'ホ', u'マ', u'ミ', u'ム', u'メ', u'モ', u'ヤ',
    u'ユ', u'ヨ', u'ラ', u'リ', u'ル', u'レ', u'ロ', u'ワ', u'ン', u'゛', u'゜',
};

constexpr char16_t kVoicedMark = 0xFF9E;
constexpr char16_t kSemiVoicedMark = 0xFF9F;

char16_t HalfToWide(char16_t c) { return kHalfKanaToWide[c - 0xFF61]; }

}  // namespace

char16_t HalfWidthKanaToWide(char16_t c) { return HalfToWide(c); }

// Voiced forms reachable from a half-width kana:
//   ｳﾞ→ヴ  ｶﾞ..ｺﾞ→ガ..ゴ  ｻﾞ..ｿﾞ→ザ..ゾ  ﾀﾞ..ﾄﾞ→ダ..ド  ﾊﾞ..ﾎﾞ→バ..ボ  ﾜﾞ→ヷ  ｦﾞ→ヺ
//   ﾊﾟ..ﾎﾟ→パ..ポ
char16_t ComposeHalfWidth(char16_t kana, char16_t mark) {
  if (kana < 0xFF66 || kana > 0xFF9D) return 0;
  const char16_t base = HalfToWide(kana);
  if (mark == kVoicedMark) {
    switch (base) {
      case u'ウ':
        return u'ヴ';
      case u'ワ':
        return u'ヷ';
      case u'ヲ':
        return u'ヺ';
      default:
        break;
    }
    if ((base >= u'カ' && base <= u'ト') || (base >= u'ハ' && base <= u'ホ')) {
      // Both rows: the unvoiced kana that have a half-width form all have their voiced form
      // right after them (カガ キギ … ツヅ テデ トド, ハバパ ヒビピ …).
      if (base != u'ッ') return static_cast<char16_t>(base + 1);
    }
    return 0;
  }
  if (mark == kSemiVoicedMark && base >= u'ハ' && base <= u'ホ' && (base - u'ハ') % 3 == 0) {
    return static_cast<char16_t>(base + 2);
  }
  return 0;
}

bool SplitFullWidth(char16_t c, char16_t& kana, char16_t& mark) {
  struct Split {
    char16_t kana = 0, mark = 0;
  };
  // Built once from ComposeHalfWidth so splitting is its exact inverse.
  static const auto table = [] {
    auto t = std::make_unique<Split[]>(0x30FF - 0x30A0 + 1);
    for (char16_t h = 0xFF66; h <= 0xFF9D; ++h) {
      for (char16_t m : {kVoicedMark, kSemiVoicedMark}) {
        if (const char16_t w = ComposeHalfWidth(h, m)) t[w - 0x30A0] = {h, m};
      }
    }
    return t;
  }();
  if (c < 0x30A0 || c > 0x30FF) return false;
  const Split& s = table[c - 0x30A0];
  if (s.kana == 0) return false;
  kana = s.kana;
  mark = s.mark;
  return true;
}

namespace {

// The absolute table a UnitMap is made from.
using Flat = std::vector<std::uint32_t>;

Flat Identity() {
  Flat m(65536);
  for (unsigned c = 0; c < 65536; ++c) m[c] = One(static_cast<char16_t>(c));
  return m;
}

std::unique_ptr<UnitMap> Pack(const Flat& flat) { return std::make_unique<UnitMap>(flat.data()); }

bool IsSurrogate(unsigned c) { return c >= 0xD800 && c <= 0xDFFF; }

// Precomputes ICU's simple case mapping of the whole BMP (a BMP letter whose mapping lies
// beyond it is stored as its surrogate pair). Surrogates take the slow path, which asks ICU
// per code point.
std::unique_ptr<UnitMap> CaseMap(UChar32 (*f)(UChar32)) {
  Flat m = Identity();
  for (unsigned c = 0; c < 65536; ++c) {
    if (IsSurrogate(c)) {
      m[c] = Special();
      continue;
    }
    const UChar32 r = f(static_cast<UChar32>(c));
    m[c] = r > 0xFFFF ? Two(U16_LEAD(r), U16_TRAIL(r)) : One(static_cast<char16_t>(r));
  }
  return Pack(m);
}

}  // namespace

UnitMap::UnitMap(const std::uint32_t* entries) {
  std::size_t used = 0;
  for (unsigned hi = 0; hi < 256; ++hi) {
    std::uint32_t page[256];
    for (unsigned lo = 0; lo < 256; ++lo) {
      const unsigned c = hi << 8 | lo;
      const std::uint32_t e = entries[c];
      page[lo] = (e & 0xFFFF0000u) | ((e - c) & 0xFFFFu);
    }
    std::size_t k = 0;
    while (k < used && std::memcmp(pages_[k], page, sizeof page) != 0) ++k;
    if (k == used) std::memcpy(pages_[used++], page, sizeof page);
    page_[hi] = pages_[k];
  }
}

FlatUnitMap::FlatUnitMap(const std::uint32_t* entries) { std::memcpy(to_, entries, sizeof to_); }

const UnitMap& UpperMap() {
  static const auto m = CaseMap(u_toupper);
  return *m;
}
const UnitMap& LowerMap() {
  static const auto m = CaseMap(u_tolower);
  return *m;
}
const UnitMap& TitleMap() {
  static const auto m = CaseMap(u_totitle);
  return *m;
}

// ToWide:  U+0021..U+007E → U+FF01..U+FF5E, U+0020 → U+3000 (ideographic space),
//          U+FF61..U+FF9F → the full-width kana and punctuation above. The marks ﾞ ﾟ take
//          the slow path, which combines them with the kana just before when it can.
const UnitMap& WideMap() {
  static const auto m = [] {
    Flat t = Identity();
    for (char16_t c = 0x21; c <= 0x7E; ++c) t[c] = One(static_cast<char16_t>(c + 0xFEE0));
    t[u' '] = One(0x3000);
    for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) t[c] = One(HalfToWide(c));
    t[kVoicedMark] = t[kSemiVoicedMark] = Special();
    return Pack(t);
  }();
  return *m;
}

// ToNarrow: the inverse of ToWide, plus the combining marks U+3099/U+309A → ﾞ ﾟ; the voiced
//           kana with a half-width base split into base + mark (ガ→ｶﾞ, パ→ﾊﾟ, ヴ→ｳﾞ, ヷ→ﾜﾞ,
//           ヺ→ｦﾞ). Hiragana and ヮヰヱヵヶヸヹヽヾ have no half-width form and stay.
const FlatUnitMap& NarrowMap() {
  static const auto m = [] {
    Flat t = Identity();
    for (char16_t c = 0x21; c <= 0x7E; ++c) t[c + 0xFEE0] = One(c);
    t[0x3000] = One(u' ');
    for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) t[HalfToWide(c)] = One(c);
    t[0x3099] = One(kVoicedMark);
    t[0x309A] = One(kSemiVoicedMark);
    char16_t kana, mark;
    for (char16_t c = 0x30A0; c <= 0x30FF; ++c) {
      if (SplitFullWidth(c, kana, mark)) t[c] = Two(kana, mark);
    }
    return std::make_unique<FlatUnitMap>(t.data());
  }();
  return *m;
}

// ToKatakana: ぁ..ゖ (U+3041..U+3096) → ァ..ヶ, ゝゞ → ヽヾ.
const UnitMap& KatakanaMap() {
  static const auto m = [] {
    Flat t = Identity();
    for (char16_t c = 0x3041; c <= 0x3096; ++c) t[c] = One(static_cast<char16_t>(c + 0x60));
    t[u'ゝ'] = One(u'ヽ');
    t[u'ゞ'] = One(u'ヾ');
    return Pack(t);
  }();
  return *m;
}

char16_t KatakanaToHiragana(char16_t c) {
  if (c >= 0x30A1 && c <= 0x30F4) return static_cast<char16_t>(c - 0x60);
  if (c == u'ヽ') return u'ゝ';
  if (c == u'ヾ') return u'ゞ';
  return c;
}

// ToHiragana: ァ..ヴ (U+30A1..U+30F4) → ぁ..ゔ, ヽヾ → ゝゞ. The counters ヵヶ (一ヶ月) and
//             ヷヸヹヺ ー stay. Half-width kana are widened first, then mapped the same way;
//             a following mark combines in the slow path as for ToWide.
const UnitMap& HiraganaMap() {
  static const auto m = [] {
    Flat t = Identity();
    for (char16_t c = 0x30A0; c <= 0x30FF; ++c) t[c] = One(KatakanaToHiragana(c));
    for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) {
      t[c] = One(KatakanaToHiragana(HalfToWide(c)));
    }
    t[kVoicedMark] = t[kSemiVoicedMark] = Special();
    return Pack(t);
  }();
  return *m;
}

ProperClass ProperClassOf(char32_t cp) {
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

const ProperClassMap& ProperClasses() {
  static const auto m = [] {
    auto t = std::make_unique<ProperClassMap>();
    for (unsigned c = 0; c < 65536; ++c) {
      t->of[c] = IsSurrogate(c) ? kProperOther : ProperClassOf(c);
    }
    return t;
  }();
  return *m;
}

}  // namespace quindarel::detail

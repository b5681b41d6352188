#include "engine/char_tables.h"

#include <unicode/uchar.h>

#include <memory>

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

std::unique_ptr<UnitMap> Identity() {
  auto m = std::make_unique<UnitMap>();
  for (unsigned c = 0; c < 65536; ++c) m->to[c] = static_cast<char16_t>(c);
  return m;
}

bool IsSurrogate(unsigned c) { return c >= 0xD800 && c <= 0xDFFF; }

// Precomputes ICU's simple case mapping of the whole BMP. Surrogates and the few mappings
// that leave the BMP go through the slow path, which asks ICU per code point.
std::unique_ptr<UnitMap> CaseMap(UChar32 (*f)(UChar32)) {
  auto m = Identity();
  for (unsigned c = 0; c < 65536; ++c) {
    const UChar32 r = IsSurrogate(c) ? -1 : f(static_cast<UChar32>(c));
    m->to[c] = r < 0 || r > 0xFFFF || IsSurrogate(static_cast<unsigned>(r)) || r == 0
                   ? 0
                   : static_cast<char16_t>(r);
  }
  m->to[0] = 0;
  return m;
}

}  // namespace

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
//          U+FF61..U+FF9F → the full-width kana and punctuation above; a kana that can take
//          a voiced-sound mark is left to the slow path, which looks at the next unit.
const UnitMap& WideMap() {
  static const auto m = [] {
    auto t = Identity();
    for (char16_t c = 0x21; c <= 0x7E; ++c) t->to[c] = static_cast<char16_t>(c + 0xFEE0);
    t->to[u' '] = 0x3000;
    for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) {
      const bool composes =
          ComposeHalfWidth(c, kVoicedMark) || ComposeHalfWidth(c, kSemiVoicedMark);
      t->to[c] = composes ? 0 : HalfToWide(c);
    }
    t->to[0] = 0;
    return t;
  }();
  return *m;
}

// ToNarrow: the inverse of ToWide, plus the combining marks U+3099/U+309A → ﾞ ﾟ; the voiced
//           kana with a half-width base (ガ, パ, ヴ, ヷ, ヺ …) split into base + mark in the
//           slow path. Hiragana, ヮヰヱヵヶヸヹヽヾ have no half-width form and stay.
const UnitMap& NarrowMap() {
  static const auto m = [] {
    auto t = Identity();
    for (char16_t c = 0x21; c <= 0x7E; ++c) t->to[c + 0xFEE0] = c;
    t->to[0x3000] = u' ';
    for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) t->to[HalfToWide(c)] = c;
    t->to[0x3099] = kVoicedMark;
    t->to[0x309A] = kSemiVoicedMark;
    char16_t kana, mark;
    for (char16_t c = 0x30A0; c <= 0x30FF; ++c) {
      if (SplitFullWidth(c, kana, mark)) t->to[c] = 0;
    }
    t->to[0] = 0;
    return t;
  }();
  return *m;
}

// ToKatakana: ぁ..ゖ (U+3041..U+3096) → ァ..ヶ, ゝゞ → ヽヾ.
const UnitMap& KatakanaMap() {
  static const auto m = [] {
    auto t = Identity();
    for (char16_t c = 0x3041; c <= 0x3096; ++c) t->to[c] = static_cast<char16_t>(c + 0x60);
    t->to[u'ゝ'] = u'ヽ';
    t->to[u'ゞ'] = u'ヾ';
    t->to[0] = 0;
    return t;
  }();
  return *m;
}

// ToHiragana: ァ..ヴ (U+30A1..U+30F4) → ぁ..ゔ, ヽヾ → ゝゞ. The counters ヵヶ (一ヶ月) and
//             ヷヸヹヺ ー stay. Half-width kana are widened first (composing a following
//             mark in the slow path), then mapped the same way.
const UnitMap& HiraganaMap() {
  static const auto m = [] {
    auto t = Identity();
    auto hira = [](char16_t c) -> char16_t {
      if (c >= 0x30A1 && c <= 0x30F4) return static_cast<char16_t>(c - 0x60);
      if (c == u'ヽ') return u'ゝ';
      if (c == u'ヾ') return u'ゞ';
      return c;
    };
    for (char16_t c = 0x30A0; c <= 0x30FF; ++c) t->to[c] = hira(c);
    const UnitMap& wide = WideMap();
    for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) t->to[c] = wide.to[c] ? hira(wide.to[c]) : 0;
    t->to[0] = 0;
    return t;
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
      t->of[c] = IsSurrogate(c) ? kProperSurrogate : ProperClassOf(c);
    }
    return t;
  }();
  return *m;
}

}  // namespace quindarel::detail

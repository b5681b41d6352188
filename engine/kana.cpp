#include "engine/kana.h"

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

char16_t KatakanaToHiragana(char16_t c) {
  if (c >= 0x30A1 && c <= 0x30F4) return static_cast<char16_t>(c - 0x60);
  if (c == u'ヽ') return u'ゝ';
  if (c == u'ヾ') return u'ゞ';
  return c;
}

}  // namespace quindarel::detail

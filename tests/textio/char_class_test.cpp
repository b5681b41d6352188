// The class table written at build time, held to ICU asked another way than the generator asks
// it (EUC-JP's rows instead of ISO-2022-JP's), and to a fixed list.

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include <string>

#include "textio/char_class.h"

namespace quindarel {
namespace {

TEST(CharClassTest, FixedList) {
  struct Case {
    char16_t c;
    CharClass want;
  };
  // A trailing comment that shows two characters covers the row before it as well as its own.
  const Case cases[] = {
      {u'A', CharClass::kAscii},
      {u'\u3042', CharClass::kHiragana},  // あ
      {u'\u30A2', CharClass::kKatakana},
      {u'\u3001', CharClass::kCjkPunct},  // ア 、
      {u'\u300C', CharClass::kCjkPunct},
      {u'\u30FC', CharClass::kCjkPunct},  // 「 ー
      {u'\uFF5E', CharClass::kCjkPunct},
      {u'\u301C', CharClass::kCjkPunct},  // ～ 〜
      {u'\uFF08', CharClass::kCjkPunct},
      {u'\u203B', CharClass::kJisSymbol},  // （ ※
      {u'\u2212', CharClass::kJisSymbol},
      {u'\u2225', CharClass::kJisSymbol},  // − ∥
      {u'\uFF10', CharClass::kFullWidthAlnum},
      {u'\u03B1', CharClass::kJisGreekCyrillic},
      {u'\u0410', CharClass::kJisGreekCyrillic},
      {u'\u250C', CharClass::kBoxDrawing},
      {u'\u4E9C', CharClass::kKanji1},
      {u'\u8155', CharClass::kKanji1},    // 亜 腕: row 16, 47
      {u'\u5B9F', CharClass::kKanjiSs2},  // 実: Windows-31J 8EC0
      {u'\u5F0C', CharClass::kKanji2},
      {u'\u7199', CharClass::kKanji2},  // 弌 熙: row 48, 84
      {u'\u2460', CharClass::kNecSymbol},
      {u'\u2160', CharClass::kNecSymbol},  // ① Ⅰ
      {u'\u9AD9', CharClass::kIbmKanji},
      {u'\uFA11', CharClass::kIbmKanji},  // 髙 﨑
      {u'\u4E02', CharClass::kJis0212Kanji},
      {u'\u0101', CharClass::kJis0212Other},  // 丂 ā
      {u'\u4E06', CharClass::kOtherIdeograph},
      {u'\uFF71', CharClass::kHalfWidthKana},  // ｱ
      {u'\uFF64', CharClass::kHalfWidthPunct},
      {u'\uE000', CharClass::kPrivateUse},  // ､
      {u'\u0085', CharClass::kC1Control},
      {u'\u00E9', CharClass::kLatin1},
      {u'\u00B0', CharClass::kLatin1},
      {u'\u0E01', CharClass::kOtherLetter},  // ° ก
      {u'\uAC00', CharClass::kOtherLetter},
      {u'\u2022', CharClass::kOtherSymbol},  // 가 •
      {u'\u0378', CharClass::kUnassigned},
      {u'\uFFFF', CharClass::kUnassigned},
      {char16_t{0xD83D}, CharClass::kSupplementary},
      {u'\uFFFD', CharClass::kReplacement},
  };
  // Names are compared instead of enum values so that a failure prints readable classes, next to
  // the code unit in hex.
  for (const Case& t : cases)
    EXPECT_EQ(ClassName(ClassOf(t.c)), ClassName(t.want)) << std::hex << int(t.c);
}

// The JIS X 0208 row EUC-JP puts c in, 0 for none.
int EucRow(UConverter* cnv, char16_t c) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetFromUnicode(cnv);
  char out[8];
  UChar in[1] = {c};
  int n = ucnv_fromUChars(cnv, out, sizeof out, in, 1, &err);
  // ASCII comes out as one byte and JIS X 0212 as three, so neither has a JIS X 0208 row.
  if (U_FAILURE(err) || n != 2) return 0;
  auto lead = static_cast<unsigned char>(out[0]), trail = static_cast<unsigned char>(out[1]);
  // Half-width katakana also take two bytes, but their lead 0x8E falls below 0xA1 and gives 0. For
  // 亜, B0 A1, the row is 0xB0 - 0xA0 = 16.
  return lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE ? lead - 0xA0 : 0;
}

TEST(CharClassTest, KanjiLevelsAgreeWithIcuEucJp) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("EUC-JP", &err);
  ASSERT_TRUE(U_SUCCESS(err));
  // Without the stop callback ICU would write a substitution character for what it cannot map, and
  // EucRow could not tell that from a real mapping.
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // One-way fallback mappings would give a row to characters that do not belong to the set.
  ucnv_setFallback(cnv, false);
  int level1 = 0, level2 = 0;
  // Every 37th ideograph: some 560 of them, of every level.
  for (char32_t c = 0x4E00; c <= 0x9FFF; c += 37) {
    auto u = static_cast<char16_t>(c);
    int row = EucRow(cnv, u);
    CharClass k = ClassOf(u);
    SCOPED_TRACE(testing::Message() << std::hex << int(c) << " row " << std::dec << row);
    if (row >= 16 && row <= 47) {
      // Row 28 may also hold kKanjiSs2: 実 is BC C2 in EUC-JP, and 0xBC - 0xA0 = 28.
      EXPECT_TRUE(k == CharClass::kKanji1 || (k == CharClass::kKanjiSs2 && row == 28));
      ++level1;
    } else if (row >= 48 && row <= 84) {
      EXPECT_EQ(k, CharClass::kKanji2);
      ++level2;
    } else {
      // Outside rows 16 to 84 only the two level classes are ruled out, since the ideograph may be
      // an IBM, JIS X 0212 or other one.
      EXPECT_NE(k, CharClass::kKanji1);
      EXPECT_NE(k, CharClass::kKanji2);
    }
  }
  // The loop uses EXPECT, which does not return from the test, so a mismatch still reaches this
  // close.
  ucnv_close(cnv);
  // These floors keep the test from passing on a sample that hardly touched either level.
  EXPECT_GT(level1, 50);
  EXPECT_GT(level2, 50);
}

TEST(CharClassTest, BlocksAgreeWithIcuProperties) {
  for (char16_t c = 0x3041; c <= 0x3093; ++c) EXPECT_EQ(ClassOf(c), CharClass::kHiragana) << int(c);
  for (char16_t c = 0x30A1; c <= 0x30F6; ++c) EXPECT_EQ(ClassOf(c), CharClass::kKatakana) << int(c);
  // Starts at U+FF66 because the marks below it, such as U+FF64, are kHalfWidthPunct.
  for (char16_t c = 0xFF66; c <= 0xFF9F; ++c)
    EXPECT_EQ(ClassOf(c), CharClass::kHalfWidthKana) << int(c);
  for (char16_t c = 0x80; c <= 0x9F; ++c) EXPECT_EQ(ClassOf(c), CharClass::kC1Control) << int(c);
  for (char32_t c = 0xE000; c <= 0xF8FF; c += 97)
    EXPECT_EQ(ClassOf(static_cast<char16_t>(c)), CharClass::kPrivateUse) << int(c);
  // Whatever ICU leaves unassigned is unassigned in the table, across the whole BMP outside the
  // surrogates.
  for (char32_t c = 0x100; c <= 0xFFFF; c += 13) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED) {
      // Checked one way only: a character ICU knows may have any class here. The loop variable has
      // 32 bits because the step after the last sample, 65529 + 13 = 65542, would wrap in char16_t
      // and the loop would never end.
      EXPECT_EQ(ClassOf(static_cast<char16_t>(c)), CharClass::kUnassigned) << std::hex << int(c);
    }
  }
}

}  // namespace
}  // namespace quindarel

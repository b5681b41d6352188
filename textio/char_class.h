#pragma once

// The classes of characters a decoding of Japanese text is made of, and how much each one
// speaks for the decoding being right. The table of classes is written from ICU at build time
// (class_gen.cpp); the weights are below, in char_class.cpp.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quindarel {

enum class CharClass : std::uint8_t {
  kAscii,     // U+0000-007F: the same in every candidate, not scored
  kHiragana,  // JIS X 0208 row 4
  kKatakana,  // row 5
  kCjkPunct,  // row 1 punctuation of U+3000-30FF and the full-width forms: 、。「」・ー（）
  kJisSymbol,         // the rest of rows 1-2: ※→○◆ and the like
  kFullWidthAlnum,    // row 3: ０-９ Ａ-Ｚ ａ-ｚ
  kJisGreekCyrillic,  // rows 6-7
  kBoxDrawing,        // row 8
  kKanji1,            // rows 16-47: JIS level-1 kanji
  kKanji2,            // rows 48-84: level-2 kanji
  kKanjiSs2,          // the level-1 kanji at Windows-31J 8EA1-8EDF: EUC-JP's half-width katakana
  kNecSymbol,         // Windows-31J row 13: ① Ⅰ ㍉ ㈱ ...
  kIbmKanji,          // Windows-31J's NEC-selected and IBM extension kanji
  kJis0212Kanji,      // kanji in JIS X 0212 only
  kJis0212Other,      // the rest of JIS X 0212: Latin letters with marks, symbols
  kOtherIdeograph,    // CJK ideographs in none of the above
  kHalfWidthKana,     // U+FF66-FF9F
  kHalfWidthPunct,    // U+FF61-FF65: ｡｢｣､･
  kPrivateUse,        // U+E000-F8FF
  kC1Control,         // U+0080-009F
  kLatin1,            // U+00A0-00FF (also those in row 1: ° ± × ÷ § read the same way)
  kOtherLetter,       // letters of other scripts: Latin extended, Greek, Cyrillic, Hangul, ...
  kOtherSymbol,       // symbols and punctuation outside the JIS rows: • ™ ...
  kUnassigned,        // unassigned code points and noncharacters
  kSupplementary,     // a character above U+FFFF (a surrogate pair)
  kReplacement,       // U+FFFD
  kCount
};

// Per-class counts keep two slots more: lone half-width katakana, and half-width katakana alone
// among ASCII.
constexpr std::size_t kCharClassSlots = static_cast<std::size_t>(CharClass::kCount) + 2;
constexpr std::size_t kLoneHalfWidthSlot = static_cast<std::size_t>(CharClass::kCount);
constexpr std::size_t kAmongAsciiHalfWidthSlot = kLoneHalfWidthSlot + 1;

// The class of a BMP code unit (a surrogate gives kSupplementary).
CharClass ClassOf(char16_t c);
// Log-odds of one character of the class: how much more often it occurs in real Japanese text
// than in a text decoded in a wrong encoding. For half-width katakana, the weight of one in a
// run of two or more. One alone among ASCII (｢ ､ ﾃ after a word) weighs kAmongAsciiHalfWidth;
// one next to other non-ASCII characters and to no half-width one (as kanji misread make)
// weighs kLoneHalfWidth.
double LogOdds(CharClass c);
constexpr double kLoneHalfWidth = -3.0;
constexpr double kAmongAsciiHalfWidth = 0.25;
std::string_view ClassName(CharClass c);

}  // namespace quindarel

#pragma once

// The half-width and full-width kana: which character each half-width kana stands for, and
// how the voiced marks join them. Pure C++, shared by the engine and the build step that
// writes its character tables.

namespace quindarel::detail {

// Full-width form of a unit of the half-width katakana block U+FF61..U+FF9F.
char16_t HalfWidthKanaToWide(char16_t c);
// Full-width form of a half-width kana with a following half-width voiced (U+FF9E) or
// semi-voiced (U+FF9F) mark, or 0 when they do not combine.
char16_t ComposeHalfWidth(char16_t kana, char16_t mark);
// The half-width kana and mark of a full-width voiced kana that ToNarrow splits; false for
// every other unit.
bool SplitFullWidth(char16_t c, char16_t& kana, char16_t& mark);
// ァ..ヴ → ぁ..ゔ, ヽヾ → ゝゞ; every other unit as it is.
char16_t KatakanaToHiragana(char16_t c);

}  // namespace quindarel::detail

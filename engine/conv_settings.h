#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quindarel {

// The five choices of a run. Enumerator value == position in its list; entry 0 leaves the
// text unchanged and is the default.
enum class CharConv : int {
  AsIs,
  ToUpper,
  ToLower,
  ToProper,
  ToWide,
  ToNarrow,
  ToKatakana,
  ToHiragana,
  TagDel
};
enum class SpaceConv : int {
  AsIs,
  TrimLeft,
  TrimRight,
  TrimBoth,
  WideToNarrow,
  NarrowToWide,
  SpaceToTab,
  BlankLineDel
};
enum class BreakConv : int { AsIs, BreakDel };
enum class AffixPos : int { None, LineHead, LineEnd };
enum class TabConv : int { AsIs, TabToSpace };

// One class of characters made full-width or half-width, the rest left alone. Not in the
// window's lists: the command line offers them.
//   Kana: ｦ..ﾝ, ｧ..ｯ, ｰ, ﾞ ﾟ and ｡｢｣､･ (U+FF61..U+FF9F), composing ｶﾞ into ガ, and back; a
//     full-width kana with no half-width form (hiragana, ヮ, ヵ...) stays.
//   Alnum: 0-9, A-Z, a-z and their full-width forms.
//   Symbol: the other printable ASCII characters (! to ~) and their full-width forms.
//   Space: U+0020 and U+3000.
// Each converts exactly what ToWide or ToNarrow converts within its class.
enum class ClassWidth : int {
  WideKana,
  NarrowKana,
  WideAlnum,
  NarrowAlnum,
  WideSymbol,
  NarrowSymbol,
  WideSpace,
  NarrowSpace
};

// One step of the character stage: an entry of the list or a class width.
using CharStep = std::variant<CharConv, ClassWidth>;

// The labels the user sees, in list order.
template <class E>
std::span<const std::u16string_view> Labels();

template <>
std::span<const std::u16string_view> Labels<CharConv>();
template <>
std::span<const std::u16string_view> Labels<SpaceConv>();
template <>
std::span<const std::u16string_view> Labels<BreakConv>();
template <>
std::span<const std::u16string_view> Labels<AffixPos>();
template <>
std::span<const std::u16string_view> Labels<TabConv>();

template <class E>
std::u16string_view Label(E e) {
  return Labels<E>()[static_cast<std::size_t>(e)];
}

// Exact label match; an unknown label has no enumerator.
template <class E>
std::optional<E> FromLabel(std::u16string_view label) {
  const auto labels = Labels<E>();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == label) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The choices of one run, as read from the window when Execute is pressed.
struct ConvSettings {
  CharConv charConv = CharConv::AsIs;
  SpaceConv spaceConv = SpaceConv::AsIs;
  BreakConv breakConv = BreakConv::AsIs;
  AffixPos affixPos = AffixPos::None;
  std::u16string affixText = u"> ";
  TabConv tabConv = TabConv::AsIs;
  std::u16string tabWidthText = u"1";

  // What the command line adds, honoured by the file mode; the window leaves these as they
  // are, and then nothing of its runs changes (its whole-text mode does not read them).
  // Character steps after charConv, in order (TagDel here does nothing: its state spans
  // lines, so it can only come first, as charConv).
  std::vector<CharStep> moreChars;
  // Whitespace steps after spaceConv, in order.
  std::vector<SpaceConv> moreSpaces;
  // The trims and blank-line deletion take U+3000 and the tab for blanks too.
  bool allBlanks = false;
  // When above 0, the tab stage expands every tab to the next multiple of this many display
  // columns (DisplayColumns) instead of the fixed width.
  std::int16_t tabStops = 0;
  // The file mode deletes the line breaks between lines; the last line keeps its end.
  bool joinLines = false;

  bool HasCommandLineSteps() const {
    return !moreChars.empty() || !moreSpaces.empty() || allBlanks || tabStops > 0 || joinLines;
  }
};

// The leading number of a text, read the way classic BASIC's Val reads it: blanks and tabs
// are skipped anywhere inside the number, optional sign, digits, fraction and exponent; no
// number reads as 0. May be infinite or NaN-free huge values for absurd exponents.
double LeadingNumber(std::u16string_view text);

// Spaces per tab for tabWidthText: its leading number rounded half to even. No value when
// that number is negative, beyond 32767 or not finite: such a run must be refused.
std::optional<std::int16_t> TabWidth(const ConvSettings& settings);

// What the user is told when TabWidth has no value; the run is then refused.
std::u16string_view TabWidthUnusableMessage();

}  // namespace quindarel

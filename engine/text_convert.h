#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/conv_settings.h"

namespace quindarel {

// The whole-text conversion of a clipboard run: character, whitespace, affix, tab and
// line-break stages in that order, each skipped at its first entry. No value only when the
// tab stage runs and the tab width is unusable (see TabWidth): nothing is converted then.
std::optional<std::u16string> TextConvert(std::u16string_view text, const ConvSettings& settings);

std::u16string SpaceConvert(std::u16string_view text, SpaceConv op);
std::u16string AffixAdd(std::u16string_view text, AffixPos pos, std::u16string_view affix);
// width: 0..32767; every tab becomes exactly width spaces.
std::u16string TabExpand(std::u16string_view text, std::int16_t width);
// TabExpand into out, which is overwritten and keeps its capacity (text must not lie in out).
void TabExpandInto(std::u16string_view text, std::int16_t width, std::u16string& out);
// The character-by-character whitespace entries (WideToNarrow, NarrowToWide, SpaceToTab),
// in place, as they keep the length; every other entry leaves s alone.
void SpaceMapInPlace(std::u16string& s, SpaceConv op);
std::u16string LineBreakDel(std::u16string_view text);

// Rebuilds text line by line: CR ends a line, LF is dropped, CR-ended lines are written with
// CR LF, a non-empty final segment without a break.
using PerLine = std::function<std::u16string(std::u16string_view)>;
std::u16string LineRebuild(std::u16string_view text, const PerLine& perLine, bool dropEmpty);

// Blank is U+0020 only. Shared with the file mode so both modes trim alike.
inline constexpr char16_t kBlank = u' ';
std::u16string_view TrimBlanks(std::u16string_view line, bool left, bool right);

// The same trims with U+3000 and the tab taken for blanks too.
std::u16string_view TrimAllBlanks(std::u16string_view line, bool left, bool right);

// Every tab to the next multiple of stops (1..32767) display columns: a character takes the
// columns a terminal gives it (two for East Asian wide ones, none for combining marks), and
// CR and LF start the count again. out is overwritten (text must not lie in out).
void TabStopsInto(std::u16string_view text, std::int16_t stops, std::u16string& out);
std::u16string TabStopsExpand(std::u16string_view text, std::int16_t stops);
// The columns of text on a terminal, by the same count.
std::size_t DisplayColumns(std::u16string_view text);

}  // namespace quindarel

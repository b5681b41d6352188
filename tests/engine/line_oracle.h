#pragma once

// The per-line steps of the file mode written plainly, one whole-text function after another,
// as the reference the line plan (LineStages) and the block and byte paths are held to. Tag
// deletion carries its state across lines, blank-line deletion drops whole lines and joining
// takes them all, so those are the rewrite's; here TagDel leaves the line alone and
// BlankLineDel only trims it. An unusable tab width leaves the tabs as they are.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/char_convert.h"
#include "engine/conv_settings.h"
#include "engine/text_convert.h"

namespace quindarel {

inline std::u16string LineConvert(std::u16string_view line, const ConvSettings& settings) {
  std::u16string t(line);
  if (IsMapping(settings.charConv)) t = CharConvert(t, settings.charConv);
  for (const CharStep& step : settings.moreChars) {
    if (const auto* kind = std::get_if<ClassWidth>(&step)) {
      t = ClassWidthConvert(t, *kind);
    } else if (IsMapping(std::get<CharConv>(step))) {
      t = CharConvert(t, std::get<CharConv>(step));
    }
  }
  const auto trim = [&](bool left, bool right) {
    t = std::u16string(settings.allBlanks ? TrimAllBlanks(t, left, right)
                                          : TrimBlanks(t, left, right));
  };
  std::vector<SpaceConv> spaces{settings.spaceConv};
  spaces.insert(spaces.end(), settings.moreSpaces.begin(), settings.moreSpaces.end());
  for (const SpaceConv op : spaces) {
    switch (op) {
      case SpaceConv::TrimLeft:
        trim(true, false);
        break;
      case SpaceConv::TrimRight:
        trim(false, true);
        break;
      case SpaceConv::TrimBoth:
      case SpaceConv::BlankLineDel:
        trim(true, true);
        break;
      case SpaceConv::WideToNarrow:
      case SpaceConv::NarrowToWide:
      case SpaceConv::SpaceToTab:
        t = SpaceConvert(t, op);
        break;
      case SpaceConv::AsIs:
        break;
    }
  }
  if (settings.affixPos == AffixPos::LineHead) {
    t = settings.affixText + t;
  } else if (settings.affixPos == AffixPos::LineEnd) {
    t += settings.affixText;
  }
  if (settings.tabStops > 0) {
    t = TabStopsExpand(t, settings.tabStops);
  } else if (settings.tabConv == TabConv::TabToSpace) {
    if (const auto width = TabWidth(settings)) t = TabExpand(t, *width);
  }
  return t;
}

}  // namespace quindarel

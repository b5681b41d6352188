#pragma once

// The per-line steps of the file mode written plainly, one whole-text function after another,
// as the reference the line plan (LineStages) and the block and byte paths are held to. Tag
// deletion carries its state across lines, blank-line deletion drops whole lines and joining
// takes them all, so those are the rewrite's; here TagDel leaves the line alone and
// BlankLineDel only trims it. An unusable tab width leaves the tabs as they are.
//
// Given what the output's encoding holds, a character step's result is taken for the whole
// line where the encoding holds it; else character by character (a half-width kana and the
// mark after it together, converted on their own), each character kept as it was where its
// result is not held; for ToProper, whose result depends on the word, the line's result one
// code point for one.

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/char_convert.h"
#include "engine/conv_settings.h"
#include "engine/text_convert.h"

namespace quindarel {

using Holds = std::function<bool(std::u16string_view)>;

inline std::u16string StepConvert(std::u16string_view t, const CharStep& step) {
  if (const auto* kind = std::get_if<ClassWidth>(&step)) return ClassWidthConvert(t, *kind);
  if (IsMapping(std::get<CharConv>(step))) return CharConvert(t, std::get<CharConv>(step));
  return std::u16string(t);
}

inline std::u16string HeldStep(std::u16string_view t, const CharStep& step, const Holds& holds) {
  std::u16string whole = StepConvert(t, step);
  if (!holds || holds(whole)) return whole;
  const auto pairAt = [](std::u16string_view s, std::size_t i) {
    return i + 1 < s.size() && s[i] >= 0xD800 && s[i] <= 0xDBFF && s[i + 1] >= 0xDC00 &&
           s[i + 1] <= 0xDFFF;
  };
  std::u16string out;
  if (step == CharStep(CharConv::ToProper)) {
    for (std::size_t i = 0, o = 0; i < t.size();) {
      const std::size_t n = pairAt(t, i) ? 2 : 1, m = pairAt(whole, o) ? 2 : 1;
      const std::u16string_view r = std::u16string_view(whole).substr(o, m);
      out += holds(r) ? r : t.substr(i, n);
      i += n;
      o += m;
    }
    return out;
  }
  for (std::size_t i = 0; i < t.size();) {
    std::size_t n = pairAt(t, i) ? 2 : 1;
    if (t[i] >= 0xFF61 && t[i] <= 0xFF9D && i + 1 < t.size() &&
        (t[i + 1] == 0xFF9E || t[i + 1] == 0xFF9F)) {
      n = 2;
    }
    const std::u16string r = StepConvert(t.substr(i, n), step);
    out += holds(r) ? std::u16string_view(r) : t.substr(i, n);
    i += n;
  }
  return out;
}

inline std::u16string LineConvert(std::u16string_view line, const ConvSettings& settings,
                                  const Holds& holds = nullptr) {
  std::u16string t(line);
  if (IsMapping(settings.charConv)) t = HeldStep(t, settings.charConv, holds);
  for (const CharStep& step : settings.moreChars) t = HeldStep(t, step, holds);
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

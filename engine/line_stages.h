#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conv_settings.h"

namespace quindarel {

// The per-line plan of a run, built once from its ConvSettings and the only place the steps
// are put together: what one line becomes, its characters mapped (not TagDel, whose state
// spans lines) by charConv and then every further character step, then the whitespace steps
// in order, the affix and the tab stage. The line path, the block path (and the byte path's
// tables, made from it) and the window's preview all convert through it. Buffers keep their
// capacity from line to line, so in the steady state nothing is allocated. One per thread;
// it keeps a view of the settings' affix, which must outlive it.
class LineStages {
 public:
  LineStages(const ConvSettings& s, std::int16_t tabWidth);
  // A line as the preview shows it: blank-line deletion only trims (the row stays), and an
  // unusable tab width leaves the tabs as they are.
  static LineStages Preview(const ConvSettings& s);

  // Left out: a blank line under BlankLineDel. Unchanged: equal to the line as read, so its
  // bytes as read can stand for it. Otherwise text, valid until the next call.
  struct Output {
    enum Kind { Dropped, Unchanged, Text } kind;
    std::u16string_view text;
  };

  // A line as read, through every stage.
  Output Convert(std::u16string_view read);
  // text, whose characters are already converted by charConv, through the remaining stages;
  // it can be Unchanged only when it stands for the line read alone (sole).
  Output Finish(std::u16string_view text, std::u16string_view read, bool sole);

 private:
  // The whitespace, affix and tab stages; the result may be a view of in itself. No value
  // when a blank-line deletion drops the line.
  std::optional<std::u16string_view> Apply(std::u16string_view in);
  // A scratch buffer that cur does not lie in.
  std::u16string& Other(std::u16string_view cur);
  std::u16string_view Trim(std::u16string_view s, bool left, bool right) const;

  bool keepBlankLines_ = false;
  CharConv chars_;
  std::vector<CharStep> moreChars_;
  std::vector<SpaceConv> spaces_;  // the whitespace steps, in order
  bool allBlanks_;
  std::int16_t tabStops_;
  AffixPos affixPos_;
  std::u16string_view affix_;
  bool expandTabs_;
  std::int16_t tabWidth_;
  std::u16string mapped_;
  std::u16string scratch_[2];
  std::u16string affixed_;
  std::u16string tabbed_;
};

}  // namespace quindarel

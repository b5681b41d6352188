#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/conv_settings.h"

namespace quindarel {

// What one line of the file mode becomes: its characters mapped (not TagDel, whose state
// spans lines), then the whitespace, affix and tab stages. Buffers keep their capacity from
// line to line, so in the steady state nothing is allocated. One per thread.
class LineStages {
 public:
  LineStages(const ConvSettings& s, std::int16_t tabWidth);

  // Left out: a blank line under BlankLineDel. Unchanged: equal to the line as read, so its
  // bytes as read can stand for it. Otherwise text, valid until the next call.
  struct Output {
    enum Kind { Dropped, Unchanged, Text } kind;
    std::u16string_view text;
  };

  // A line as read, through every stage.
  Output Convert(std::u16string_view read);
  // text, whose characters are already converted, through the remaining stages; it can be
  // Unchanged only when it stands for the line read alone (sole).
  Output Finish(std::u16string_view text, std::u16string_view read, bool sole);

 private:
  // The whitespace, affix and tab stages; the result may be a view of in itself.
  std::u16string_view Apply(std::u16string_view in);

  CharConv chars_;
  SpaceConv space_;
  AffixPos affixPos_;
  std::u16string_view affix_;
  bool expandTabs_;
  std::int16_t tabWidth_;
  std::u16string mapped_;
  std::u16string spaced_;
  std::u16string affixed_;
  std::u16string tabbed_;
};

}  // namespace quindarel

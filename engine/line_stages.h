#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/encoding.h"
#include "engine/conv_settings.h"

namespace quindarel {

// The per-line plan of a run, built once from its ConvSettings and the only place the steps
// are put together: what one line becomes, its characters mapped (not TagDel, whose state
// spans lines) by charConv and then every further character step, then the whitespace steps
// in order, the affix and the tab stage. The line path, the block path (and the byte path's
// tables, made from it) and the window's preview all convert through it. Buffers keep their
// capacity from line to line, so in the steady state nothing is allocated. One per thread;
// it keeps a view of the settings' affix, which must outlive it.
//
// Given the output's encoding, a character step is applied only where the encoding can hold
// its result: a character whose result it cannot hold (ゔ from ヴ under ToHiragana in
// Windows-31J) keeps the form it had before that step, all of it for a result of several
// units, and the rest of the line is converted. The affix is the user's own text and is never
// kept back: an encoding that cannot hold it fails the write.
class LineStages {
 public:
  LineStages(const ConvSettings& s, std::int16_t tabWidth,
             std::optional<TextEncoding> output = std::nullopt);
  // A line as the preview shows it: blank-line deletion only trims (the row stays), and an
  // unusable tab width leaves the tabs as they are.
  static LineStages Preview(const ConvSettings& s);

  // Left out: a blank line under BlankLineDel. Unchanged: equal to the line as read, so its
  // bytes as read can stand for it. Otherwise text, valid until the next call.
  // kept: the characters of the line that kept their form because the output's encoding
  // cannot hold their converted one (none in a dropped line).
  struct Output {
    enum Kind { Dropped, Unchanged, Text } kind;
    std::u16string_view text;
    std::size_t kept = 0;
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
  // out = step applied to in, where the output's encoding holds the result; returns how many
  // characters kept their form.
  std::size_t Map(std::u16string_view in, const CharStep& step, std::u16string& out);
  // out, step's result for in, holds units the encoding cannot hold: each character whose
  // result holds one goes back to its form in in. Returns how many did.
  std::size_t KeepUnheld(std::u16string_view in, const CharStep& step, std::u16string& out);

  bool keepBlankLines_ = false;
  class HeldUnits;
  // What the output's encoding holds; none when it holds every character.
  HeldUnits* held_ = nullptr;
  std::u16string piece_;
  std::u16string pieces_;
  std::vector<std::size_t> ends_;  // where each character's result ends in pieces_
  // KeepUnheld's results of single units under chars_, made as they are first met: 0 for not
  // yet, else a flag with the length (3: too long to hold here) and up to two units.
  std::vector<std::uint64_t> pieceCache_;
  std::u16string keptOut_;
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

/*
 * Takes one line through the character, whitespace, affix and tab stages in that order and reports
 * it as dropped, unchanged or new text. Convert maps the characters and hands on to Finish; a
 * caller that has converted them itself, as the tag deletion loop does, enters at Finish. Each
 * stage that rewrites fills a buffer of its own, so the view it reads from stays valid meanwhile.
 */
#include "engine/line_stages.h"

#include <cstring>

#include "engine/char_convert.h"
#include "engine/text_convert.h"

namespace quindarel {

namespace {

constexpr char16_t kIdeographicSpace = u'\u3000';
constexpr char16_t kTab = u'\t';

bool SpaceMapTouches(std::u16string_view s, SpaceConv op) {
  switch (op) {
    case SpaceConv::WideToNarrow:
      return s.find(kIdeographicSpace) != s.npos;
    case SpaceConv::NarrowToWide:
      return s.find(kBlank) != s.npos;
    case SpaceConv::SpaceToTab:
      return s.find_first_of(u" \u3000") != s.npos;
    default:
      return false;
  }
}

// Equality only, so a byte comparison will do.
bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         (a.data() == b.data() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

}  // namespace

// affix_ is only a view, so the characters of s.affixText must outlive this object. An empty affix
// counts as AffixPos::None, which spares a copy.
LineStages::LineStages(const ConvSettings& s, std::int16_t tabWidth)
    : chars_(s.charConv),
      space_(s.spaceConv),
      affixPos_(s.affixText.empty() ? AffixPos::None : s.affixPos),
      affix_(s.affixText),
      expandTabs_(s.tabConv == TabConv::TabToSpace),
      tabWidth_(tabWidth) {}

LineStages::Output LineStages::Convert(std::u16string_view read) {
  if (!IsMapping(chars_)) return Finish(read, read, true);
  CharConvertInto(read, chars_, mapped_);
  return Finish(mapped_, read, true);
}

LineStages::Output LineStages::Finish(std::u16string_view text, std::u16string_view read,
                                      bool sole) {
  // Tested before the affix goes on: with the affix "> ", a line of blanks is dropped, not written
  // as a bare "> ".
  if (space_ == SpaceConv::BlankLineDel && TrimBlanks(text, true, true).empty()) {
    return {Output::Dropped, {}};
  }
  const std::u16string_view out = Apply(text);
  // Text joined from several lines is never Unchanged, since the bytes last read cover only the
  // last of them.
  if (sole && SameText(out, read)) return {Output::Unchanged, read};
  return {Output::Text, out};
}

std::u16string_view LineStages::Apply(std::u16string_view in) {
  std::u16string_view cur = in;
  switch (space_) {
    case SpaceConv::TrimLeft:
      cur = TrimBlanks(cur, true, false);
      break;
    case SpaceConv::TrimRight:
      cur = TrimBlanks(cur, false, true);
      break;
    case SpaceConv::TrimBoth:
    case SpaceConv::BlankLineDel:
      cur = TrimBlanks(cur, true, true);
      break;
    case SpaceConv::WideToNarrow:
    case SpaceConv::NarrowToWide:
    case SpaceConv::SpaceToTab:
      if (SpaceMapTouches(cur, space_)) {
        spaced_.assign(cur);
        SpaceMapInPlace(spaced_, space_);
        cur = spaced_;
      }
      break;
    case SpaceConv::AsIs:
      break;
  }
  if (affixPos_ == AffixPos::LineHead) {
    affixed_.assign(affix_);
    affixed_.append(cur);
    cur = affixed_;
  } else if (affixPos_ == AffixPos::LineEnd) {
    affixed_.assign(cur);
    affixed_.append(affix_);
    cur = affixed_;
  }
  // Tabs made by SpaceToTab or brought in by the affix expand too: at width 4 each becomes four
  // blanks, whatever its column.
  if (expandTabs_ && cur.find(kTab) != cur.npos) {
    TabExpandInto(cur, tabWidth_, tabbed_);
    cur = tabbed_;
  }
  return cur;
}

}  // namespace quindarel

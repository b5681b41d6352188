#include "engine/line_stages.h"

#include <cstring>
#include <functional>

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

LineStages::LineStages(const ConvSettings& s, std::int16_t tabWidth)
    : chars_(s.charConv),
      moreChars_(s.moreChars),
      allBlanks_(s.allBlanks),
      tabStops_(s.tabStops),
      affixPos_(s.affixText.empty() ? AffixPos::None : s.affixPos),
      affix_(s.affixText),
      expandTabs_(s.tabConv == TabConv::TabToSpace || s.tabStops > 0),
      tabWidth_(tabWidth) {
  if (s.spaceConv != SpaceConv::AsIs) spaces_.push_back(s.spaceConv);
  for (const SpaceConv op : s.moreSpaces) {
    if (op != SpaceConv::AsIs) spaces_.push_back(op);
  }
}

LineStages LineStages::Preview(const ConvSettings& s) {
  const std::optional<std::int16_t> width = TabWidth(s);
  LineStages plan(s, width.value_or(0));
  plan.keepBlankLines_ = true;
  if (!width && s.tabStops <= 0) plan.expandTabs_ = false;
  return plan;
}

LineStages::Output LineStages::Convert(std::u16string_view read) {
  if (!IsMapping(chars_)) return Finish(read, read, true);
  CharConvertInto(read, chars_, mapped_);
  return Finish(mapped_, read, true);
}

LineStages::Output LineStages::Finish(std::u16string_view text, std::u16string_view read,
                                      bool sole) {
  std::u16string_view cur = text;
  for (const CharStep& step : moreChars_) {
    std::u16string& to = Other(cur);
    CharStepInto(cur, step, to);
    cur = to;
  }
  const std::optional<std::u16string_view> out = Apply(cur);
  if (!out) return {Output::Dropped, {}};
  if (sole && SameText(*out, read)) return {Output::Unchanged, read};
  return {Output::Text, *out};
}

std::u16string& LineStages::Other(std::u16string_view cur) {
  // std::less orders any two pointers, not only those into one array.
  const std::less<const char16_t*> before;
  const char16_t* p = cur.data();
  const std::u16string& first = scratch_[0];
  const bool inFirst =
      !first.empty() && !before(p, first.data()) && !before(first.data() + first.size(), p);
  return scratch_[inFirst ? 1 : 0];
}

std::u16string_view LineStages::Trim(std::u16string_view s, bool left, bool right) const {
  return allBlanks_ ? TrimAllBlanks(s, left, right) : TrimBlanks(s, left, right);
}

std::optional<std::u16string_view> LineStages::Apply(std::u16string_view in) {
  std::u16string_view cur = in;
  for (const SpaceConv op : spaces_) {
    switch (op) {
      case SpaceConv::TrimLeft:
        cur = Trim(cur, true, false);
        break;
      case SpaceConv::TrimRight:
        cur = Trim(cur, false, true);
        break;
      case SpaceConv::TrimBoth:
        cur = Trim(cur, true, true);
        break;
      case SpaceConv::BlankLineDel:
        cur = Trim(cur, true, true);
        if (cur.empty() && !keepBlankLines_) return std::nullopt;
        break;
      case SpaceConv::WideToNarrow:
      case SpaceConv::NarrowToWide:
      case SpaceConv::SpaceToTab:
        if (SpaceMapTouches(cur, op)) {
          std::u16string& to = Other(cur);
          to.assign(cur);
          SpaceMapInPlace(to, op);
          cur = to;
        }
        break;
      case SpaceConv::AsIs:
        break;
    }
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
  if (expandTabs_ && cur.find(kTab) != cur.npos) {
    if (tabStops_ > 0) {
      TabStopsInto(cur, tabStops_, tabbed_);
    } else {
      TabExpandInto(cur, tabWidth_, tabbed_);
    }
    cur = tabbed_;
  }
  return cur;
}

}  // namespace quindarel

/*
 * Answers what a character maps to, which word class it has and how many terminal columns it
 * takes, from tables written at build time. Code units go through maps that are set up on first
 * call and then shared. Code points beyond the BMP are found by binary search in sorted rows or
 * runs. The column lookup first unrolls the BMP's runs into a flat table.
 */
#include "engine/char_tables.h"

#include <algorithm>

namespace quindarel::detail {

// The tables come ready from the build; a map only points at its pages.
const UnitMap& UpperMap() {
  static const UnitMap m(generated::kUpper);
  return m;
}
const UnitMap& LowerMap() {
  static const UnitMap m(generated::kLower);
  return m;
}
const UnitMap& TitleMap() {
  static const UnitMap m(generated::kTitle);
  return m;
}
const UnitMap& WideMap() {
  static const UnitMap m(generated::kWide);
  return m;
}
const FlatUnitMap& NarrowMap() {
  static const FlatUnitMap m(generated::kNarrow);
  return m;
}
const UnitMap& KatakanaMap() {
  static const UnitMap m(generated::kKatakana);
  return m;
}
const UnitMap& HiraganaMap() {
  static const UnitMap m(generated::kHiragana);
  return m;
}

namespace {

const SupplementaryCase* CaseOf(char32_t cp) {
  const SupplementaryCase* end =
      generated::kSupplementaryCases + generated::kSupplementaryCaseCount;
  const SupplementaryCase* at =
      std::lower_bound(generated::kSupplementaryCases, end, cp,
                       [](const SupplementaryCase& c, char32_t v) { return c.cp < v; });
  // lower_bound stops at the first row not below cp, which may be the end or a later code point's
  // row.
  return at != end && at->cp == cp ? at : nullptr;
}

}  // namespace

char32_t UpperBeyondBmp(char32_t cp) {
  const SupplementaryCase* c = CaseOf(cp);
  return c ? c->upper : cp;
}
char32_t LowerBeyondBmp(char32_t cp) {
  const SupplementaryCase* c = CaseOf(cp);
  return c ? c->lower : cp;
}
char32_t TitleBeyondBmp(char32_t cp) {
  const SupplementaryCase* c = CaseOf(cp);
  return c ? c->title : cp;
}

const ProperClassMap& ProperClasses() { return generated::kProperClasses; }

ProperClass ProperClassOf(char32_t cp) {
  if (cp < 0x10000) {
    // A lone surrogate is neither a letter nor a break.
    return cp >= 0xD800 && cp <= 0xDFFF ? kProperOther
                                        : static_cast<ProperClass>(ProperClasses().of[cp]);
  }
  if (cp > 0x10FFFF) return kProperOther;
  const ClassRun* begin = generated::kSupplementaryClassRuns;
  const ClassRun* after =
      std::upper_bound(begin, begin + generated::kSupplementaryClassRunCount, cp,
                       [](char32_t v, const ClassRun& r) { return v < r.from; });
  // upper_bound finds the first run starting after cp, so the one before it holds cp. With runs
  // from 0x10000 and 0x10100, cp 0x10050 lands on the second and reads the first.
  return after == begin ? kProperOther : after[-1].cls;
}

int ColumnsOf(char32_t cp) {
  // The BMP from a flat table made once; the rest by search.
  static const auto* const bmp = [] {
    auto* t = new std::uint8_t[0x10000];
    for (std::size_t i = 0; i < generated::kWidthRunCount; ++i) {
      const WidthRun& r = generated::kWidthRuns[i];
      const char32_t to =
          i + 1 < generated::kWidthRunCount ? generated::kWidthRuns[i + 1].from : 0x110000;
      // A run may reach past the BMP, but the table ends at 0xFFFF.
      for (char32_t c = r.from; c < to && c < 0x10000; ++c) t[c] = r.columns;
    }
    return t;
  }();
  if (cp < 0x10000) return bmp[cp];
  // Without this the last run, which has no upper end, would answer for values that aren't code
  // points.
  if (cp > 0x10FFFF) return 1;
  const WidthRun* begin = generated::kWidthRuns;
  const WidthRun* after =
      std::upper_bound(begin, begin + generated::kWidthRunCount, cp,
                       [](char32_t v, const WidthRun& r) { return v < r.from; });
  return after == begin ? 1 : after[-1].columns;
}

}  // namespace quindarel::detail

/*
 * Checks the whole-text conversions one by one, then TextConvert, which chains them, against
 * tables of input and expected text. Most cases are written in a visible marker form that T turns
 * into real text on both sides of the comparison. The tables also pin down the line model the
 * rebuilding steps share: a lone LF vanishes, a CR ends a line and comes out as CR LF, and an
 * empty final segment adds nothing. The last tests measure display columns and tab stops against
 * the C library's wcwidth, for which they switch the process locale and put it back.
 */
#include "engine/text_convert.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

namespace quindarel {
namespace {

// Cases are written with these markers so the line ends and blanks stay visible.
std::u16string T(std::u16string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // substr clips at the end of s, so a marker cut short there compares unequal and is copied as
    // plain characters.
    auto at = [&](std::u16string_view m) { return s.substr(i, m.size()) == m; };
    if (at(u"{CR}")) {
      out += u'\r';
      // Advances by one less than the marker's length, since the loop adds the last step: {CR} is
      // four characters, so three here and four for {TAB}. An underscore needs no extra step, and
      // so cannot be written as itself in a case.
      i += 3;
    } else if (at(u"{LF}")) {
      out += u'\n';
      i += 3;
    } else if (at(u"{TAB}")) {
      out += u'\t';
      i += 4;
    } else if (at(u"_")) {
      out += u' ';
    } else if (at(u"{IS}")) {
      out += u'\u3000';
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct SpaceCase {
  SpaceConv op;
  std::u16string_view in, out;
};

TEST(SpaceConvert, WhitespaceOperations) {
  // The trims and BlankLineDel rebuild the text line by line and so change its breaks, while AsIs
  // and the three replacing operations leave a lone LF where it was. SpaceToTab gives one tab per
  // blank, the ideographic space included: two spaces and one {IS} become three tabs.
  const SpaceCase cases[] = {
      {SpaceConv::AsIs, u"_a{LF}b_", u"_a{LF}b_"},
      {SpaceConv::TrimLeft, u"__a{CR}{LF}_b_", u"a{CR}{LF}b_"},
      {SpaceConv::TrimRight, u"__a__{CR}{LF}_b_", u"__a{CR}{LF}_b"},
      {SpaceConv::TrimBoth, u"_a_{CR}{LF}", u"a{CR}{LF}"},
      {SpaceConv::TrimBoth, u"{TAB}_a_{TAB}", u"{TAB}_a_{TAB}"},
      // U+3000 is not a blank for the trims.
      {SpaceConv::TrimBoth, u"{IS}a{IS}", u"{IS}a{IS}"},
      // Line model: LF dropped, lone CR and CR LF LF end one line, final segment bare.
      {SpaceConv::TrimRight, u"a{LF}b", u"ab"},
      {SpaceConv::TrimRight, u"a{CR}b", u"a{CR}{LF}b"},
      {SpaceConv::TrimRight, u"a{CR}{LF}{LF}b", u"a{CR}{LF}b"},
      {SpaceConv::TrimRight, u"a{CR}{LF}", u"a{CR}{LF}"},
      {SpaceConv::TrimRight, u"{CR}{CR}", u"{CR}{LF}{CR}{LF}"},
      {SpaceConv::TrimRight, u"a{CR}{LF}{LF}", u"a{CR}{LF}"},
      {SpaceConv::TrimLeft, u"a{CR}__", u"a{CR}{LF}"},
      {SpaceConv::BlankLineDel, u"a{CR}{LF}__{CR}{LF}{CR}{LF}_b_", u"a{CR}{LF}b"},
      {SpaceConv::BlankLineDel, u"__{CR}{LF}", u""},
      {SpaceConv::BlankLineDel, u"_a_{CR}{LF}b", u"a{CR}{LF}b"},
      {SpaceConv::BlankLineDel, u"{TAB}{CR}{LF}", u"{TAB}{CR}{LF}"},
      {SpaceConv::BlankLineDel, u"{LF}{CR}{LF}{CR}a", u"a"},
      {SpaceConv::WideToNarrow, u"a{IS}b{CR}{LF}", u"a_b{CR}{LF}"},
      {SpaceConv::WideToNarrow, u"a{IS}{LF}b", u"a_{LF}b"},
      {SpaceConv::NarrowToWide, u"_a{TAB}{IS}{LF}_", u"{IS}a{TAB}{IS}{LF}{IS}"},
      {SpaceConv::SpaceToTab, u"a__{IS}b{CR}{LF}", u"a{TAB}{TAB}{TAB}b{CR}{LF}"},
  };
  for (const SpaceCase& c : cases) {
    // The message shows the marker form; narrowing each unit to char loses nothing because these
    // inputs are ASCII.
    EXPECT_EQ(SpaceConvert(T(c.in), c.op), T(c.out))
        << "op " << static_cast<int>(c.op) << " on " << std::string(c.in.begin(), c.in.end());
  }
  // The bound is a literal: an operation added to SpaceConv with a higher value is not tried here
  // until it is raised.
  for (int op = 0; op < 8; ++op) EXPECT_EQ(SpaceConvert(u"", static_cast<SpaceConv>(op)), u"");
}

// Only U+0020 counts as a blank here, so a tab at either end shields the spaces behind it and the
// last case comes back whole.
TEST(TrimBlanks, TrimsOnlyTheRequestedSides) {
  EXPECT_EQ(TrimBlanks(u"  a b  ", true, false), u"a b  ");
  EXPECT_EQ(TrimBlanks(u"  a b  ", false, true), u"  a b");
  EXPECT_EQ(TrimBlanks(u"  a b  ", true, true), u"a b");
  EXPECT_EQ(TrimBlanks(u"    ", true, true), u"");
  EXPECT_EQ(TrimBlanks(u"\t a \t", true, true), u"\t a \t");
}

// None returns the text untouched, but an empty affix at a line head still goes through the line
// model, so its lone LF is lost. A blank line ended by a break gets the affix; the empty segment
// after a final break does not.
TEST(AffixAdd, MarksEveryLineHeadOrEnd) {
  struct Case {
    AffixPos pos;
    std::u16string_view affix, in, out;
  };
  const Case cases[] = {
      {AffixPos::None, u"> ", u"a{LF}b", u"a{LF}b"},
      {AffixPos::LineHead, u"> ", u"a{CR}{LF}{CR}{LF}b", u">_a{CR}{LF}>_{CR}{LF}>_b"},
      {AffixPos::LineHead, u"> ", u"a{CR}{LF}", u">_a{CR}{LF}"},
      {AffixPos::LineHead, u"> ", u"{CR}", u">_{CR}{LF}"},
      {AffixPos::LineHead, u"> ", u"", u""},
      {AffixPos::LineEnd, u";", u"a{CR}{LF}b", u"a;{CR}{LF}b;"},
      {AffixPos::LineEnd, u";", u"a{LF}b{LF}", u"ab;"},
      {AffixPos::LineHead, u"", u"a{LF}b", u"ab"},
      {AffixPos::LineHead, u"", u"a{CR}b", u"a{CR}{LF}b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AffixAdd(T(c.in), c.pos, T(c.affix)), T(c.out))
        << std::string(c.in.begin(), c.in.end());
  }
}

// The width is a fixed count, whatever column the tab stands in: both tabs of the first case give
// three spaces. Zero deletes the tabs, and 32767 is the largest signed 16-bit value.
TEST(TabExpand, EveryTabBecomesWidthSpaces) {
  EXPECT_EQ(TabExpand(T(u"a{TAB}bc{TAB}d"), 3), T(u"a___bc___d"));
  EXPECT_EQ(TabExpand(T(u"a{TAB}{TAB}b{CR}{LF}{TAB}"), 0), T(u"ab{CR}{LF}"));
  EXPECT_EQ(TabExpand(T(u"{TAB}"), 32767), std::u16string(32767, u' '));
  EXPECT_EQ(TabExpand(T(u"a{CR}{LF}b"), 4), T(u"a{CR}{LF}b"));
}

TEST(LineBreakDel, DeletesEveryCrAndLf) {
  EXPECT_EQ(LineBreakDel(T(u"a{CR}{LF}b{LF}c{CR}")), u"abc");
  EXPECT_EQ(LineBreakDel(T(u"{CR}{LF}{CR}")), u"");
  EXPECT_EQ(LineBreakDel(u"no breaks at all, long enough for the wide scan"),
            u"no breaks at all, long enough for the wide scan");
}

TEST(LineRebuild, FinalSegmentIsTestedBeforeConversion) {
  int calls = 0;
  const PerLine erase = [&calls](std::u16string_view) {
    ++calls;
    return std::u16string();
  };
  // Without dropEmpty an emptied line keeps its break; the emptied final segment adds nothing.
  EXPECT_EQ(LineRebuild(T(u"a{CR}b"), erase, false), T(u"{CR}{LF}"));
  // One call for "a" and one for the final segment "b", which is not empty when it is tested and
  // so is converted, though its result is.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(LineRebuild(T(u"a{CR}b"), erase, true), u"");
  // An empty final segment is never handed to perLine.
  calls = 0;
  // The LF after CR LF is dropped, which leaves the final segment empty; only "a" is counted.
  EXPECT_EQ(LineRebuild(T(u"a{CR}{LF}{LF}"), erase, false), T(u"{CR}{LF}"));
  EXPECT_EQ(calls, 1);

  const PerLine bracket = [](std::u16string_view l) { return u"[" + std::u16string(l) + u"]"; };
  EXPECT_EQ(LineRebuild(T(u"a{LF}b{CR}{CR}{LF}c"), bracket, false),
            T(u"[ab]{CR}{LF}[]{CR}{LF}[c]"));
  // dropEmpty looks at what perLine returns: the blank middle line becomes "[]" and therefore
  // stays.
  EXPECT_EQ(LineRebuild(T(u"a{LF}b{CR}{CR}{LF}c"), bracket, true), T(u"[ab]{CR}{LF}[]{CR}{LF}[c]"));
}

// The settings start from their defaults in each test, as GoogleTest builds a new fixture for
// every one. Run records a failure when TextConvert refuses and returns a text that no case
// expects, so the caller's comparison fails too instead of reading an empty optional.
class TextConvertTest : public ::testing::Test {
 protected:
  ConvSettings s;
  std::u16string Run(std::u16string_view in) {
    const auto r = TextConvert(T(in), s);
    EXPECT_TRUE(r.has_value());
    return r.value_or(u"<refused>");
  }
};

TEST_F(TextConvertTest, DefaultsLeaveTheTextAlone) {
  EXPECT_EQ(Run(u"a{LF}b{CR}_{TAB}<x>"), T(u"a{LF}b{CR}_{TAB}<x>"));
  EXPECT_EQ(Run(u""), u"");
}

TEST_F(TextConvertTest, StagesRunInOrder) {
  // The space becomes a tab first, which the tab stage then widens to two spaces; the other order
  // would leave a tab.
  s.spaceConv = SpaceConv::SpaceToTab;
  s.tabConv = TabConv::TabToSpace;
  s.tabWidthText = u"2";
  EXPECT_EQ(Run(u"a_b"), T(u"a__b"));

  s = {};
  // The affix text is left at its default, "> ". Both lines are marked before their break goes;
  // deleting breaks first would give a single mark.
  s.affixPos = AffixPos::LineHead;
  s.breakConv = BreakConv::BreakDel;
  EXPECT_EQ(Run(u"a{CR}{LF}b"), T(u">_a>_b"));

  s = {};
  // The tag spans a break and stands before the blanks. Trimming first would find "class=x>" at
  // the line head and leave the two spaces in place.
  s.charConv = CharConv::TagDel;
  s.spaceConv = SpaceConv::TrimLeft;
  EXPECT_EQ(Run(u"<p{CR}{LF}class=x>__a{CR}{LF}"), T(u"a{CR}{LF}"));

  s = {};
  // The tab comes from the affix itself, so it is widened only because the affix is added before
  // the tab stage.
  s.affixPos = AffixPos::LineEnd;
  s.affixText = u"\t|";
  s.tabConv = TabConv::TabToSpace;
  s.tabWidthText = u"2";
  EXPECT_EQ(Run(u"a{CR}{LF}b"), T(u"a__|{CR}{LF}b__|"));

  s = {};
  // ToWide also widens the space, and the space stage then narrows it again, leaving only the
  // letters full-width.
  s.charConv = CharConv::ToWide;
  s.spaceConv = SpaceConv::WideToNarrow;
  EXPECT_EQ(Run(u"a_b{CR}{LF}"), u"ａ ｂ\r\n");
}

TEST_F(TextConvertTest, UnusableTabWidthRefusesBeforeConvertingAnything) {
  s.charConv = CharConv::ToUpper;
  s.tabConv = TabConv::TabToSpace;
  // A negative width, one above 32767 and one too large for a double. Each is refused even for
  // text with no tab or no characters, so a refusal does not depend on the input.
  for (std::u16string_view w : {u"-1", u"40000", u"1e999"}) {
    s.tabWidthText = std::u16string(w);
    EXPECT_FALSE(TextConvert(u"no tab here", s).has_value());
    EXPECT_FALSE(TextConvert(u"", s).has_value());
  }
  // The width is not looked at while the tab stage does not run.
  s.tabConv = TabConv::AsIs;
  // The width still holds "1e999" from the loop.
  EXPECT_EQ(Run(u"a{TAB}b"), T(u"A{TAB}B"));
  // "abc" reads as 0: each tab disappears.
  s.tabConv = TabConv::TabToSpace;
  s.tabWidthText = u"abc";
  EXPECT_EQ(Run(u"a{TAB}b"), u"AB");
}

// The command line's trims: U+3000 and the tab are blanks too; nothing else is.
TEST(TrimAllBlanks, TakesTheIdeographicSpaceAndTheTab) {
  const std::u16string line = T(u"{IS}{TAB}_a_{IS}b{TAB}_{IS}");
  EXPECT_EQ(TrimAllBlanks(line, true, false), T(u"a_{IS}b{TAB}_{IS}"));
  EXPECT_EQ(TrimAllBlanks(line, false, true), T(u"{IS}{TAB}_a_{IS}b"));
  EXPECT_EQ(TrimAllBlanks(line, true, true), T(u"a_{IS}b"));
  EXPECT_EQ(TrimAllBlanks(T(u"{IS}{TAB}__"), true, true), u"");
  // The no-break space and the em space are not blanks even for this wider trim.
  EXPECT_EQ(TrimAllBlanks(u"\u00A0a\u2003", true, true), u"\u00A0a\u2003");
  EXPECT_EQ(TrimBlanks(line, true, true), line);  // the window's trims stay as they were
}

// A tab moves to the next stop strictly after the current column, so it gives at least one space:
// after the eight columns of "abcdefgh" it gives eight more, up to column 16.
TEST(TabStops, ExpandToTheNextStopByDisplayColumns) {
  const struct {
    std::int16_t stops;
    std::u16string_view in, out;
  } cases[] = {
      {8, u"a{TAB}b", u"a_______b"},
      {8, u"{TAB}{TAB}x", u"________________x"},
      {8, u"abcdefgh{TAB}i", u"abcdefgh________i"},
      {4, u"あ{TAB}b", u"あ__b"},                     // two columns
      {4, u"ｱ{TAB}b", u"ｱ___b"},                      // one
      {4, u"あいう{TAB}b", u"あいう__b"},             // six columns: the stop at eight
      {4, u"𠮟{TAB}b", u"𠮟__b"},                     // a pair, wide
      {4, u"か\u3099{TAB}b", u"か\u3099__b"},         // a combining mark takes none
      {4, u"ab{CR}{LF}c{TAB}d", u"ab{CR}{LF}c___d"},  // a line break starts the count again
      {1, u"a{TAB}{TAB}b", u"a__b"},
      {3, u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TabStopsExpand(T(c.in), c.stops), T(c.out)) << c.stops;
  }
}

// Every code point's columns as the C library's wcwidth counts them (a control, for which it
// has none, takes one as expand counts it), through the tab stop it moves.
TEST(TabStops, ColumnsOfEveryCodePointAsWcwidthCountsThem) {
  // wcwidth follows LC_CTYPE, so the locale must be set before the first call. Nothing below
  // returns early, which lets the reset near the end run.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // Differences are collected and reported once rather than as a failure for each code point.
  std::vector<std::string> differ;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // A surrogate is no character on its own, and tab, CR and LF move or restart the column
    // instead of taking a width.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == u'\t' || cp == u'\r' || cp == u'\n') continue;
    const int w = wcwidth(static_cast<wchar_t>(cp));
    // What the C library holds no width for (unassigned, private use) is not compared.
    if (w < 0 && cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0)) continue;
    // A negative width reaches this point only for controls, which count as one; U+0000 has width
    // 0 in wcwidth and is expected to take none.
    const std::size_t want = w < 0 ? 1 : static_cast<std::size_t>(w);
    std::u16string one;
    if (cp < 0x10000) {
      one += static_cast<char16_t>(cp);
    } else {
      // Splits the code point into a surrogate pair: U+20B9F less 0x10000 is 0x10B9F, giving
      // 0xD842 and 0xDF9F.
      one += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      one += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    if (DisplayColumns(one) != want) {
      differ.push_back(std::to_string(cp) + ":" + std::to_string(DisplayColumns(one)) + "/" +
                       std::to_string(w));
      continue;
    }
    // A character of two columns leaves two more to the stop at four.
    if (want == 2 && TabStopsExpand(one + u"\t", 4) != one + u"  ") differ.push_back("stop");
  }
  // Random lines through the stops, against columns added up by wcwidth.
  const std::u32string alphabet =
      U"aZ 1~あア漢ｱﾞ\u3099\u0301\u200B\u3000、\U00020B9F\U0001F600\t\t\t";
  // A fixed seed gives the same lines in every run, so a reported round number can be reproduced.
  std::uint32_t seed = 99;
  for (int round = 0; round < 2000; ++round) {
    std::u16string in;
    std::u16string want;
    std::size_t column = 0;
    const auto stops = static_cast<std::int16_t>(1 + round % 9);
    for (int k = round % 30; k > 0; --k) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of this generator repeat after short periods, so they are shifted out. The
      // tab stands three times in the alphabet to be drawn more often.
      const char32_t cp = alphabet[(seed >> 8) % alphabet.size()];
      std::u16string unit;
      if (cp < 0x10000) {
        unit += static_cast<char16_t>(cp);
      } else {
        unit += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        unit += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      in += unit;
      if (cp == U'\t') {
        // With stops of 4, column 4 goes to 8, as does column 5.
        const std::size_t to = (column / stops + 1) * stops;
        want.append(to - column, u' ');
        column = to;
      } else {
        want += unit;
        // Each character in the alphabet other than the tab must have a width in wcwidth: -1 would
        // wrap to a huge value in the cast.
        column += static_cast<std::size_t>(wcwidth(static_cast<wchar_t>(cp)));
      }
    }
    if (TabStopsExpand(in, stops) != want) differ.push_back("line " + std::to_string(round));
  }
  std::setlocale(LC_CTYPE, "C");
  EXPECT_TRUE(differ.empty()) << differ.size()
                              << " code points differ (code point:columns/wcwidth):" << [&] {
                                   // GoogleTest evaluates the streamed message only on failure, so
                                   // the list is joined only then.
                                   std::string all;
                                   for (const auto& d : differ) all += " " + d;
                                   return all;
                                 }();
}

}  // namespace
}  // namespace quindarel

/*
 * Checks the engine's text conversion through literal input and output pairs, first stage by stage
 * and then through TextConvert as a whole. A small helper turns visible markers into the real
 * characters, mostly on both sides of a comparison. Two families of stages show up in the tables:
 * those that rebuild the text line by line also normalize its line ends, while those that work
 * character by character leave the line ends as they are. The closing tests share a fixture
 * holding the settings, and pin the order of the stages and the refusal of an unusable tab width.
 */
#include "engine/text_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace quindarel {
namespace {

// Cases are written with these markers so the line ends and blanks stay visible.
std::u16string T(std::u16string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Near the end of the text substr is cut short, so a partial marker compares unequal and is
    // copied as plain characters.
    auto at = [&](std::u16string_view m) { return s.substr(i, m.size()) == m; };
    if (at(u"{CR}")) {
      out += u'\r';
      // One less than the marker's length, since the loop's own step takes the last character.
      i += 3;
    } else if (at(u"{LF}")) {
      out += u'\n';
      i += 3;
    } else if (at(u"{TAB}")) {
      out += u'\t';
      i += 4;
    } else if (at(u"_")) {
      // Every underscore becomes a blank, so a case cannot contain a literal one.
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

// The trims and BlankLineDel rebuild lines, so a lone LF vanishes ("a{LF}b" gives "ab"); the
// one-for-one replacements keep it, as in "a{IS}{LF}b" giving "a_{LF}b".
TEST(SpaceConvert, WhitespaceOperations) {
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
    // The failure message narrows each unit to a char, which loses nothing because the markers
    // keep the inputs ASCII.
    EXPECT_EQ(SpaceConvert(T(c.in), c.op), T(c.out))
        << "op " << static_cast<int>(c.op) << " on " << std::string(c.in.begin(), c.in.end());
  }
  for (int op = 0; op < 8; ++op) EXPECT_EQ(SpaceConvert(u"", static_cast<SpaceConv>(op)), u"");
}

TEST(TrimBlanks, TrimsOnlyTheRequestedSides) {
  EXPECT_EQ(TrimBlanks(u"  a b  ", true, false), u"a b  ");
  EXPECT_EQ(TrimBlanks(u"  a b  ", false, true), u"  a b");
  EXPECT_EQ(TrimBlanks(u"  a b  ", true, true), u"a b");
  EXPECT_EQ(TrimBlanks(u"    ", true, true), u"");
  // A tab is not a blank here, so the outer tabs also shield the blanks inside them.
  EXPECT_EQ(TrimBlanks(u"\t a \t", true, true), u"\t a \t");
}

// With a position set, even an empty affix goes through the line model; with None the LF survives.
// An empty final segment gets no mark, so "a{CR}{LF}" is marked once.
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

TEST(TabExpand, EveryTabBecomesWidthSpaces) {
  // The width is a fixed count, not a tab stop: the tab after "a" gives three blanks although one
  // column is already taken.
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
  // Both "a" and the final "b" were handed over; "b" was not empty until it was converted.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(LineRebuild(T(u"a{CR}b"), erase, true), u"");
  // An empty final segment is never handed to perLine.
  calls = 0;
  EXPECT_EQ(LineRebuild(T(u"a{CR}{LF}{LF}"), erase, false), T(u"{CR}{LF}"));
  EXPECT_EQ(calls, 1);

  const PerLine bracket = [](std::u16string_view l) { return u"[" + std::u16string(l) + u"]"; };
  EXPECT_EQ(LineRebuild(T(u"a{LF}b{CR}{CR}{LF}c"), bracket, false),
            T(u"[ab]{CR}{LF}[]{CR}{LF}[c]"));
  // dropEmpty looks at the converted line, so the empty line between the two CRs stays, as "[]".
  EXPECT_EQ(LineRebuild(T(u"a{LF}b{CR}{CR}{LF}c"), bracket, true), T(u"[ab]{CR}{LF}[]{CR}{LF}[c]"));
}

class TextConvertTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture, so settings carry over only within one test, where assigning {}
  // resets them.
  ConvSettings s;
  std::u16string Run(std::u16string_view in) {
    const auto r = TextConvert(T(in), s);
    EXPECT_TRUE(r.has_value());
    // A refusal yields text that matches no expected value, so the test goes on without reading an
    // empty optional.
    return r.value_or(u"<refused>");
  }
};

TEST_F(TextConvertTest, DefaultsLeaveTheTextAlone) {
  EXPECT_EQ(Run(u"a{LF}b{CR}_{TAB}<x>"), T(u"a{LF}b{CR}_{TAB}<x>"));
  EXPECT_EQ(Run(u""), u"");
}

TEST_F(TextConvertTest, StagesRunInOrder) {
  s.spaceConv = SpaceConv::SpaceToTab;
  s.tabConv = TabConv::TabToSpace;
  s.tabWidthText = u"2";
  // The blank becomes a tab and then two blanks; in the opposite order a tab would be left.
  EXPECT_EQ(Run(u"a_b"), T(u"a__b"));

  s = {};
  s.affixPos = AffixPos::LineHead;
  s.breakConv = BreakConv::BreakDel;
  // Two marks appear because the affix stage still sees two lines; the breaks go afterwards.
  EXPECT_EQ(Run(u"a{CR}{LF}b"), T(u">_a>_b"));

  s = {};
  s.charConv = CharConv::TagDel;
  s.spaceConv = SpaceConv::TrimLeft;
  // The tag spans a line break and must go first: only then do the blanks before "a" stand at the
  // line's head.
  EXPECT_EQ(Run(u"<p{CR}{LF}class=x>__a{CR}{LF}"), T(u"a{CR}{LF}"));

  s = {};
  s.affixPos = AffixPos::LineEnd;
  s.affixText = u"\t|";
  s.tabConv = TabConv::TabToSpace;
  s.tabWidthText = u"2";
  // Tabs brought in by the affix are expanded too, so the tab stage follows the affix stage.
  EXPECT_EQ(Run(u"a{CR}{LF}b"), T(u"a__|{CR}{LF}b__|"));

  s = {};
  s.charConv = CharConv::ToWide;
  s.spaceConv = SpaceConv::WideToNarrow;
  EXPECT_EQ(Run(u"a_b{CR}{LF}"), u"ａ ｂ\r\n");
}

TEST_F(TextConvertTest, UnusableTabWidthRefusesBeforeConvertingAnything) {
  s.charConv = CharConv::ToUpper;
  s.tabConv = TabConv::TabToSpace;
  for (std::u16string_view w : {u"-1", u"40000", u"1e999"}) {
    s.tabWidthText = std::u16string(w);
    // Neither the lack of a tab nor an empty text avoids the refusal.
    EXPECT_FALSE(TextConvert(u"no tab here", s).has_value());
    EXPECT_FALSE(TextConvert(u"", s).has_value());
  }
  // The width is not looked at while the tab stage does not run.
  s.tabConv = TabConv::AsIs;
  // The width text is still "1e999" from the loop, yet the conversion succeeds.
  EXPECT_EQ(Run(u"a{TAB}b"), T(u"A{TAB}B"));
  // "abc" reads as 0: each tab disappears.
  s.tabConv = TabConv::TabToSpace;
  s.tabWidthText = u"abc";
  EXPECT_EQ(Run(u"a{TAB}b"), u"AB");
}

}  // namespace
}  // namespace quindarel

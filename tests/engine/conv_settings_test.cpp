/*
 * Checks how a settings text becomes a tab width and how labels map to enum values. The helper
 * puts each text into a fresh ConvSettings and asks TabWidth for the result, which is empty for an
 * unusable number and zero when no number leads the text. LeadingNumber is also tested directly,
 * as it returns the unrounded double, infinity included.
 */
#include "engine/conv_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace quindarel {
namespace {

std::optional<std::int16_t> Width(std::u16string_view text) {
  ConvSettings s;
  s.tabWidthText = std::u16string(text);
  return TabWidth(s);
}

TEST(TabWidth, ReadsLeadingNumberRoundedHalfToEven) {
  struct Case {
    std::u16string_view text;
    int width;
  };
  // Spaces are skipped even between digits, so "1 . 5 " reads as 1.5 and rounds to 2. D marks an
  // exponent just as E does: "2D-1" is 0.2, hence 0. An exponent letter with no digits after it is
  // ignored, and full-width digits end the number.
  const Case cases[] = {
      {u"1", 1},      {u"2.5", 2},       {u"3.5", 4},         {u"0.5", 0},    {u"2.51", 3},
      {u"abc", 0},    {u"", 0},          {u"4x", 4},          {u" 7", 7},     {u"\t7", 7},
      {u"1 2", 12},   {u"1 . 5 ", 2},    {u"+3", 3},          {u"- 0", 0},    {u"-0.4", 0},
      {u"-0.5", 0},   {u"1e3", 1000},    {u"1E+2", 100},      {u"2d1", 20},   {u"2D-1", 0},
      {u"5e", 5},     {u"5e+", 5},       {u"5ex", 5},         {u".5", 0},     {u"1.", 1},
      {u"1.2.3", 1},  {u"32767", 32767}, {u"32767.4", 32767}, {u"1e-999", 0}, {u"0e999", 0},
      {u"00012", 12}, {u"１２", 0},      {u"3１", 3},         {u"x1", 0},
  };
  for (const Case& c : cases) {
    const auto w = Width(c.text);
    ASSERT_TRUE(w.has_value()) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(*w, c.width) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(TabWidth, RefusesNegativeTooLargeAndInfinite) {
  // The range applies after rounding: -0.6 becomes -1 and 32767.5 becomes 32768, both refused,
  // while -0.5 rounds to 0 and passes. 65537 would wrap to 1 if narrowed to 16 bits before the
  // check.
  for (std::u16string_view text : {u"-1", u"-0.6", u"32767.5", u"32768", u"40000", u"65537", u"1e5",
                                   u"1e999", u"-1e999", u"1e400000000000000000000"}) {
    EXPECT_FALSE(Width(text).has_value()) << std::string(text.begin(), text.end());
  }
}

TEST(LeadingNumber, ReadsFractionsExponentsAndHugeValues) {
  // With the spaces dropped this is -12.25e1, or -122.5; the x ends the number.
  EXPECT_DOUBLE_EQ(LeadingNumber(u"  -1 2.2 5e1 x"), -122.5);
  EXPECT_DOUBLE_EQ(LeadingNumber(u"0.125"), 0.125);
  EXPECT_TRUE(std::isinf(LeadingNumber(u"1e999")));
  EXPECT_LT(LeadingNumber(u"-1e999"), 0);
  EXPECT_EQ(LeadingNumber(u"1e-999"), 0.0);
  // Many digits do not lose the value.
  EXPECT_DOUBLE_EQ(LeadingNumber(u"0000000000000000000000000000000000000000007"), 7.0);
}

TEST(TabWidth, UnusableMessageIsTwoSentencesJoinedByCr) {
  EXPECT_EQ(TabWidthUnusableMessage(),
            u"タブの文字数が正しくありません。\r0 から 32767 までの数を入力してください。");
}

TEST(Labels, EveryLabelMapsBackToItsEnumerator) {
  // Index i must hold the label of the enumerator with value i, so reordering either side alone
  // breaks this.
  for (std::size_t i = 0; i < Labels<CharConv>().size(); ++i) {
    EXPECT_EQ(FromLabel<CharConv>(Labels<CharConv>()[i]), static_cast<CharConv>(i));
  }
  for (std::size_t i = 0; i < Labels<SpaceConv>().size(); ++i) {
    EXPECT_EQ(FromLabel<SpaceConv>(Labels<SpaceConv>()[i]), static_cast<SpaceConv>(i));
  }
  EXPECT_EQ(Label(TabConv::TabToSpace), u"空白に変換");
  EXPECT_FALSE(FromLabel<AffixPos>(u"行頭 ").has_value());
}

}  // namespace
}  // namespace quindarel

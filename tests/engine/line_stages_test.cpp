// The line plan: the preview's form of it against the plain composition of the steps, and
// characters that the output's encoding cannot hold after conversion.

#include "engine/line_stages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_oracle.h"

namespace quindarel {
namespace {

// The preview shows every line, blank ones trimmed rather than dropped, with the affix and
// the tabs as a run makes them; an unusable tab width leaves the tabs alone.
TEST(LineStages, PreviewAgreesWithThePlainStepsForEveryChoice) {
  const std::vector<std::u16string> lines = {
      u"",    u" \t a\u3000 b  ", u"\u3042\u30A2 Ab cD", u"\uFF21\uFF4B0\uFF76\uFF9E",
      u"   ", u"\u30F4\u304C\t!",
  };
  for (int c = 0; c <= static_cast<int>(CharConv::TagDel); ++c) {
    for (int s = 0; s <= static_cast<int>(SpaceConv::BlankLineDel); ++s) {
      for (int a = 0; a <= static_cast<int>(AffixPos::LineEnd); ++a) {
        for (const std::u16string width : {u"2", u"-1"}) {
          ConvSettings set;
          set.charConv = static_cast<CharConv>(c);
          set.spaceConv = static_cast<SpaceConv>(s);
          set.affixPos = static_cast<AffixPos>(a);
          set.affixText = u"\t>";
          set.tabConv = TabConv::TabToSpace;
          set.tabWidthText = width;
          set.moreChars = {ClassWidth::NarrowAlnum};
          LineStages plan = LineStages::Preview(set);
          for (const std::u16string& line : lines) {
            SCOPED_TRACE(::testing::Message() << "char " << c << " space " << s << " affix " << a
                                              << " width " << (width == u"2" ? 2 : -1));
            const LineStages::Output o = plan.Convert(line);
            ASSERT_NE(o.kind, LineStages::Output::Dropped);
            EXPECT_EQ(std::u16string(o.text), LineConvert(line, set));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quindarel

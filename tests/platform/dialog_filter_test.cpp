/*
 * Checks how a filter string, with descriptions and patterns alternating between bars, becomes one
 * Qt name filter per pair.
 */
#include "platform/dialog_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quindarel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DialogFilterTest, PairsBecomeQtNameFilters) {
  EXPECT_THAT(
      DialogNameFilters(u"All Files(*.*)|*.*|Text Files(*.txt)|*.txt|CSV Files(*.csv)|*.csv"),
      ElementsAre(u"All Files(*.*) (*)", u"Text Files(*.txt) (*.txt)",
                  u"CSV Files(*.csv) (*.csv)"));
  // Patterns split at semicolons lose their surrounding spaces, and *.* becomes a bare *, which
  // also matches names without a dot.
  EXPECT_THAT(DialogNameFilters(u"Text|*.txt;*.log; *.*"), ElementsAre(u"Text (*.txt *.log *)"));
  EXPECT_THAT(DialogNameFilters(u"Only a description"), ElementsAre(u"Only a description (*)"));
  EXPECT_THAT(DialogNameFilters(u""), IsEmpty());
}

}  // namespace
}  // namespace quindarel

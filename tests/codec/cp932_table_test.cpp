#include "codec/cp932_table.h"

#include <gtest/gtest.h>

namespace quindarel::codec {
namespace {

// The vector decoder finds lead bytes by their ranges alone; the table built from ICU must
// have exactly those leads, or the two would split a line differently.
TEST(Cp932Table, LeadRangesAreTheTablesLeads) {
  const Cp932Table& t = Cp932();
  for (int b = 0; b < 256; ++b) {
    bool inRange = false;
    for (const auto& r : kCp932LeadRanges) inRange |= b >= r[0] && b <= r[1];
    EXPECT_EQ(t.kind[b] == Cp932Table::kLead, inRange) << "byte 0x" << std::hex << b;
  }
}

}  // namespace
}  // namespace quindarel::codec

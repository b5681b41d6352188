#include "codec/cp932_table.h"

#include <gtest/gtest.h>

#include <memory>

#include "codec/cp932_icu.h"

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

// The table the program carries was written at build time; it must be, entry for entry, what
// the ICU it runs with gives now.
TEST(Cp932Table, CarriedTableIsIcusTable) {
  auto fresh = std::make_unique<Cp932Table>();
  BuildCp932FromIcu(*fresh);
  const Cp932Table& t = Cp932();
  int differences = 0;
  auto expect = [&](const char* field, int i, unsigned carried, unsigned icu) {
    if (carried == icu || ++differences > 20) return;
    ADD_FAILURE() << field << "[0x" << std::hex << i << "]: carried 0x" << carried << ", ICU 0x"
                  << icu;
  };
  for (int i = 0; i < 256; ++i) {
    expect("kind", i, t.kind[i], fresh->kind[i]);
    expect("single", i, t.single[i], fresh->single[i]);
  }
  for (int i = 0; i < 0x10000; ++i) {
    expect("pair", i, t.pair[i], fresh->pair[i]);
    expect("unit", i, t.unit[i], fresh->unit[i]);
    expect("enc", i, t.enc[i], fresh->enc[i]);
  }
  expect("unitEnd", 0, t.unitEnd, fresh->unitEnd);
  for (int i = 0; i < 0x10000; ++i) {
    const unsigned carried = static_cast<unsigned>(t.pairBits[i >> 6] >> (i & 63) & 1);
    expect("pairBits", i, carried, fresh->pair[i] != 0 && fresh->kind[i >> 8] == Cp932Table::kLead);
  }
  EXPECT_EQ(differences, 0);
}

// Spot checks that do not come from the builder: a table of zeros or of some other code page
// would pass the comparison above only if the builder were wrong too.
TEST(Cp932Table, KnownCodes) {
  const Cp932Table& t = Cp932();
  EXPECT_EQ(t.pair[0x82A0], u'あ');
  EXPECT_EQ(t.pair[0x8140], u'\u3000');
  EXPECT_EQ(t.pair[0x8160], u'\uFF5E');  // the wave dash of Windows, not U+301C
  EXPECT_EQ(t.pair[0x878A], u'\u3231');  // an NEC row 13 character
  EXPECT_EQ(t.single[0xB1], u'\uFF71');
  EXPECT_EQ(t.kind[0x80], Cp932Table::kBad);
  EXPECT_EQ(t.enc[u'漢'], 0x8ABF);
  EXPECT_EQ(t.enc[u'\uFF71'], 0xB1);
  EXPECT_EQ(t.enc[u'\u301C'], 0);
}

}  // namespace
}  // namespace quindarel::codec

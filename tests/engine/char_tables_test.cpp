// The character tables the build wrote into the program, against the same tables worked out
// again here from ICU and the kana rules, and the case tables against ICU's own answers for
// every code point.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstdint>

#include "engine/char_maps_icu.h"
#include "engine/char_tables.h"

namespace quindarel::detail {
namespace {

using icumaps::Map;

std::uint32_t ProgramEntry(Map m, char16_t c) {
  switch (m) {
    case Map::Upper:
      return UpperMap().Entry(c);
    case Map::Lower:
      return LowerMap().Entry(c);
    case Map::Title:
      return TitleMap().Entry(c);
    case Map::Wide:
      return WideMap().Entry(c);
    case Map::Narrow:
      return NarrowMap().Entry(c);
    case Map::Katakana:
      return KatakanaMap().Entry(c);
    case Map::Hiragana:
      return HiraganaMap().Entry(c);
  }
  return 0;
}

TEST(CharTables, EveryUnitOfEveryMapAsWorkedOutAgain) {
  for (const Map m : icumaps::kMaps) {
    const icumaps::Flat want = icumaps::Build(m);
    int wrong = 0;
    for (unsigned c = 0; c < 65536 && wrong < 5; ++c) {
      const std::uint32_t got = ProgramEntry(m, static_cast<char16_t>(c));
      if (got != want[c]) {
        ++wrong;
        ADD_FAILURE() << "map " << static_cast<int>(m) << ", U+" << std::hex << c << ": 0x" << got
                      << ", want 0x" << want[c];
      }
    }
  }
}

// ICU's simple case mapping of each code point: a BMP unit from the tables (a mapping beyond
// the BMP as its pair, a surrogate sent to the slow path), beyond the BMP from the lookup.
TEST(CharTables, CaseOfEveryCodePointAsIcuHasIt) {
  const struct {
    const UnitMap& map;
    UChar32 (*icu)(UChar32);
    char32_t (*beyond)(char32_t);
  } cases[] = {{UpperMap(), u_toupper, UpperBeyondBmp},
               {LowerMap(), u_tolower, LowerBeyondBmp},
               {TitleMap(), u_totitle, TitleBeyondBmp}};
  for (const auto& k : cases) {
    int wrong = 0;
    for (UChar32 c = 0; c <= 0x10FFFF && wrong < 5; ++c) {
      const UChar32 want = k.icu(c);
      UChar32 got;
      if (c >= 0x10000) {
        got = static_cast<UChar32>(k.beyond(static_cast<char32_t>(c)));
      } else {
        const std::uint32_t e = k.map.Entry(static_cast<char16_t>(c));
        const auto first = static_cast<char16_t>(e), second = static_cast<char16_t>(e >> 16);
        if (U16_IS_SURROGATE(c)) {
          EXPECT_EQ(second, kSpecial) << std::hex << c;
          continue;
        }
        got = second == 0 ? first : U16_GET_SUPPLEMENTARY(first, second);
      }
      if (got != want) {
        ++wrong;
        ADD_FAILURE() << "U+" << std::hex << c << ": U+" << got << ", ICU U+" << want;
      }
    }
  }
}

TEST(CharTables, ProperClassOfEveryCodePointAsIcuPropertiesGiveIt) {
  int wrong = 0;
  for (char32_t c = 0; c <= 0x10FFFF && wrong < 5; ++c) {
    const ProperClass want =
        U16_IS_SURROGATE(static_cast<UChar32>(c)) ? kProperOther : icumaps::ClassOf(c);
    const ProperClass got = ProperClassOf(c);
    if (c < 0x10000) {
      EXPECT_EQ(ProperClasses().of[c], want) << std::hex << static_cast<unsigned>(c);
    }
    if (got != want) {
      ++wrong;
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << ": " << int{got} << ", want "
                    << int{want};
    }
  }
}

}  // namespace
}  // namespace quindarel::detail

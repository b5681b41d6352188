#pragma once

// The character conversions' tables as they are worked out from ICU and the kana rules:
// char_maps_gen writes them into the program at build time, and a test works them out again
// to check what the program holds.

#include <cstdint>
#include <vector>

#include "engine/char_tables.h"

namespace quindarel::detail::icumaps {

// 65536 entries, one per UTF-16 unit, in UnitMap's absolute form (the first unit itself in
// the low half, the second or 0 or kSpecial in the high half).
using Flat = std::vector<std::uint32_t>;
enum class Map { Upper, Lower, Title, Wide, Narrow, Katakana, Hiragana };
inline constexpr Map kMaps[] = {Map::Upper,  Map::Lower,    Map::Title,   Map::Wide,
                                Map::Narrow, Map::Katakana, Map::Hiragana};
Flat Build(Map map);

// ToProper's class of a code point, from ICU's properties.
ProperClass ClassOf(char32_t cp);
// Of every BMP unit (surrogates: kProperOther).
std::vector<std::uint8_t> BmpClasses();

// Every code point beyond the BMP with a simple case mapping, in order, and the classes
// beyond the BMP as runs.
std::vector<SupplementaryCase> SupplementaryCases();
std::vector<ClassRun> SupplementaryClassRuns();

// The terminal columns of every code point (see WidthRun), as runs from U+0000.
std::vector<WidthRun> WidthRuns();

}  // namespace quindarel::detail::icumaps

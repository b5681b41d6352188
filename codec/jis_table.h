#pragma once

#include <cstdint>

namespace quindarel::codec {

// The JIS character sets behind EUC-JP and ISO-2022-JP, written at build time (jis_gen) from
// the readings ICU and glibc's iconv share (docs/eucjp-table.md), so that both encodings
// read a code alike. Every character of both sets is in the BMP and has one code only: a
// decode and encode never moves a character to another code.
struct JisTable {
  static constexpr int kCells = 94;
  // [(row - 0x21) * 94 + cell - 0x21] for the 7-bit row and cell 0x21-0x7E; 0 = unassigned.
  char16_t x0208[kCells * kCells];
  char16_t x0212[kCells * kCells];
  // Unit to code: row << 8 | cell (7-bit) for JIS X 0208, with kX0212 set for JIS X 0212;
  // 0 = neither set holds the unit.
  std::uint16_t enc[0x10000];
  static constexpr std::uint16_t kX0212 = 0x8000;
};

const JisTable& Jis();

// Characters Windows-31J reads differently from the table, encoded to the JIS X 0208 code the
// table reads as their look-alike, so that such text moves to EUC-JP whole. Encode only: the
// table has no code of its own for any of them, and decoding keeps the table's reading.
struct JisAlias {
  char16_t unit;
  std::uint16_t code;  // JIS X 0208, 7-bit row << 8 | cell
};
inline constexpr JisAlias kJisEncodeAliases[] = {
    {u'\u2225', 0x2142},  // PARALLEL TO, for DOUBLE VERTICAL LINE
    {u'\uFF0D', 0x215D},  // FULLWIDTH HYPHEN-MINUS, for MINUS SIGN
    {u'\uFFE0', 0x2171},  // FULLWIDTH CENT SIGN
    {u'\uFFE1', 0x2172},  // FULLWIDTH POUND SIGN
    {u'\uFFE2', 0x224C},  // FULLWIDTH NOT SIGN
};

}  // namespace quindarel::codec

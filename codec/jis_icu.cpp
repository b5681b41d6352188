/*
 * Asks two converters, ICU and iconv, about every cell of two 94 by 94 character sets and builds a
 * two-way table from the answers. A first pass fills the decode arrays, where 0 means unassigned;
 * a second turns them round into enc. The second pass needs enc to start as zeros, because a
 * nonzero entry is how it notices that a unit already has a code, and it then throws.
 */
#include "codec/jis_icu.h"

#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace quindarel::codec {
namespace {

// One BMP unit that the bytes decode to whole, or 0.
char16_t IcuUnit(UConverter* cnv, const char* bytes, int len) {
  UErrorCode e = U_ZERO_ERROR;
  ucnv_resetToUnicode(cnv);
  UChar out[4];
  const int got = ucnv_toUChars(cnv, out, 4, bytes, len, &e);
  // A table entry holds one unit, so a result of two units counts as unassigned, as does the
  // substitute U+FFFD.
  return U_SUCCESS(e) && got == 1 && out[0] != 0xFFFD ? out[0] : 0;
}

// Gives 0 unless iconv takes all the input and writes exactly two bytes, low byte first. len must
// not exceed 4, the size of the input copy.
char16_t IconvUnit(iconv_t cd, const char* bytes, std::size_t len) {
  // Puts the descriptor back in its initial state, so that a code that failed cannot affect the
  // next one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[4];
  std::memcpy(in, bytes, len);
  char out[16];
  char* ip = in;
  char* op = out;
  std::size_t inLeft = len, outLeft = sizeof out;
  if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
      op - out != 2)
    return 0;
  return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                               static_cast<unsigned char>(out[1]) << 8);
}

}  // namespace

void BuildJisTable(JisTable& table) {
  JisTable* const t = &table;
  std::memset(t, 0, sizeof(JisTable));
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("EUC-JP", &err);
  if (U_FAILURE(err)) throw std::runtime_error("ICU has no EUC-JP converter");
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  iconv_t cd = iconv_open("UTF-16LE", "EUC-JP");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ucnv_close(cnv);
    throw std::runtime_error("iconv has no EUC-JP");
  }
  // Both must read the code; where they part (six codes of row 1 and 2, which ICU reads as
  // Windows-31J does), iconv's reading holds.
  auto reading = [&](const char* bytes, int len) -> char16_t {
    const char16_t icu = IcuUnit(cnv, bytes, len);
    const char16_t glibc = IconvUnit(cd, bytes, static_cast<std::size_t>(len));
    return icu != 0 ? glibc : 0;
  };
  for (int row = 0; row < JisTable::kCells; ++row) {
    for (int cell = 0; cell < JisTable::kCells; ++cell) {
      const char b0208[2] = {static_cast<char>(0xA1 + row), static_cast<char>(0xA1 + cell)};
      const char b0212[3] = {'\x8F', b0208[0], b0208[1]};
      t->x0208[row * JisTable::kCells + cell] = reading(b0208, 2);
      t->x0212[row * JisTable::kCells + cell] = reading(b0212, 3);
    }
  }
  // Both converters are closed before the checks below, which may throw.
  iconv_close(cd);
  ucnv_close(cnv);

  for (int set = 0; set < 2; ++set) {
    const char16_t* units = set == 0 ? t->x0208 : t->x0212;
    for (int k = 0; k < JisTable::kCells * JisTable::kCells; ++k) {
      const char16_t u = units[k];
      if (u == 0) continue;
      if (u < 0x80 || t->enc[u] != 0)
        throw std::runtime_error("EUC-JP table: U+" + std::to_string(static_cast<int>(u)) +
                                 " has a second code");
      // For k = 95, row and cell are both 1, so the code is 0x2222, or 0xA222 from the second set.
      t->enc[u] = static_cast<std::uint16_t>((set == 0 ? 0 : JisTable::kX0212) |
                                             (0x21 + k / JisTable::kCells) << 8 |
                                             (0x21 + k % JisTable::kCells));
    }
  }
  for (const JisAlias& a : kJisEncodeAliases)
    if (t->enc[a.unit] != 0) throw std::runtime_error("EUC-JP table: an alias has a code");
}

}  // namespace quindarel::codec

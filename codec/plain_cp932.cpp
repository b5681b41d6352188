/*
 * Checks, decodes and encodes Windows-31J one character at a time by table lookup. Scanning and
 * decoding pass the same CharAt to the loops of plain_chars.h, so both accept the same bytes;
 * encoding looks units up in the reverse table.
 */
#include "codec/cp932_table.h"
#include "codec/plain.h"
#include "codec/plain_chars.h"

namespace quindarel::codec::plain {
namespace {

using u8 = unsigned char;

// The character at s[i]: its unit and length, 0 when it does not decode, -1 for a lead byte
// that ends the bytes.
int CharAt(const Cp932Table& t, const u8* s, std::size_t i, std::size_t n, char16_t& unit) {
  const u8 c = s[i];
  switch (t.kind[c]) {
    case Cp932Table::kSingle:
      unit = t.single[c];
      return 1;
    case Cp932Table::kLead:
      if (i + 1 >= n) return -1;
      // Lead and trail form the index, so 0x82 0xA0 reads entry 0x82A0; an entry of 0 marks a pair
      // that does not decode.
      unit = t.pair[c << 8 | s[i + 1]];
      return unit == 0 ? 0 : 2;
    case Cp932Table::kBad:
      break;
  }
  return 0;
}

}  // namespace

Scan ScanCp932(const char* cs, std::size_t n) {
  const Cp932Table& t = Cp932();
  auto s = reinterpret_cast<const u8*>(cs);
  return ScanChars(n, [&](std::size_t i, char16_t& unit) { return CharAt(t, s, i, n, unit); });
}

std::ptrdiff_t DecodeCp932(const char* cs, std::size_t n, char16_t* out) {
  const Cp932Table& t = Cp932();
  auto s = reinterpret_cast<const u8*>(cs);
  return DecodeChars(n, out,
                     [&](std::size_t i, char16_t& unit) { return CharAt(t, s, i, n, unit); });
}

std::ptrdiff_t EncodeCp932(std::u16string_view text, char* out) {
  const Cp932Table& t = Cp932();
  char* const start = out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // Taken before the lookup, so that U+0000 is not mistaken for a unit without a code.
    if (u < 0x80) {
      *out++ = static_cast<char>(u);
      continue;
    }
    const auto code = t.enc[u];
    if (code == 0) return -static_cast<std::ptrdiff_t>(i + 1);
    // Codes below 0x100 are a single byte; larger ones go lead byte first.
    if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
    *out++ = static_cast<char>(code & 0xFF);
  }
  return out - start;
}

}  // namespace quindarel::codec::plain

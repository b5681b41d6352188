/*
 * Checks, decodes and encodes EUC-JP a character at a time. Scanning and decoding share CharAt
 * through the loops of plain_chars.h, so they agree on what is valid, while encoding goes through
 * EucJpCode, whose aliases let it accept units that the main table has no code for.
 */
#include "codec/jis_table.h"
#include "codec/plain.h"
#include "codec/plain_chars.h"

namespace quindarel::codec::plain {
namespace {

using u8 = unsigned char;

bool IsJisByte(u8 c) { return c >= 0xA1 && c <= 0xFE; }

// The character at s[i]: its length with its unit, 0 when it does not decode, -1 when the
// bytes end inside it.
int CharAt(const JisTable& t, const u8* s, std::size_t i, std::size_t n, char16_t& unit) {
  const u8 c = s[i];
  if (c < 0x80) {
    unit = c;
    return 1;
  }
  const std::size_t length = c == 0x8F ? 3 : 2;
  if (c != 0x8E && c != 0x8F && !IsJisByte(c)) return 0;
  // Trail bytes that are there must fit before a cut counts as one.
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= n) return -1;
    if (!IsJisByte(s[i + k])) return 0;
  }
  if (c == 0x8E) {
    // The loop above let trails up to 0xFE through, but half-width katakana end at 0xDF; 0xB1
    // gives 0xFF61 + 0x10 = U+FF71.
    if (s[i + 1] > 0xDF) return 0;
    unit = static_cast<char16_t>(0xFF61 + (s[i + 1] - 0xA1));
    return 2;
  }
  const char16_t* set = c == 0x8F ? t.x0212 : t.x0208;
  // The last two bytes are row and cell, which skips a leading 0x8F. For 0xA4 0xA2 the index is 3
  // * kCells + 1.
  const u8* code = s + i + length - 2;
  unit = set[(code[0] - 0xA1) * JisTable::kCells + (code[1] - 0xA1)];
  return unit == 0 ? 0 : static_cast<int>(length);
}

// The table's own code, else an encode-only alias; 0 for none.
std::uint16_t EucJpCode(char16_t u) {
  const std::uint16_t code = Jis().enc[u];
  if (code != 0) return code;
  // Searched only when the table has no code, so an alias never overrides it.
  for (const JisAlias& a : kJisEncodeAliases)
    if (a.unit == u) return a.code;
  return 0;
}

}  // namespace

Scan ScanEucJp(const char* cs, std::size_t n) {
  const JisTable& t = Jis();
  auto s = reinterpret_cast<const u8*>(cs);
  return ScanChars(n, [&](std::size_t i, char16_t& unit) { return CharAt(t, s, i, n, unit); });
}

std::ptrdiff_t DecodeEucJp(const char* cs, std::size_t n, char16_t* out) {
  const JisTable& t = Jis();
  auto s = reinterpret_cast<const u8*>(cs);
  return DecodeChars(n, out,
                     [&](std::size_t i, char16_t& unit) { return CharAt(t, s, i, n, unit); });
}

std::ptrdiff_t EncodeEucJp(std::u16string_view text, char* out) {
  char* const start = out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u < 0x80) {
      *out++ = static_cast<char>(u);
      continue;
    }
    if (u >= 0xFF61 && u <= 0xFF9F) {
      *out++ = '\x8E';
      *out++ = static_cast<char>(u - 0xFF61 + 0xA1);
      continue;
    }
    const std::uint16_t code = EucJpCode(u);
    if (code == 0) return -static_cast<std::ptrdiff_t>(i + 1);
    // The flag only selects the 0x8F prefix. Each code byte keeps its low seven bits and gains the
    // high one: 0x2422 is written as 0xA4 0xA2.
    if (code & JisTable::kX0212) *out++ = '\x8F';
    *out++ = static_cast<char>((code >> 8 & 0x7F) | 0x80);
    *out++ = static_cast<char>((code & 0x7F) | 0x80);
  }
  return out - start;
}

}  // namespace quindarel::codec::plain

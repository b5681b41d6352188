/*
 * UTF-16 in either byte order, built from single bytes so that neither alignment nor the machine's
 * own order matters. Decoding and encoding both check the surrogate pairing of the whole input
 * before they write, so a failure leaves the output untouched.
 */
#include "codec/plain.h"

namespace quindarel::codec::plain {
namespace {

char16_t Load(const char* s, bool bigEndian) {
  // Where char is signed, a byte such as 0xD8 would be negative and spoil the OR below without
  // this cast.
  const auto a = static_cast<unsigned char>(s[0]);
  const auto b = static_cast<unsigned char>(s[1]);
  return static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Scan ScanUtf16(const char* s, std::size_t n, bool bigEndian) {
  std::size_t i = 0;
  while (i + 2 <= n) {
    const char16_t u = Load(s + i, bigEndian);
    if (IsLow(u)) return {Scan::Invalid, i};
    if (IsHigh(u)) {
      // Covers a high surrogate followed by nothing or by a single odd byte.
      if (i + 4 > n) return {Scan::Truncated, i};
      if (!IsLow(Load(s + i + 2, bigEndian))) return {Scan::Invalid, i};
      i += 2;
    }
    i += 2;
  }
  // The loop stops short of n only when one odd byte is left, and i is then its index.
  return i == n ? Scan{Scan::Ok, n} : Scan{Scan::Truncated, i};
}

std::ptrdiff_t DecodeUtf16(const char* s, std::size_t n, bool bigEndian, char16_t* out) {
  if (ScanUtf16(s, n, bigEndian).status != Scan::Ok) return -1;
  for (std::size_t i = 0; i < n; i += 2) out[i / 2] = Load(s + i, bigEndian);
  return static_cast<std::ptrdiff_t>(n / 2);
}

std::ptrdiff_t EncodeUtf16(std::u16string_view text, bool bigEndian, char* out) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    // A high surrogate without its partner is reported at its own index, not at that of the unit
    // after it.
    if (IsLow(u) || (IsHigh(u) && (i + 1 >= n || !IsLow(text[i + 1]))))
      return -static_cast<std::ptrdiff_t>(i + 1);
    if (IsHigh(u)) ++i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto hi = static_cast<char>(text[i] >> 8);
    const auto lo = static_cast<char>(text[i] & 0xFF);
    out[2 * i] = bigEndian ? hi : lo;
    out[2 * i + 1] = bigEndian ? lo : hi;
  }
  return static_cast<std::ptrdiff_t>(2 * n);
}

}  // namespace quindarel::codec::plain

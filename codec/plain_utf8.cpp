/*
 * Strict UTF-8 one character at a time. SequenceLength holds the rules for everything outside
 * ASCII, and the scan and the decoder both step by its result, so they agree on what is valid. The
 * encoder applies the matching rule to UTF-16 and stops at the first unpaired surrogate.
 */
#include "codec/plain.h"

#include <cstdint>

namespace quindarel::codec::plain {
namespace {

using u8 = unsigned char;

bool IsCont(u8 c) { return (c & 0xC0) == 0x80; }

// The length of the character that starts at s[i] (s[i] >= 0x80): 0 when it is invalid, -1
// when the bytes end inside it.
int SequenceLength(const u8* s, std::size_t i, std::size_t n) {
  const u8 c = s[i];
  const std::size_t left = n - i;
  int length;
  u8 lo = 0x80, hi = 0xBF;  // the second byte's range
  // 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only start overlong forms.
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    length = 2;
  } else if (c < 0xF0) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong below
    if (c == 0xED) hi = 0x9F;  // surrogates above
  } else if (c < 0xF5) {
    length = 4;
    if (c == 0xF0) lo = 0x90;  // overlong below
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (int k = 1; k < length; ++k) {
    // The end is tested byte by byte, after the earlier bytes have passed. So E0 A0 at the end
    // counts as cut off, while E0 80 there is already invalid.
    if (static_cast<std::size_t>(k) >= left) return -1;
    const u8 b = s[i + static_cast<std::size_t>(k)];
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    if (k == 1 ? (b < lo || b > hi) : !IsCont(b)) return 0;
  }
  return length;
}

}  // namespace

Scan ScanUtf8(const char* cs, std::size_t n) {
  auto s = reinterpret_cast<const u8*>(cs);
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int length = SequenceLength(s, i, n);
    if (length <= 0) return {length < 0 ? Scan::Truncated : Scan::Invalid, i};
    i += static_cast<std::size_t>(length);
  }
  return {Scan::Ok, n};
}

std::ptrdiff_t DecodeUtf8(const char* cs, std::size_t n, char16_t* out) {
  auto s = reinterpret_cast<const u8*>(cs);
  char16_t* const start = out;
  std::size_t i = 0;
  while (i < n) {
    const u8 c = s[i];
    if (c < 0x80) {
      *out++ = c;
      ++i;
      continue;
    }
    const int length = SequenceLength(s, i, n);
    if (length <= 0) return -1;
    // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07
    // for four.
    std::uint32_t cp = c & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = cp << 6 | (s[i + static_cast<std::size_t>(k)] & 0x3F);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose top ten bits 0x3D give D83D and low ten bits 0x200 give DE00.
      // Four bytes become two units, within the limit of n.
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 | cp >> 10);
      *out++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);
    }
    i += static_cast<std::size_t>(length);
  }
  return out - start;
}

std::ptrdiff_t EncodeUtf8(std::u16string_view text, char* out) {
  char* const start = out;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Only a high surrogate followed by a low one makes a character.
      if (cp > 0xDBFF || i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return -static_cast<std::ptrdiff_t>(i + 1);
      // Reverses the decoder's split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      // The low surrogate is used up here. A pair takes four bytes for two units, so three bytes a
      // unit remains the most.
      ++i;
    }
    if (cp < 0x80) {
      *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out++ = static_cast<char>(0xC0 | cp >> 6);
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out++ = static_cast<char>(0xE0 | cp >> 12);
      *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | cp >> 18);
      *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out - start;
}

}  // namespace quindarel::codec::plain

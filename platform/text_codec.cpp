#include "platform/text_codec.h"

#include <unicode/ucnv.h>

#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quindarel::codec {
namespace {

using u8 = unsigned char;

// Bytes from i on that are ASCII, counted 16 at a time where possible.
inline size_t SkipAscii(const u8* s, size_t i, size_t n) {
#ifdef __SSE2__
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    int mask = _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Widens the ASCII bytes from i on into out; returns the new i (out advances with it).
inline size_t WidenAscii(const u8* s, size_t i, size_t n, char16_t*& out) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    int mask = _mm_movemask_epi8(v);
    if (mask != 0) {
      // Widen the whole block anyway; only the ASCII prefix counts.
      size_t k = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
      out += k;
      return i + k;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    out += 16;
    i += 16;
  }
#endif
  while (i < n && s[i] < 0x80) *out++ = s[i++];
  return i;
}

// Narrows the ASCII units from i on into out; returns the new i (out advances with it).
inline size_t NarrowAscii(const char16_t* s, size_t i, size_t n, char*& out) {
#ifdef __SSE2__
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    out += 16;
    i += 16;
  }
#endif
  while (i < n && s[i] < 0x80) *out++ = static_cast<char>(s[i++]);
  return i;
}

inline bool IsCont(u8 c) { return (c & 0xC0) == 0x80; }

// Checks the multi-byte sequence at s[i] (s[i] >= 0x80). Returns its length, 0 when invalid,
// or -1 when it is cut off by the end of the bytes.
inline int SequenceLength(const u8* s, size_t i, size_t n) {
  u8 c = s[i];
  size_t left = n - i;
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (left < 2) return -1;
    return IsCont(s[i + 1]) ? 2 : 0;
  }
  if (c < 0xF0) {
    u8 lo = c == 0xE0 ? 0xA0 : 0x80;
    u8 hi = c == 0xED ? 0x9F : 0xBF;
    if (left < 2) return -1;
    if (s[i + 1] < lo || s[i + 1] > hi) return 0;
    if (left < 3) return -1;
    return IsCont(s[i + 2]) ? 3 : 0;
  }
  if (c < 0xF5) {
    u8 lo = c == 0xF0 ? 0x90 : 0x80;
    u8 hi = c == 0xF4 ? 0x8F : 0xBF;
    if (left < 2) return -1;
    if (s[i + 1] < lo || s[i + 1] > hi) return 0;
    if (left < 3) return -1;
    if (!IsCont(s[i + 2])) return 0;
    if (left < 4) return -1;
    return IsCont(s[i + 3]) ? 4 : 0;
  }
  return 0;
}

// Windows-31J tables, built once from ICU's converter.
struct Cp932Tables {
  enum Kind : u8 { kBad, kSingle, kLead };
  Kind kind[256];
  char16_t single[256];
  char16_t pair[0x10000];  // lead << 8 | trail; 0 = does not decode
  uint16_t enc[0x10000];   // < 0x100: one byte; else lead << 8 | trail; 0 = unmapped
                           // (bytes and units below 0x80 map to themselves)
};

std::unique_ptr<Cp932Tables> BuildCp932() {
  auto t = std::make_unique<Cp932Tables>();
  std::memset(t.get(), 0, sizeof(Cp932Tables));
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-31j", &err);
  if (U_FAILURE(err)) throw std::runtime_error("ICU has no windows-31j converter");
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);

  auto decode = [&](const char* bytes, int len, UChar* out) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    int got = ucnv_toUChars(cnv, out, 4, bytes, len, &e);
    return U_SUCCESS(e) ? got : (e == U_TRUNCATED_CHAR_FOUND ? -1 : 0);
  };
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    UChar out[4];
    int got = decode(in, 1, out);
    if (got == 1 && out[0] != 0xFFFD) {
      t->kind[b] = Cp932Tables::kSingle;
      t->single[b] = out[0];
    } else if (got == -1) {
      t->kind[b] = Cp932Tables::kLead;
    }
  }
  for (int lead = 0; lead < 256; ++lead) {
    if (t->kind[lead] != Cp932Tables::kLead) continue;
    for (int trail = 0; trail < 256; ++trail) {
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      UChar out[4];
      // ICU gives U+FFFD for some unassigned pairs instead of an error.
      if (decode(in, 2, out) == 1 && out[0] != 0 && out[0] != 0xFFFD)
        t->pair[lead << 8 | trail] = out[0];
    }
  }

  // The IBM table swaps some control codes (0x1A, 0x1C, 0x7F); Windows keeps every byte
  // below 0x80 as itself.
  for (int b = 0; b < 0x80; ++b) {
    t->kind[b] = Cp932Tables::kSingle;
    t->single[b] = static_cast<char16_t>(b);
  }

  // Encoding: ICU's choice where several byte pairs decode to one character (the NEC and IBM
  // duplicates), else the only source.
  for (int b = 1; b < 256; ++b)
    if (t->kind[b] == Cp932Tables::kSingle && t->enc[t->single[b]] == 0)
      t->enc[t->single[b]] = static_cast<uint16_t>(b);
  for (int code = 0x100; code < 0x10000; ++code)
    if (char16_t u = t->pair[code]; u != 0 && t->enc[u] == 0)
      t->enc[u] = static_cast<uint16_t>(code);
  for (int u = 0x80; u < 0x10000; ++u) {
    if (t->enc[u] < 0x100) continue;
    UChar in[1] = {static_cast<UChar>(u)};
    char out[8];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    int got = ucnv_fromUChars(cnv, out, sizeof out, in, 1, &e);
    if (U_SUCCESS(e) && got == 2) {
      uint16_t code = static_cast<uint16_t>(static_cast<u8>(out[0]) << 8 | static_cast<u8>(out[1]));
      if (t->pair[code] == u) t->enc[u] = code;
    }
  }
  ucnv_close(cnv);

  return t;
}

const Cp932Tables& Cp932() {
  static const std::unique_ptr<Cp932Tables> tables = BuildCp932();
  return *tables;
}

inline char16_t Load16(const char* s, bool bigEndian) {
  u8 a = static_cast<u8>(s[0]);
  u8 b = static_cast<u8>(s[1]);
  return bigEndian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
}

inline bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Scan ScanUtf8(const char* cs, size_t n) {
  auto s = reinterpret_cast<const u8*>(cs);
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      i = SkipAscii(s, i, n);
      continue;
    }
    int len = SequenceLength(s, i, n);
    if (len <= 0) return {len < 0 ? Scan::Truncated : Scan::Invalid, i};
    i += static_cast<size_t>(len);
  }
  return {Scan::Ok, n};
}

Scan ScanCp932(const char* cs, size_t n) {
  const Cp932Tables& t = Cp932();
  auto s = reinterpret_cast<const u8*>(cs);
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      i = SkipAscii(s, i, n);
      continue;
    }
    u8 c = s[i];
    if (t.kind[c] == Cp932Tables::kSingle) {
      ++i;
    } else if (t.kind[c] == Cp932Tables::kLead) {
      if (i + 1 >= n) return {Scan::Truncated, i};
      if (t.pair[c << 8 | s[i + 1]] == 0) return {Scan::Invalid, i};
      i += 2;
    } else {
      return {Scan::Invalid, i};
    }
  }
  return {Scan::Ok, n};
}

Scan ScanUtf16(const char* s, size_t n, bool bigEndian) {
  size_t i = 0;
  while (i + 2 <= n) {
    char16_t u = Load16(s + i, bigEndian);
    if (IsHigh(u)) {
      if (i + 4 > n) return {Scan::Truncated, i};
      if (!IsLow(Load16(s + i + 2, bigEndian))) return {Scan::Invalid, i};
      i += 4;
    } else if (IsLow(u)) {
      return {Scan::Invalid, i};
    } else {
      i += 2;
    }
  }
  return i == n ? Scan{Scan::Ok, n} : Scan{Scan::Truncated, i};
}

ptrdiff_t DecodeUtf8(const char* cs, size_t n, char16_t* out) {
  auto s = reinterpret_cast<const u8*>(cs);
  char16_t* const start = out;
  size_t i = 0;
  while (i < n) {
    u8 c = s[i];
    if (c < 0x80) {
      i = WidenAscii(s, i, n, out);
      continue;
    }
    // Japanese text is mostly three-byte sequences: take those first.
    if ((c & 0xF0) == 0xE0 && i + 2 < n) {
      u8 c1 = s[i + 1], c2 = s[i + 2];
      char16_t u = static_cast<char16_t>((c & 0x0F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F));
      if (IsCont(c1) && IsCont(c2) && u >= 0x800 && (u < 0xD800 || u > 0xDFFF)) {
        *out++ = u;
        i += 3;
        continue;
      }
      return -1;
    }
    int len = SequenceLength(s, i, n);
    if (len <= 0) return -1;
    if (len == 2) {
      *out++ = static_cast<char16_t>((c & 0x1F) << 6 | (s[i + 1] & 0x3F));
    } else if (len == 3) {
      *out++ = static_cast<char16_t>((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
    } else {
      uint32_t cp = static_cast<uint32_t>((c & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 |
                                          (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F)) -
                    0x10000;
      *out++ = static_cast<char16_t>(0xD800 | cp >> 10);
      *out++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
    i += static_cast<size_t>(len);
  }
  return out - start;
}

ptrdiff_t DecodeCp932(const char* cs, size_t n, char16_t* out) {
  const Cp932Tables& t = Cp932();
  auto s = reinterpret_cast<const u8*>(cs);
  char16_t* const start = out;
  size_t i = 0;
  while (i < n) {
    u8 c = s[i];
    if (c < 0x80) {
      i = WidenAscii(s, i, n, out);
      continue;
    }
    if (t.kind[c] == Cp932Tables::kSingle) {
      *out++ = t.single[c];
      ++i;
    } else if (t.kind[c] == Cp932Tables::kLead && i + 1 < n) {
      char16_t u = t.pair[c << 8 | s[i + 1]];
      if (u == 0) return -1;
      *out++ = u;
      i += 2;
    } else {
      return -1;
    }
  }
  return out - start;
}

ptrdiff_t DecodeUtf16(const char* s, size_t n, bool bigEndian, char16_t* out) {
  if (n % 2 != 0) return -1;
  size_t units = n / 2;
  if (!bigEndian && std::endian::native == std::endian::little) {
    std::memcpy(out, s, n);
  } else {
    for (size_t k = 0; k < units; ++k) out[k] = Load16(s + 2 * k, bigEndian);
  }
  for (size_t k = 0; k < units; ++k) {
    char16_t u = out[k];
    if ((u & 0xF800) != 0xD800) continue;
    if (!IsHigh(u) || k + 1 >= units || !IsLow(out[k + 1])) return -1;
    ++k;
  }
  return static_cast<ptrdiff_t>(units);
}

ptrdiff_t EncodeUtf8(std::u16string_view text, char* out) {
  const char16_t* s = text.data();
  const size_t n = text.size();
  char* const start = out;
  size_t i = 0;
  while (i < n) {
    char16_t u = s[i];
    if (u < 0x80) {
      i = NarrowAscii(s, i, n, out);
      continue;
    }
    if (u < 0x800) {
      *out++ = static_cast<char>(0xC0 | u >> 6);
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
      ++i;
    } else if ((u & 0xF800) != 0xD800) {
      *out++ = static_cast<char>(0xE0 | u >> 12);
      *out++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
      ++i;
    } else {
      if (!IsHigh(u) || i + 1 >= n || !IsLow(s[i + 1])) return -static_cast<ptrdiff_t>(i + 1);
      uint32_t cp = 0x10000 + (static_cast<uint32_t>(u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      *out++ = static_cast<char>(0xF0 | cp >> 18);
      *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
      i += 2;
    }
  }
  return out - start;
}

ptrdiff_t EncodeCp932(std::u16string_view text, char* out) {
  const Cp932Tables& t = Cp932();
  const char16_t* s = text.data();
  const size_t n = text.size();
  char* const start = out;
  size_t i = 0;
  while (i < n) {
    char16_t u = s[i];
    if (u < 0x80) {
      i = NarrowAscii(s, i, n, out);
      continue;
    }
    uint16_t code = t.enc[u];
    if (code == 0 && u != 0) return -static_cast<ptrdiff_t>(i + 1);
    if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
    *out++ = static_cast<char>(code & 0xFF);
    ++i;
  }
  return out - start;
}

ptrdiff_t EncodeUtf16(std::u16string_view text, bool bigEndian, char* out) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t u = text[i];
    if ((u & 0xF800) != 0xD800) continue;
    if (!IsHigh(u) || i + 1 >= n || !IsLow(text[i + 1])) return -static_cast<ptrdiff_t>(i + 1);
    ++i;
  }
  if (!bigEndian && std::endian::native == std::endian::little) {
    std::memcpy(out, text.data(), 2 * n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      char16_t u = text[i];
      u8 hi = static_cast<u8>(u >> 8), lo = static_cast<u8>(u & 0xFF);
      out[2 * i] = static_cast<char>(bigEndian ? hi : lo);
      out[2 * i + 1] = static_cast<char>(bigEndian ? lo : hi);
    }
  }
  return static_cast<ptrdiff_t>(2 * n);
}

}  // namespace quindarel::codec

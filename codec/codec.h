#pragma once

// The encodings behind the text files, as free functions: vector kernels where the processor
// has them, the plain references (plain.h) for the rest and for whatever the kernels leave.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/jis_set.h"
#include "codec/scan.h"

namespace quindarel::codec {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). Truncated: the
// bytes after `valid` start a sequence that more input may complete.
Scan ScanUtf8(const char* s, std::size_t n);
// Windows-31J: single bytes and lead/trail pairs that decode.
Scan ScanCp932(const char* s, std::size_t n);
// UTF-16 of the given byte order: every surrogate paired; an odd last byte or a high
// surrogate at the end is Truncated.
Scan ScanUtf16(const char* s, std::size_t n, bool bigEndian);

// EUC-JP: ASCII, JIS X 0208 (two bytes 0xA1-0xFE), half-width katakana (SS2 0x8E + 0xA1-0xDF),
// JIS X 0212 (SS3 0x8F + two bytes 0xA1-0xFE). Truncated: a sequence cut at the end.
Scan ScanEucJp(const char* s, std::size_t n);

// Decoders write at most n units for n bytes of UTF-8 or Windows-31J, n / 2 for UTF-16.
// They return the units written, or -1 when the bytes do not decode.
std::ptrdiff_t DecodeUtf8(const char* s, std::size_t n, char16_t* out);
// The same for bytes already known to be valid UTF-8 (ScanUtf8 said Ok): faster. Other bytes
// give unspecified units, but never more than n of them.
std::size_t DecodeValidUtf8(const char* s, std::size_t n, char16_t* out);
// The same again for a caller that lets it read up to kDecodeReadPadding bytes past s + n
// (their values do not matter) and write up to kDecodeWritePadding units past the result.
constexpr std::size_t kDecodeReadPadding = 64;
constexpr std::size_t kDecodeWritePadding = 16;
std::size_t DecodeValidUtf8Padded(const char* s, std::size_t n, char16_t* out);
std::ptrdiff_t DecodeCp932(const char* s, std::size_t n, char16_t* out);
// DecodeCp932 with the padding of DecodeValidUtf8Padded.
std::ptrdiff_t DecodeCp932Padded(const char* s, std::size_t n, char16_t* out);
std::ptrdiff_t DecodeUtf16(const char* s, std::size_t n, bool bigEndian, char16_t* out);
// At most n units; -1 when the bytes do not decode (a truncated sequence included).
std::ptrdiff_t DecodeEucJp(const char* s, std::size_t n, char16_t* out);
// DecodeEucJp with the padding of DecodeValidUtf8Padded.
std::ptrdiff_t DecodeEucJpPadded(const char* s, std::size_t n, char16_t* out);

// Most bytes an encoder may write for n units.
constexpr std::size_t kMaxUtf8PerUnit = 3;
constexpr std::size_t kMaxCp932PerUnit = 2;
constexpr std::size_t kMaxEucJpPerUnit = 3;
// Encoders return the bytes written, or -(index + 1) of the first unit the encoding cannot
// hold (a lone surrogate; in Windows-31J also any unmapped character).
std::ptrdiff_t EncodeUtf8(std::u16string_view text, char* out);
// EncodeUtf8 for text to show rather than to store: an unpaired surrogate becomes U+FFFD
// (also 3 bytes), so it never fails. Returns the bytes written.
std::size_t EncodeUtf8Replacing(std::u16string_view text, char* out);
std::ptrdiff_t EncodeCp932(std::u16string_view text, char* out);
std::ptrdiff_t EncodeUtf16(std::u16string_view text, bool bigEndian, char* out);
// Bytes, or -(index + 1) of the first unit it cannot hold (a lone surrogate, an unmapped
// character). A few characters Windows-31J reads differently go to their look-alike's code
// (kJisEncodeAliases in jis_table.h); decoding keeps the table's reading.
std::ptrdiff_t EncodeEucJp(std::u16string_view text, char* out);

// ISO-2022-JP: ASCII (ESC ( B), JIS X 0201 Roman (ESC ( J: ASCII but 0x5C is U+00A5 and 0x7E
// U+203E), JIS X 0208-1978 (ESC $ @) and -1983 (ESC $ B), both read with EUC-JP's table, and
// half-width katakana (ESC ( I: 0x21-0x5F are U+FF61-U+FF9F). Controls, space and 0x7F are
// themselves in every set, and CR and LF leave the set as it is. Any other escape, SO, SI and
// any byte from 0x80 on do not decode; a lone ESC, an escape or a JIS X 0208 pair cut at the
// end is Truncated.
// The 3 bytes designating the set.
std::string_view JisEscape(JisSet set);
// The state is where the bytes start, and is left where they end (where `valid` ends, when
// they stop being valid).
Scan ScanIso2022Jp(const char* s, std::size_t n, JisSet& state);
// At most n units; -1 when they do not decode.
std::ptrdiff_t DecodeIso2022Jp(const char* s, std::size_t n, JisSet& state, char16_t* out);
// Most bytes EncodeIso2022Jp writes: kMaxIso2022JpPerUnit per unit (an escape and a pair)
// plus kIso2022JpLineExtra.
constexpr std::size_t kMaxIso2022JpPerUnit = 5;
constexpr std::size_t kIso2022JpLineExtra = 3;  // the final return to ASCII
// Encodes text as one line's content, starting with the output in `state`: escapes only where
// needed, none while the current set holds the next character as every reader takes it, and
// always back in ASCII at the end (state == Ascii afterwards). ASCII characters go in ASCII,
// or stay in Roman except 0x5C and 0x7E; controls and space go in ASCII or Roman, never
// inside a two-byte or katakana run; U+00A5 and U+203E in Roman; JIS X 0208 characters with
// ESC $ B, or in ESC $ @ while the output is there and the code means the same in 1978;
// U+FF61-U+FF9F with ESC ( I when halfKana, else they are unencodable, as are ESC, SO and SI.
// No encode-only aliases: what it writes is what the table reads. Returns the bytes, or
// -(index + 1) of the first unit it cannot hold (state then unchanged).
std::ptrdiff_t EncodeIso2022Jp(std::u16string_view text, JisSet& state, bool halfKana, char* out);
// Whether the bytes hold a designation or shift of an ISO-2022 variant the program does not
// read (ESC $ A, ESC $ ( D, ESC $ ( Q, ESC . A, ESC N, SO, SI, …), for detection to name.
bool Iso2022JpOtherEscape(const char* s, std::size_t n);
// Whether they hold one of the four escapes into a set other than ASCII: what tells
// ISO-2022-JP from ASCII text with terminal escapes (which may designate ASCII, ESC ( B).
bool Iso2022JpLeavesAscii(const char* s, std::size_t n);

// The vector kernels are taken where the processor has them, the widest it has; with false
// every job runs the plain references alone, with wide false the AVX2 kernels (the tests check
// each).
void UseVectorPaths(bool use, bool wide = true);

}  // namespace quindarel::codec

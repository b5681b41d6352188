#pragma once

// The plain references: one obvious loop per encoding and job, a character at a time, with
// no fast path. The public codecs (codec.h) finish every job with these, and the tests hold
// every fast path to them.

#include <cstddef>
#include <optional>
#include <string_view>

#include "codec/encoding.h"
#include "codec/jis_set.h"
#include "codec/scan.h"

namespace quindarel::codec::plain {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Truncated: the
// bytes from `valid` on start a character that more bytes may complete.
Scan ScanUtf8(const char* s, std::size_t n);
// Decoders write at most n units for n bytes (n / 2 for UTF-16) and return how many, or -1
// when the bytes do not decode (a truncated character included).
std::ptrdiff_t DecodeUtf8(const char* s, std::size_t n, char16_t* out);
// Encoders write at most 3 bytes a unit (2 for Windows-31J and UTF-16) and return how many,
// or -(index + 1) of the first unit the encoding cannot hold.
std::ptrdiff_t EncodeUtf8(std::u16string_view text, char* out);

// Windows-31J: the single bytes and lead/trail pairs that decode (codec/cp932_table.h).
Scan ScanCp932(const char* s, std::size_t n);
std::ptrdiff_t DecodeCp932(const char* s, std::size_t n, char16_t* out);
std::ptrdiff_t EncodeCp932(std::u16string_view text, char* out);

// EUC-JP: ASCII, JIS X 0208 (two bytes 0xA1-0xFE), half-width katakana (0x8E and 0xA1-0xDF)
// and JIS X 0212 (0x8F and two bytes 0xA1-0xFE), as codec/jis_table.h reads them. Truncated:
// the bytes from `valid` on start a character that more bytes may complete. Encoding writes
// at most 3 bytes a unit.
Scan ScanEucJp(const char* s, std::size_t n);
std::ptrdiff_t DecodeEucJp(const char* s, std::size_t n, char16_t* out);
std::ptrdiff_t EncodeEucJp(std::u16string_view text, char* out);

// ISO-2022-JP (codec.h tells the sets and escapes), from `state` on and leaving it where the
// bytes end, or where `valid` ends when they stop being valid. The encoder leaves `state`
// alone when it fails.
std::string_view JisEscape(JisSet set);
Scan ScanIso2022Jp(const char* s, std::size_t n, JisSet& state);
std::ptrdiff_t DecodeIso2022Jp(const char* s, std::size_t n, JisSet& state, char16_t* out);
std::ptrdiff_t EncodeIso2022Jp(std::u16string_view text, JisSet& state, bool halfKana, char* out);
bool Iso2022JpOtherEscape(const char* s, std::size_t n);
bool Iso2022JpLeavesAscii(const char* s, std::size_t n);

// UTF-16 in the given byte order: every surrogate paired. An odd last byte or a high
// surrogate at the end is Truncated.
Scan ScanUtf16(const char* s, std::size_t n, bool bigEndian);
std::ptrdiff_t DecodeUtf16(const char* s, std::size_t n, bool bigEndian, char16_t* out);
std::ptrdiff_t EncodeUtf16(std::u16string_view text, bool bigEndian, char* out);

// CountBlockLines (line_end.h), a byte at a time.
std::optional<std::size_t> CountBlockLines(const char* p, std::size_t n, LineEnds ends);

}  // namespace quindarel::codec::plain

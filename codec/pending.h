/*
 * Declares checking, decoding and encoding for EUC-JP and ISO-2022-JP, the latter carrying the
 * current character set between calls in the caller's JisSet.
 */
#pragma once
// Declarations of the EUC-JP and ISO-2022-JP codecs while they land.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/scan.h"

namespace quindarel::codec {
Scan ScanEucJp(const char* s, std::size_t n);
std::ptrdiff_t DecodeEucJp(const char* s, std::size_t n, char16_t* out);
constexpr std::size_t kMaxEucJpPerUnit = 3;
std::ptrdiff_t EncodeEucJp(std::u16string_view text, char* out);

// The order matches the escape list in plain_iso2022jp.cpp, which is indexed by the set's value.
enum class JisSet : std::uint8_t { Ascii, Roman, Jis1978, Jis1983, Katakana };
std::string_view JisEscape(JisSet set);
Scan ScanIso2022Jp(const char* s, std::size_t n, JisSet& state);
std::ptrdiff_t DecodeIso2022Jp(const char* s, std::size_t n, JisSet& state, char16_t* out);
// A three-byte escape plus a two-byte code: 3 + 2 = 5.
constexpr std::size_t kMaxIso2022JpPerUnit = 5;
constexpr std::size_t kIso2022JpLineExtra = 3;
std::ptrdiff_t EncodeIso2022Jp(std::u16string_view text, JisSet& state, bool halfKana, char* out);
bool Iso2022JpOtherEscape(const char* s, std::size_t n);
bool Iso2022JpHasDesignation(const char* s, std::size_t n);
}  // namespace quindarel::codec

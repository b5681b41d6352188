#pragma once

#include <cstdint>

namespace quindarel::codec {

// The character set ISO-2022-JP bytes are in, as its escapes designate it: ESC ( B, ESC ( J
// (JIS X 0201 Roman), ESC $ @ (JIS X 0208-1978), ESC $ B (JIS X 0208-1983), ESC ( I
// (half-width katakana).
enum class JisSet : std::uint8_t { Ascii, Roman, Jis1978, Jis1983, Katakana };

}  // namespace quindarel::codec

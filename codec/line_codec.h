#pragma once

// One line's bytes (no line end) to text and back, in any of the file encodings; no state,
// so any thread may call them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "codec/encoding.h"

namespace quindarel::codec {

// Bytes that a line block is followed by, which the line decoders may read past a line.
constexpr std::size_t kLineBlockPadding = 64;
// Most bytes EncodeLine writes for one UTF-16 unit.
constexpr std::size_t kMaxBytesPerUnit = 3;

// How many bytes from the start are known to be whole, valid characters, so that lines
// within them decode without being checked again: the valid UTF-8 at the start; 0 for the
// other encodings, whose decoders check as they go.
std::size_t CheckedLength(TextEncoding encoding, std::string_view bytes);
// Decodes into scratch, which only ever grows (no line pays for clearing it), and returns a
// view of the text there, or nothing when the bytes are not text in that encoding. The bytes
// must be followed by kLineBlockPadding readable bytes; checked: they lie within what
// CheckedLength found.
std::optional<std::u16string_view> DecodeLine(TextEncoding encoding, std::string_view bytes,
                                              bool checked, std::u16string& scratch);
// Writes at most kMaxBytesPerUnit bytes a unit and returns how many, or -(index + 1) of the
// first unit the encoding cannot hold.
std::ptrdiff_t EncodeLine(TextEncoding encoding, std::u16string_view text, char* out);

}  // namespace quindarel::codec

#pragma once

namespace quindarel {

// How a text file's bytes are encoded; the writer of a converted file uses the encoding its
// reader found, BOM included.
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows31J };

}  // namespace quindarel

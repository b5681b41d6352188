#pragma once

namespace quindarel {

// How a text file's bytes are encoded; the writer of a converted file uses the encoding its
// reader found, BOM included, unless asked for another.
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows31J, EucJp, Iso2022Jp };

// Where a text file's lines end. A file with a CR anywhere ends them at CR LF or a lone CR
// (a lone LF stays inside its line) and is written with CR LF; a file without any CR ends
// them at LF and is written with LF.
enum class LineEnds { CrLf, Lf };

struct TextFormat {
  TextEncoding encoding = TextEncoding::Utf8;
  LineEnds lineEnds = LineEnds::CrLf;
  bool operator==(const TextFormat&) const = default;
};

}  // namespace quindarel

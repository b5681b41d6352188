#pragma once

// One line's bytes (no line end) to text and back, in any of the file encodings; no state,
// so any thread may call them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.h"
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
// Writes at most MaxLineBytes bytes (kMaxBytesPerUnit a unit in the encodings without
// shifts) and returns how many, or -(index + 1) of the first unit the encoding cannot hold. An
// ISO-2022-JP line is written as from ASCII and back in ASCII at its end.
std::ptrdiff_t EncodeLine(TextEncoding encoding, std::u16string_view text, char* out);
// The most bytes EncodeLine writes for `units` units.
std::size_t MaxLineBytes(TextEncoding encoding, std::size_t units);

// ISO-2022-JP carries its character set over line ends. The reader hands every line over
// whole on its own: read as from ASCII, led by the escape of the set the file was in where
// the line starts, when that is not ASCII. DecodeLine reads such a line.
class JisLineReader {
 public:
  // The next line's bytes as the file has them (no line end), whole on their own: a view of
  // them or of storage of its own, valid until the next call, kLineBlockPadding readable
  // bytes after it.
  std::string_view Take(std::string_view bytes);
  // The bytes Take put before the last line's own: the escape of the set it starts in, or none.
  std::size_t Lead() const { return lead_; }
  void Reset() {
    set_ = JisSet::Ascii;
    lead_ = 0;
  }

 private:
  JisSet set_ = JisSet::Ascii;
  std::size_t lead_ = 0;
  std::string own_;
};

// The writer's side: a converted line ends in ASCII, and a line copied as JisLineReader
// handed it over starts in the set the file had there, so that its bytes stay as they were
// when the line before was copied too.
class JisLineWriter {
 public:
  // EncodeLine's result; MaxLineBytes of room.
  std::ptrdiff_t Encode(std::u16string_view text, char* out);
  // The bytes written for a line that JisLineReader handed over, led by `lead` bytes of its
  // own (Lead()); room for its size and 3. The line's own bytes are written as they are.
  std::size_t Copy(std::string_view bytes, std::size_t lead, char* out);
  void Reset() { set_ = JisSet::Ascii; }

 private:
  JisSet set_ = JisSet::Ascii;
};

// A file's lines written one after another in its encoding: ISO-2022-JP's by a JisLineWriter,
// carrying its set from line to line, the other encodings' each on its own.
class LineWriter {
 public:
  void Reset(TextEncoding encoding) {
    encoding_ = encoding;
    jis_.Reset();
  }
  // EncodeLine's result; MaxLineBytes of room.
  std::ptrdiff_t Encode(std::u16string_view text, char* out) {
    return encoding_ == TextEncoding::Iso2022Jp ? jis_.Encode(text, out)
                                                : EncodeLine(encoding_, text, out);
  }
  // A line read as it is in the file (JisLineReader's lead bytes before its own); room for its
  // size and 3.
  std::size_t Copy(std::string_view bytes, std::size_t lead, char* out);

 private:
  TextEncoding encoding_ = TextEncoding::Utf8;
  JisLineWriter jis_;
};

}  // namespace quindarel::codec

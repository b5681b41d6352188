#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "codec/encoding.h"

namespace quindarel {

// A text file open for reading, a line at a time or in blocks of whole lines. Lines end at
// CR LF or a lone CR, and a lone LF stays in the line; in a file without any CR they end at
// LF. Failures throw PlatformError. Destroying it closes it.
class TextReader {
 public:
  virtual ~TextReader() = default;

  virtual TextEncoding Encoding() const = 0;
  virtual LineEnds Ends() const = 0;

  // True when no line is left.
  virtual bool Eof() = 0;
  // The next line, decoded, without its end; line's capacity is reused.
  virtual void ReadLine(std::u16string& line) = 0;
  // The raw bytes of the line ReadLine returned last, without its end; valid until the next
  // read.
  virtual std::string_view LastLineBytes() const = 0;
  // How many bytes at the start of LastLineBytes the file does not have there: an ISO-2022-JP
  // line that starts in a set other than ASCII is led by that set's escape, so that it is
  // whole on its own.
  virtual std::size_t LastLineLead() const { return 0; }

  // Lines in bulk, for converting many lines side by side. UTF-8 (with or without BOM),
  // Windows-31J and EUC-JP only: there a CR or LF byte is always one. May run on one thread
  // while a TextWriter's WriteLineBlock runs on another.
  // The next whole lines as read, each with its end (the file's last line may have none):
  // about maxBytes of them, or one longer line; empty at the end. Valid through the next read
  // (so one block can be converted while the next is read), until the read after that;
  // codec::kLineBlockPadding more bytes after it can be read. The bytes are not checked here:
  // codec::CheckedLength and codec::DecodeLine check them.
  virtual std::string_view ReadLineBlock(std::size_t maxBytes) = 0;

  // For a file taken to end its lines at LF on the word of its head alone: a CR met from
  // here on throws Undecodable, since the file's lines then end otherwise.
  virtual void RefuseCr() {}
  // Gives up the file; closing a closed reader does nothing.
  virtual void Close() = 0;
};

}  // namespace quindarel

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "codec/encoding.h"
#include "platform/platform_error.h"

namespace quindarel {

// Text written a line at a time or in blocks of whole lines, in one encoding, every line
// ending as Ends() says. Failures throw PlatformError. Destroying it closes it without
// reporting: call Close to learn of failures.
class TextWriter {
 public:
  virtual ~TextWriter() = default;

  virtual TextEncoding Encoding() const = 0;
  virtual LineEnds Ends() const = 0;

  // Writes text, then the line end; Unencodable before writing anything of the line when a
  // character does not fit the encoding.
  virtual void WriteLine(std::u16string_view text) = 0;
  // Writes bytes already in the encoding, then the line end; `lead` is the reader's
  // LastLineLead for them.
  virtual void WriteRawLine(std::string_view bytes, std::size_t lead = 0) = 0;
  // Writes `lines` whole lines, each already ending as these lines do, in the encoding,
  // straight through. When it throws, `written` tells how many of them got through whole
  // (every line of the calls before has).
  virtual void WriteLineBlock(std::string_view bytes, std::size_t lines, std::size_t& written) = 0;
  // How many of the lines written so far (WriteLine, WriteRawLine and the lines of
  // WriteLineBlock) have got through whole.
  virtual std::int64_t LinesWritten() const = 0;
  // Writes out what is buffered, ends a file where the writing ends and puts its data on the
  // disk; the file's state afterwards. Throws like a write.
  virtual FileState Sync() = 0;
  // The digest (platform/byte_digest.h) of every byte written to the file from its start,
  // when the writer keeps one; still there after Close.
  virtual std::optional<std::uint64_t> Digest() const { return std::nullopt; }
  // For a caller that writes blocks from another thread: the file offset the next block's
  // first byte goes to (a block that starts there at the same address modulo kIoAlign,
  // platform/io_place.h, is copied at full speed), and the bytes of the blocks it is about to
  // write, in the order it will write them, taken into the digest on the caller's thread
  // rather than by the thread that writes. Once it has digested ahead, every byte written
  // must have been.
  virtual std::int64_t NextBlockOffset() const { return 0; }
  virtual void DigestAhead(std::string_view) {}
  // Writes out what is buffered and gives up the output; throws when the data could not be
  // written. Closing a closed writer does nothing.
  virtual void Close() = 0;
};

}  // namespace quindarel

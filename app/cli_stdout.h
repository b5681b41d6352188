#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/encoding.h"
#include "codec/line_codec.h"
#include "textio/text_writer.h"

namespace quindarel {

// Lines written to a descriptor that is already open and not ours to close (standard
// output): the same bytes the file writer gives a file (BOM, encoding, line ends), with no
// truncating, cutting or closing. Failures throw PlatformError; a reader that went away
// (EPIPE) is remembered, so the caller can stop without a word.
class StreamWriter final : public TextWriter {
 public:
  explicit StreamWriter(int fd) : fd_(fd) {}

  // Starts the output: the encoding's BOM, then lines ending as lineEnds says.
  void Open(TextEncoding encoding, LineEnds lineEnds);
  bool IsOpen() const { return open_; }
  TextEncoding Encoding() const override { return encoding_; }
  LineEnds Ends() const override { return lineEnds_; }

  // Unencodable, writing nothing of the line, when a character does not fit the encoding.
  void WriteLine(std::u16string_view text) override;
  void WriteRawLine(std::string_view bytes, std::size_t lead = 0) override;
  // Whole lines already in the encoding, line ends included.
  void WriteBlock(std::string_view bytes);
  void WriteLineBlock(std::string_view bytes, std::size_t lines, std::size_t& written) override;
  // Lines handed to the output; a reader on a pipe cannot tell how many of them it took.
  std::int64_t LinesWritten() const override { return linesOut_; }
  // Writes out what is buffered; the descriptor is not ours to cut or to put on the disk. Its
  // state afterwards.
  FileState Sync() override;
  // Writes out what is buffered; the descriptor stays open.
  void Close() override;

  bool ReaderGone() const { return readerGone_; }

 private:
  void Put(std::string_view bytes);
  void Flush();
  void Fail(int err);

  int fd_;
  bool open_ = false;
  TextEncoding encoding_ = TextEncoding::Utf8;
  LineEnds lineEnds_ = LineEnds::CrLf;
  std::string buf_;
  std::string line_;  // a line's encoded bytes, reused
  codec::LineWriter lines_;
  int failure_ = 0;
  bool readerGone_ = false;
  std::int64_t linesOut_ = 0;
};

}  // namespace quindarel

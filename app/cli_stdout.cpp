/*
 * Buffers encoded text and writes it to a borrowed descriptor, throwing when a write fails. Open
 * must come first, since it resets the encoder and queues the BOM. The line and block writers all
 * pass through Put, which hands full buffers to Flush. The first failure is kept in failure_ and
 * thrown again by later calls, so output never resumes after a gap.
 */
#include "app/cli_stdout.h"

#include <sys/stat.h>

#include <cerrno>

#include "codec/line_codec.h"
#include "platform/file_system.h"
#include "textio/text_file.h"

namespace quindarel {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

const std::filesystem::path kName = "-";

}  // namespace

void StreamWriter::Open(TextEncoding encoding, LineEnds lineEnds) {
  open_ = true;
  encoding_ = encoding;
  lineEnds_ = lineEnds;
  failure_ = 0;
  lines_.Reset(encoding);
  buf_.clear();
  buf_.reserve(kBufferSize);
  Put(BomOf(encoding));
}

void StreamWriter::Fail(int err) {
  failure_ = err;
  if (err == EPIPE) readerGone_ = true;
  ThrowFileError(err, kName, "cannot write");
}

void StreamWriter::Flush() {
  if (buf_.empty()) return;
  const bool ok = WriteAll(fd_, buf_.data(), buf_.size());
  buf_.clear();
  if (!ok) Fail(errno);
}

// Keeps the buffer within kBufferSize: with 60000 bytes held, 6000 more would make 66000, over
// 65536, so the 60000 go out first. A piece larger than the whole buffer is written directly,
// after the flush so that order holds.
void StreamWriter::Put(std::string_view bytes) {
  if (!open_) throw PlatformError(PlatformError::Kind::Io, kName, "not open");
  if (failure_ != 0) ThrowFileError(failure_, kName, "cannot write");
  if (buf_.size() + bytes.size() > kBufferSize) {
    Flush();
    if (bytes.size() > kBufferSize) {
      if (!WriteAll(fd_, bytes.data(), bytes.size())) Fail(errno);
      return;
    }
  }
  buf_.append(bytes);
}

void StreamWriter::WriteLine(std::u16string_view text) {
  line_.resize(codec::MaxLineBytes(encoding_, text.size()));
  const std::ptrdiff_t n = lines_.Encode(text, line_.data());
  if (n < 0) {
    throw PlatformError(PlatformError::Kind::Unencodable, kName,
                        "a character cannot be written in the output's encoding");
  }
  line_.resize(static_cast<std::size_t>(n));
  line_ += LineEndBytes(encoding_, lineEnds_);
  Put(line_);
  ++linesOut_;
}

void StreamWriter::WriteRawLine(std::string_view bytes, std::size_t lead) {
  line_.resize(bytes.size() + 8);
  line_.resize(lines_.Copy(bytes, lead, line_.data()));
  Put(line_);
  Put(LineEndBytes(encoding_, lineEnds_));
  ++linesOut_;
}

void StreamWriter::WriteBlock(std::string_view bytes) { Put(bytes); }

// written stays 0 if Put throws, so the caller counts no line of a failed block.
void StreamWriter::WriteLineBlock(std::string_view bytes, std::size_t lines, std::size_t& written) {
  written = 0;
  Put(bytes);
  written = lines;
  linesOut_ += static_cast<std::int64_t>(lines);
}

FileState StreamWriter::Sync() {
  Put({});  // fails as a write would
  Flush();
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail(errno);
  return FileStateOfStat(st);
}

// Clearing open_ first makes a second Close do nothing, even when this one throws.
void StreamWriter::Close() {
  if (!open_) return;
  open_ = false;
  if (failure_ != 0) ThrowFileError(failure_, kName, "cannot write");
  Flush();
}

}  // namespace quindarel

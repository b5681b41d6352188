#pragma once

// Sequential text files: a streaming line reader and a buffered line writer. Memory grows
// with the longest line only, never with the file.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/line_codec.h"
#include "platform/byte_digest.h"
#include "platform/platform_error.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace quindarel {

// Reads the whole file once, streaming, and says how its bytes are encoded (a BOM decides;
// else valid UTF-8, ASCII included; else Windows-31J, unless the bytes are mostly UTF-8 with a
// fault: cut off, a byte changed; else throws Undecodable, for damaged UTF-8 with the line of
// the first bad byte) and where its lines end (LineEnds::Lf when it holds no CR at all).
TextFormat DetectFileFormat(const std::filesystem::path& path);
// For a file of at least `from` bytes, what DetectFileFormat would say of it were the rest of
// it as its first MiB: an encoding that alone reads the head (throughout, the rest must then
// read in it too), lines ending in CR LF when the head holds a CR, else at LF (the rest must
// then hold none). Nothing for a smaller file or where the head does not decide; throws when
// the file cannot be read. A reader of the rest that finds it otherwise throws Undecodable,
// and DetectFileFormat then has the answer.
std::optional<TextFormat> GuessFileFormat(const std::filesystem::path& path, std::size_t from);
// The same, always reading the file, even when an unchanged file's answer is known.
TextFormat ScanFileFormat(const std::filesystem::path& path);
// The format of a file said to be in `encoding`: throws Undecodable (with the line of the
// first bad byte) when its bytes are not text in it.
TextFormat ScanFileFormatAs(const std::filesystem::path& path, TextEncoding encoding);

// What ScanFileFormat says of a file already open for reading (read from its start with
// pread; the offset stays); nothing when its bytes are undecodable or cannot be read.
std::optional<TextFormat> ScanOpenFileFormat(int fd, const std::filesystem::path& path);
// What DetectFileFormat says of a file already open for reading (read from its start with
// pread; the offset stays), an unchanged file's known answer included; throws as it does.
TextFormat DetectOpenFileFormat(int fd, const std::filesystem::path& path);

// ScanFileFormatAs of a file already open for reading (read from its start with pread).
TextFormat ScanOpenFileFormatAs(int fd, const std::filesystem::path& path, TextEncoding encoding);

// For a file that reads in several encodings alike: the first line (from 1) whose readings
// differ, and each reading of it (nothing where it does not decode), so that the user can
// see which one reads right. Looks at the first MiB; line 0 when it shows no difference.
struct DifferingLine {
  std::int64_t line = 0;
  std::vector<std::optional<std::u16string>> readings;
};
DifferingLine FirstDifferingLine(const std::filesystem::path& path,
                                 std::span<const TextEncoding> encodings);

// An encoding's name in ASCII ("UTF-8", "UTF-8 with BOM", "EUC-JP"), for the shell and the
// error texts.
const char* EncodingLabel(TextEncoding encoding);

// How the lines of a file in that encoding end, counted over all of it.
enum class LineEndKind { Lf, CrLf, Cr, Mixed, None };
LineEndKind LineEndKindOf(const std::filesystem::path& path, TextEncoding encoding);

// The bytes of a BOM, empty for the encodings without one.
std::string_view BomOf(TextEncoding encoding);
// The bytes the writer ends a line with; at least four bytes can be read from their start.
std::string_view LineEndBytes(TextEncoding encoding, LineEnds lineEnds);

class TextFileReader final : public TextReader {
 public:
  TextFileReader();
  ~TextFileReader() override;
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // Detects the encoding, then stands before the first line (after any BOM); with a format
  // known already, reads the file as that.
  void Open(const std::filesystem::path& path, std::optional<TextFormat> known = std::nullopt);
  bool IsOpen() const { return fd_ >= 0; }
  TextEncoding Encoding() const override { return encoding_; }
  LineEnds Ends() const override { return lineEnds_; }
  const std::filesystem::path& Path() const { return path_; }

  // True when no line is left.
  bool Eof() override;
  // The next line without its end (CR LF or a lone CR; LF in an LF file); line's capacity is
  // reused.
  void ReadLine(std::u16string& line) override;
  // The raw bytes of the last line read, without its end; valid until the next read.
  // An ISO-2022-JP line comes whole on its own (codec::JisLineReader).
  std::string_view LastLineBytes() const override { return last_; }
  std::size_t LastLineLead() const override {
    return encoding_ == TextEncoding::Iso2022Jp ? jis_.Lead() : 0;
  }
  // The next whole lines with their ends, about maxBytes of them (or one longer line), not
  // decoded nor checked; empty at the end. Valid through the next read, until the one after
  // it (blocks alternate between two buffers, so one can be converted while the next is
  // read); kLineBlockPadding readable bytes follow it. UTF-8 and Windows-31J only.
  std::string_view ReadLineBlock(size_t maxBytes) override;
  void RefuseCr() override;
  void Close() override;

 private:
  // Moves the unread bytes to the front and reads more; false at the end of the file.
  bool Fill();
  [[noreturn]] void CrRefused() const;
  // Finds the end of the line that starts at pos_: sets the line's length and the length of
  // its end. Refills as needed (pos_ may move).
  void FindLineEnd(size_t& length, size_t& endLength);

  int fd_ = -1;
  std::filesystem::path path_;
  TextEncoding encoding_ = TextEncoding::Utf8;
  LineEnds lineEnds_ = LineEnds::CrLf;
  std::unique_ptr<char[]> buf_;
  size_t capacity_ = 0;
  std::unique_ptr<char[]> spare_;  // the buffer of the block returned before
  size_t spareCapacity_ = 0;
  off_t size_ = 0;     // at Open: how big a block buffer is worth having
  size_t pos_ = 0;     // first unread byte
  size_t end_ = 0;     // end of the bytes read
  off_t filePos_ = 0;  // the file offset the next read starts at
  bool atEof_ = false;
  bool refuseCr_ = false;  // RefuseCr
  // UTF-8 that ReadLine returns is checked ahead of it, the rest of the buffer at a time:
  // bytes from a line start up to checked_ are whole, valid characters; badBytes_ says the
  // scan stopped at an error there.
  size_t checked_ = 0;
  bool badBytes_ = false;
  std::string_view last_;  // the bytes of the last line read
  codec::JisLineReader jis_;
};

class TextFileWriter final : public TextWriter {
 public:
  TextFileWriter();
  ~TextFileWriter() override;  // closes without reporting; call Close to learn of failures
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // Creates or empties the file and writes the encoding's BOM; lines end as lineEnds says.
  void Open(const std::filesystem::path& path, TextEncoding encoding,
            LineEnds lineEnds = LineEnds::CrLf);
  // The same for the regular file at path, only when it is still the file in state `copied`
  // (else throws Changed, having written nothing), and never blocking on something else
  // planted there. From then on every write first checks that nobody else has changed the
  // file since the last one, and throws Changed, writing and cutting nothing more, if so.
  void OpenRewrite(const std::filesystem::path& path, TextEncoding encoding, LineEnds lineEnds,
                   const FileState& copied);
  // Writes into the new file open for writing as fd, empty or holding only blocks reserved for
  // it (cut where the writing ends), which the writer takes over (and closes); path names it in
  // messages, and sizeHint is about how big it will be.
  void Adopt(int fd, const std::filesystem::path& path, TextEncoding encoding, LineEnds lineEnds,
             std::int64_t sizeHint);
  bool IsOpen() const { return fd_ >= 0; }
  TextEncoding Encoding() const override { return encoding_; }
  LineEnds Ends() const override { return lineEnds_; }
  const std::filesystem::path& Path() const { return path_; }

  // Writes text then the line end; throws Unencodable, writing nothing of the line, when a
  // character does not fit the encoding.
  void WriteLine(std::u16string_view text) override;
  // Writes bytes already in the file's encoding, then the line end.
  void WriteRawLine(std::string_view bytes, std::size_t lead = 0) override;
  // Writes `lines` whole lines already in the file's encoding, line ends included, straight
  // to the file (after what the buffer holds), so that a failure is known at its line.
  void WriteBlock(std::string_view bytes, size_t lines);
  // The same, setting written to the lines of the block that reached the file.
  void WriteLineBlock(std::string_view bytes, size_t lines, size_t& written) override;
  // How many of the lines written so far have reached the file whole.
  int64_t LinesWritten() const override { return reached_; }
  // Writes out the buffer, cuts the old tail and puts the data on the disk; the file's state.
  FileState Sync() override;
  // Flushes and closes; throws when any data could not be written.
  void Close() override;
  // Of the bytes written since Open, kept as they go out; nothing once a write failed.
  std::optional<std::uint64_t> Digest() const override;
  std::int64_t NextBlockOffset() const override;
  void DigestAhead(std::string_view bytes) override;

 private:
  void Start(int fd, const struct stat& st, const std::filesystem::path& path,
             TextEncoding encoding, LineEnds lineEnds);
  // Room for n more bytes in the buffer, flushing (and growing for a long line) as needed.
  char* Reserve(size_t n);
  void Flush();
  void AppendLineEnd();
  // Cuts the file at the current offset when it held more before Open; false with errno set
  // on failure.
  bool CutOldTail();
  // Writes [p, p + n) holding `lines` whole lines; throws on failure, counting the lines that
  // reached the file.
  // fromBuffer: [p, p + n) is the buffer's own content.
  void WriteCounted(const char* p, size_t n, size_t lines, bool fromBuffer);
  void StartWriteBack();
  // When guarding: throws Changed when the file is no longer as our last write left it.
  void CheckOurs();
  void LearnOurs();
  size_t CountLineEnds(const char* p, size_t n) const;

  int fd_ = -1;
  std::filesystem::path path_;
  TextEncoding encoding_ = TextEncoding::Utf8;
  LineEnds lineEnds_ = LineEnds::CrLf;
  std::string_view lineEnd_;  // its bytes, in storage of at least four
  std::unique_ptr<char[]> buf_;
  size_t capacity_ = 0;
  size_t head_ = 0;        // where the buffered bytes start (io_place.h)
  size_t used_ = 0;        // where they end
  off_t filePos_ = 0;      // the file offset the next write goes to
  int failure_ = 0;        // errno of an earlier failed write; Close reports it
  bool cutAtEnd_ = false;  // the file had content when opened: cut it where the writing ends
  int64_t reached_ = 0;    // lines that reached the file whole
  ByteDigest digest_;      // of the bytes written since Open
  bool digestWhole_ = false;
  bool digestAhead_ = false;  // the caller digests the blocks (DigestAhead)
  off_t flushedTo_ = 0;       // the disk has been asked to take the bytes before this
  size_t bufferedLines_ = 0;
  bool guard_ = false;    // OpenRewrite: watch for changes by anyone else
  bool changed_ = false;  // someone else changed the file: write and cut nothing more
  FileState ours_;        // the file's state after our last write
  codec::LineWriter lines_;
};

}  // namespace quindarel

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/encoding.h"
#include "codec/line_codec.h"

namespace quindarel {

enum class Buttons { Ok, YesNo };
// Values as the classic message box returns them (Yes is 6).
enum class Answer : int { Ok = 1, Yes = 6, No = 7 };

enum class OpenMode { Input, Output };

// What is at a path, without following a final symbolic link's absence.
enum class PathKind { Missing, RegularFile, Other };

// Every failing file or launch operation throws this.
class PlatformError : public std::runtime_error {
 public:
  enum class Kind {
    NotFound,
    AccessDenied,
    Undecodable,  // bytes that no supported encoding reads
    Unencodable,  // a character the file's encoding cannot hold
    DiskFull,
    Io,
    LaunchFailed,
  };
  PlatformError(Kind kind, std::filesystem::path path, const std::string& what)
      : std::runtime_error(what), kind_(kind), path_(std::move(path)) {}
  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Kind kind_;
  std::filesystem::path path_;
};

struct Version {
  int major = 0;
  int minor = 0;
};

// The one interface to the OS. Sequential text files are addressed by channel numbers
// (1 and up). Lines end at CR LF or a lone CR, and a lone LF stays in the line; in a file
// without any CR they end at LF.
class Platform {
 public:
  virtual ~Platform() = default;

  // Clipboard. GetText: empty when it holds no text; line ends come back as CR LF.
  virtual std::u16string ClipboardGetText() = 0;
  virtual void ClipboardSetText(std::u16string_view text) = 0;
  virtual void ClipboardClear() = 0;

  // Modal, no icon, Yes the default; a CR in prompt shows as a line break.
  virtual Answer MessageBox(std::u16string_view prompt, Buttons buttons,
                            std::u16string_view title = u"Quindarel") = 0;

  // Files. FileExists: true only for a regular file (folders, broken links: false).
  virtual bool FileExists(const std::filesystem::path& path) = 0;
  virtual PathKind KindOf(const std::filesystem::path& path) = 0;
  // True when both names lead to the same file (links, letter case on a case-insensitive
  // file system); false when either is missing.
  virtual bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // Complete, flushed and closed when it returns; throws otherwise.
  virtual void FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void FileDelete(const std::filesystem::path& path) = 0;
  // Reads the whole file once to decide its encoding; throws Undecodable when none fits.
  virtual TextEncoding DetectEncoding(const std::filesystem::path& path) = 0;

  // Sequential text files.
  virtual int FreeChannel() = 0;
  // Input detects the encoding and the line ends; output creates or empties the file, writes
  // encoding's BOM and ends every line as lineEnds says.
  virtual void Open(int channel, const std::filesystem::path& path, OpenMode mode,
                    TextEncoding encoding = TextEncoding::Utf8,
                    LineEnds lineEnds = LineEnds::CrLf) = 0;
  virtual TextEncoding EncodingOf(int channel) = 0;
  virtual LineEnds LineEndsOf(int channel) = 0;
  virtual bool Eof(int channel) = 0;
  // The next line, decoded, without its end; line's capacity is reused.
  virtual void ReadLine(int channel, std::u16string& line) = 0;
  // The raw bytes of the line ReadLine returned last, without its end; valid until the next
  // read on the channel.
  virtual std::string_view LastLineBytes(int channel) = 0;
  // Writes text, then the line end, in the channel's encoding; Unencodable before writing anything
  // of the line when a character does not fit.
  virtual void WriteLine(int channel, std::u16string_view text) = 0;
  // Writes bytes already in the channel's encoding, then the line end.
  virtual void WriteRawLine(int channel, std::string_view bytes) = 0;

  // Lines in bulk, for converting many lines side by side. UTF-8 (with or without BOM) and
  // Windows-31J channels only: there a CR or LF byte is always one. ReadLineBlock on one
  // channel and WriteLineBlock on another may run at the same time on two threads.
  // The next whole lines as read, each with its end (the file's last line may have none): about
  // maxBytes of them, or one longer line; empty at the end. Valid through the next read on the
  // channel (so one block can be converted while the next is read), until the read after that;
  // codec::kLineBlockPadding more bytes after it can be read. The bytes are not checked here:
  // codec::CheckedLength and codec::DecodeLine check them.
  virtual std::string_view ReadLineBlock(int channel, std::size_t maxBytes) = 0;
  // Writes `lines` whole lines, each already ending as the channel's lines do, in its
  // encoding. When
  // it throws, `written` tells how many of them came before the one that failed (0 when
  // that cannot be told).
  virtual void WriteLineBlock(int channel, std::string_view bytes, std::size_t lines,
                              std::size_t& written) = 0;
  // Flushes and closes; throws when the data could not be written.
  virtual void Close(int channel) = 0;
  // Closes every open channel; throws the first failure after closing them all.
  virtual void CloseAll() = 0;

  // Open-file dialog: existing files only; nothing when cancelled. filter is
  // "Desc|pattern|Desc|pattern..."; filterIndex counts from 1.
  virtual std::optional<std::filesystem::path> OpenFileDialog(std::u16string_view filter,
                                                              int filterIndex,
                                                              std::u16string_view fileName) = 0;

  // Starts program with its arguments as a list (never through a shell); does not wait.
  virtual void Launch(const std::filesystem::path& program,
                      const std::vector<std::u16string>& arguments) = 0;
  // Shows a text file in the desktop's editor (notepad.exe on Windows); throws LaunchFailed.
  virtual void OpenInTextEditor(const std::filesystem::path& file) = 0;

  virtual std::filesystem::path ApplicationFolder() = 0;
  virtual Version AppVersion() = 0;
  virtual void EndProgram() = 0;
};

}  // namespace quindarel

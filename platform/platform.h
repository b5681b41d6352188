#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quindarel {

enum class Buttons { Ok, YesNo };
// Values as the classic message box returns them (Yes is 6).
enum class Answer : int { Ok = 1, Yes = 6, No = 7 };

enum class OpenMode { Input, Output };

// How a text file's bytes are decoded; the writer of a converted file uses the encoding its
// reader found, BOM included.
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows31J };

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
  PlatformError(Kind kind, std::filesystem::path path, const std::string& what,
                std::int64_t line = 0)
      : std::runtime_error(what), kind_(kind), path_(std::move(path)), line_(line) {}
  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  // The line (from 1) the fault was found in, when the file's bytes tell it; else 0.
  std::int64_t line() const { return line_; }

 private:
  Kind kind_;
  std::filesystem::path path_;
  std::int64_t line_;
};

struct Version {
  int major = 0;
  int minor = 0;
};

// Bytes that a view from ReadLineBlock is followed by and that DecodeLine may read past the
// end of a line taken from such a view.
constexpr std::size_t kLineBlockPadding = 64;
// Most bytes EncodeLine writes for one UTF-16 unit in any encoding that has line blocks.
constexpr std::size_t kMaxBytesPerUnit = 3;

// In a line block, where the line that starts at p ends (a CR, or end), and in next where
// the line after it starts: past a lone CR or a CR LF.
inline const char* LineBlockLineEnd(const char* p, const char* end, const char*& next) {
  auto cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
  if (cr == nullptr) {
    next = end;
    return end;
  }
  next = cr + 1 + (cr + 1 < end && cr[1] == '\n' ? 1 : 0);
  return cr;
}

// The one interface to the OS. Sequential text files are addressed by channel numbers
// (1 and up). Lines end at CR LF or a lone CR; a lone LF stays in the line.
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
  // Input detects the encoding; output creates or empties the file and writes encoding's BOM.
  virtual void Open(int channel, const std::filesystem::path& path, OpenMode mode,
                    TextEncoding encoding = TextEncoding::Utf8) = 0;
  virtual TextEncoding EncodingOf(int channel) = 0;
  virtual bool Eof(int channel) = 0;
  // The next line, decoded, without its end; line's capacity is reused.
  virtual void ReadLine(int channel, std::u16string& line) = 0;
  // The raw bytes of the line ReadLine returned last, without its end; valid until the next
  // read on the channel.
  virtual std::string_view LastLineBytes(int channel) = 0;
  // Writes text, then CR LF, in the channel's encoding; Unencodable before writing anything
  // of the line when a character does not fit.
  virtual void WriteLine(int channel, std::u16string_view text) = 0;
  // Writes bytes already in the channel's encoding, then CR LF.
  virtual void WriteRawLine(int channel, std::string_view bytes) = 0;

  // Lines in bulk, for converting many lines side by side. UTF-8 (with or without BOM) and
  // Windows-31J channels only: there a CR byte is always a line end's. ReadLineBlock on one
  // channel and WriteLineBlock on another may run at the same time on two threads.
  // The next whole lines as read, each with its end (CR LF or a lone CR; the file's last line
  // may have none): about maxBytes of them, or one longer line; empty at the end. Valid through
  // the next read on the channel (so one block can be converted while the next is read),
  // until the read after that; kLineBlockPadding more bytes after it can be read. The bytes
  // are not checked here: CheckedLength and DecodeLine check them.
  virtual std::string_view ReadLineBlock(int channel, std::size_t maxBytes) = 0;
  // Writes `lines` whole lines, each already ending in CR LF, in the channel's encoding. When
  // it throws, `written` tells how many of them came before the one that failed (0 when
  // that cannot be told).
  virtual void WriteLineBlock(int channel, std::string_view bytes, std::size_t lines,
                              std::size_t& written) = 0;
  // Checking, decoding and encoding in either encoding above, with no channel: safe to call
  // from several threads at once.
  // How many bytes from the start are known to be whole, valid characters (lines within
  // them decode without being checked again); 0 is always a right answer.
  virtual std::size_t CheckedLength(TextEncoding encoding, std::string_view bytes) = 0;
  // One line without its end, decoded into scratch, which only ever grows (no line pays for
  // clearing it): a view of the text there, or nothing when the bytes are not text in that
  // encoding. bytes must lie in a view from ReadLineBlock; checked: within CheckedLength.
  virtual std::optional<std::u16string_view> DecodeLine(TextEncoding encoding,
                                                        std::string_view bytes, bool checked,
                                                        std::u16string& scratch) = 0;
  // Writes at most kMaxBytesPerUnit bytes a unit and returns how many, or -(index + 1) of the
  // first unit the encoding cannot hold.
  virtual std::ptrdiff_t EncodeLine(TextEncoding encoding, std::u16string_view text, char* out) = 0;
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

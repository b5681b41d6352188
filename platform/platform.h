#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/encoding.h"
#include "codec/line_codec.h"
#include "platform/platform_error.h"

namespace quindarel {

enum class Buttons { Ok, YesNo };
// Values as the classic message box returns them (Yes is 6).
enum class Answer : int { Ok = 1, Yes = 6, No = 7 };

enum class OpenMode { Input, Output };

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
  // Complete, flushed and closed when it returns; throws otherwise. On failure a destination
  // that was there before stays (whatever it holds by then); one this call made is removed.
  virtual void FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void FileDelete(const std::filesystem::path& path) = 0;
  // Reads the whole file once to decide its encoding (or, given one, to check that its bytes
  // are text in it) and where its lines end; throws Undecodable when none fits.
  virtual TextFormat DetectFormat(const std::filesystem::path& path,
                                  std::optional<TextEncoding> given = std::nullopt) = 0;

  // For rewriting a file in place without losing it.
  // Opens the regular file at path for writing, without changing it, and takes an exclusive
  // hold on it: nothing when another run holds it; throws AccessDenied when it cannot be
  // written (read-only, immutable, append-only, a read-only mount).
  virtual std::unique_ptr<FileHold> HoldFile(const std::filesystem::path& path) = 0;
  // The state of the regular file named path itself (a link is not followed): nothing for
  // anything else or nothing.
  virtual std::optional<FileState> FileStateOf(const std::filesystem::path& path) = 0;
  // Creates `to` as a copy of `from`; `to` must not exist (nor be a link, nor anything
  // else), else throws. Removes its own partial copy on failure.
  virtual void FileCreateCopy(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  // Puts the file's data and its entry in its folder on the disk.
  virtual void FileSync(const std::filesystem::path& path) = 0;
  // The folder of the records of runs in progress (the user's state folder).
  virtual std::filesystem::path StateFolder() = 0;
  // A record, a small file in StateFolder created with a fresh name and on the disk when it
  // returns; the name is returned. RecordNames lists them; RecordRead gives nothing for one
  // that cannot be read; RecordRemove removes one (on the disk when it returns).
  virtual std::string RecordCreate(std::string_view bytes) = 0;
  virtual std::vector<std::string> RecordNames() = 0;
  virtual std::optional<std::string> RecordRead(const std::string& name) = 0;
  virtual void RecordRemove(const std::string& name) = 0;

  // Sequential text files.
  virtual int FreeChannel() = 0;
  // Input detects the encoding and the line ends; output creates or empties the file, writes
  // encoding's BOM and ends every line as lineEnds says.
  virtual void Open(int channel, const std::filesystem::path& path, OpenMode mode,
                    TextEncoding encoding = TextEncoding::Utf8,
                    LineEnds lineEnds = LineEnds::CrLf) = 0;
  // Opens the file at path for output like Open, but only when it is still the file in
  // state `copied` (same file, size and modification): else throws Changed, having written
  // nothing. Writing on it then fails with Changed once another program has changed the file,
  // before anything more is written or its old tail is cut.
  // Opens for input a file whose format is known (a copy of a file just detected): nothing
  // is scanned first; the bytes are still checked as they are read.
  virtual void OpenKnown(int channel, const std::filesystem::path& path, TextFormat format) = 0;
  virtual void OpenRewrite(int channel, const std::filesystem::path& path, TextEncoding encoding,
                           LineEnds lineEnds, const FileState& copied) = 0;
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
  // encoding, straight to the file. When it throws, `written` tells how many of them reached
  // the file whole (every line of the calls before has).
  virtual void WriteLineBlock(int channel, std::string_view bytes, std::size_t lines,
                              std::size_t& written) = 0;
  // Of an output channel: how many of the lines written so far (WriteLine, WriteRawLine and
  // the lines of WriteLineBlock) have reached the file whole.
  virtual std::int64_t LinesWritten(int channel) = 0;
  // Writes out an output channel's buffer, ends the file where the writing ends and puts its
  // data on the disk; the file's state afterwards. Throws like a write.
  virtual FileState SyncOutput(int channel) = 0;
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

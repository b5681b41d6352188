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
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace quindarel {

enum class Buttons { Ok, YesNo };
// Values as the classic message box returns them (Yes is 6).
enum class Answer : int { Ok = 1, Yes = 6, No = 7 };

struct Version {
  int major = 0;
  int minor = 0;
};

// A new file written beside a file, with the file's owner, group, mode, ACL and extended
// attributes, that takes the file's place in one step (Platform::NewFileBeside). Destroyed
// before Commit, it leaves nothing behind but the backup.
class FileReplacement {
 public:
  virtual ~FileReplacement() = default;
  // The backup: a second name of the original, made only where nothing has the name (a link
  // or anything else there fails this); throws, having made nothing, when it cannot be made.
  virtual void LinkBackup() = 0;
  // The name the new file takes in the file's folder for the moment of the replacement (a
  // record of the run names it), and the new file's identity.
  virtual const std::filesystem::path& NewName() const = 0;
  virtual FileState NewState() = 0;
  // The writer of the new file's text; once.
  virtual std::unique_ptr<TextWriter> OpenWriter(TextFormat format) = 0;
  // Puts the new file, written and synced, at the file's path in one step; the original then
  // lies under the backup name alone. Throws Changed, having put back whatever lay at the path,
  // when the path no longer named the original or the original is no longer in state
  // `original`; throws anything else with the path as it was. The folder is not synced.
  virtual void Commit(const FileState& original) = 0;
  // Once committed: puts the folder's entries, the exchange among them, on the disk.
  virtual void SyncFolder() = 0;
};

// The one interface to the OS: files as bytes, the records of runs in progress, the clipboard,
// messages, the dialog and launching. Text files are read and written through the TextReader
// and TextWriter it hands out.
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

  // Modal, no icon: a button for each choice and Cancel (the default); the index of the
  // choice taken, nothing for Cancel. A platform that cannot ask answers nothing.
  virtual std::optional<int> AskChoice(std::u16string_view prompt,
                                       const std::vector<std::u16string>& choices) {
    (void)prompt;
    (void)choices;
    return std::nullopt;
  }

  // Files. FileExists: true only for a regular file (folders, broken links: false).
  virtual bool FileExists(const std::filesystem::path& path) = 0;
  virtual PathKind KindOf(const std::filesystem::path& path) = 0;
  // True when path is a symbolic link whose target does not exist.
  virtual bool LinkToNothing(const std::filesystem::path& path) {
    (void)path;
    return false;
  }
  // True when both names lead to the same file (links, letter case on a case-insensitive
  // file system); false when either is missing.
  virtual bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // Complete, flushed and closed when it returns; throws otherwise. On failure a destination
  // that was there before stays (whatever it holds by then); one this call made is removed.
  virtual void FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void FileDelete(const std::filesystem::path& path) = 0;
  // The names of what a folder holds (its own entries, "." and ".." left out); none when it
  // cannot be read, or on a platform that cannot list.
  virtual std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder) {
    (void)folder;
    return {};
  }
  // Reads the whole file once to decide its encoding (or, given one, to check that its bytes
  // are text in it) and where its lines end; throws Undecodable when none fits.
  virtual TextFormat DetectFormat(const std::filesystem::path& path,
                                  std::optional<TextEncoding> given = std::nullopt) = 0;
  // A big file's format from its head alone, where the head decides it (textio's
  // GuessFileFormat): what DetectFormat finds unless a reader of the rest, told RefuseCr where
  // the lines are taken to end at LF, throws Undecodable. Nothing where it would only guess,
  // nor, without opening it, for a file whose size (as held) says it is not big.
  virtual std::optional<TextFormat> GuessFormat(const std::filesystem::path& path,
                                                std::int64_t size) {
    (void)path;
    (void)size;
    return std::nullopt;
  }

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
  // Readies a new file beside the held file at path to replace it, the file to be backed up
  // under the name `backup` by a link, where nothing others see changes by that: the file has
  // no other name and the new file can be given its owner, group, mode, ACL and extended
  // attributes. Nothing when it cannot (nothing is made then); the caller then copies. A
  // platform without links never can.
  virtual std::unique_ptr<FileReplacement> NewFileBeside(const std::filesystem::path& path,
                                                         FileHold& hold,
                                                         const std::filesystem::path& backup) {
    (void)path;
    (void)hold;
    (void)backup;
    return nullptr;
  }
  // What a replacement cut short left: removes the new file's name (newName, a file in state
  // newFile) and, when the path lost its original (state `original`) to the new file while
  // another program's file took the new name, puts that file back first; removes the backup
  // name when the path still holds the original. Never removes a name that holds a file other
  // than these two, nor the original's last name.
  virtual void ReplacementLeftoverRemove(const std::filesystem::path& path,
                                         const FileState& original,
                                         const std::filesystem::path& backup,
                                         const std::filesystem::path& newName,
                                         const FileState& newFile) {
    (void)path;
    (void)original;
    (void)backup;
    (void)newName;
    (void)newFile;
  }
  // The folder of the records of runs in progress (the user's state folder).
  virtual std::filesystem::path StateFolder() = 0;
  // A record, a small file in StateFolder created with a fresh name and on the disk when it
  // returns; the name is returned. RecordNames lists them; RecordRead gives nothing for one
  // that cannot be read; RecordRemove removes one (on the disk when it returns).
  virtual std::string RecordCreate(std::string_view bytes) = 0;
  virtual std::vector<std::string> RecordNames() = 0;
  virtual std::optional<std::string> RecordRead(const std::string& name) = 0;
  virtual void RecordRemove(const std::string& name) = 0;
  // The records of finished runs that undo reads, kept in the same folder under names of
  // their own and not synced (one lost loses only the undo).
  // tag (letters, digits and "_") leads the fresh part of the record's name, so that what a
  // record is about can be told from its name alone.
  virtual std::string UndoRecordCreate(std::string_view bytes, std::string_view tag = {}) = 0;
  virtual std::vector<std::string> UndoRecordNames() = 0;
  virtual std::optional<std::string> UndoRecordRead(const std::string& name) = 0;
  virtual void UndoRecordRemove(const std::string& name) = 0;
  // RecordNames and UndoRecordNames together, for a run that needs both: the folder holds up
  // to an undo record per file converted lately, and is then read once.
  struct RecordLists {
    std::vector<std::string> runs;
    std::vector<std::string> undos;
  };
  virtual RecordLists AllRecordNames() { return {RecordNames(), UndoRecordNames()}; }
  // The regular file's state and the digest of all its bytes (a link followed, as HoldFile
  // does): nothing when no regular file is there; throws Changed when it was written to
  // meanwhile.
  virtual std::optional<FileDigest> FileDigestOf(const std::filesystem::path& path) = 0;
  // Gives the regular file `from` the name `to` in one step, replacing what `to` named; on
  // the disk when it returns.
  virtual void FileRename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a record without waiting for the disk: for one that, back after a power cut,
  // misleads nobody.
  virtual void RecordDrop(const std::string& name) { RecordRemove(name); }

  // Text files, each read or written through an object of its own until it is closed or
  // destroyed. OpenReader detects the encoding and the line ends; given the format known
  // already (of a copy of a file just detected), it scans nothing first, and the bytes are
  // still checked as they are read.
  virtual std::unique_ptr<TextReader> OpenReader(
      const std::filesystem::path& path, std::optional<TextFormat> known = std::nullopt) = 0;
  // Creates or empties the file, writes the encoding's BOM and ends every line as format says.
  virtual std::unique_ptr<TextWriter> OpenWriter(const std::filesystem::path& path,
                                                 TextFormat format = {}) = 0;
  // Opens the file at path for writing like OpenWriter, but only when it is still the file in
  // state `copied` (same file, size and modification): else throws Changed, having written
  // nothing. Writing on it then fails with Changed once another program has changed the file,
  // before anything more is written or its old tail is cut.
  virtual std::unique_ptr<TextWriter> OpenRewrite(const std::filesystem::path& path,
                                                  TextFormat format, const FileState& copied) = 0;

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

#pragma once

// Undo of a file run: the file gets back what it held before the last run on it, while it
// still holds exactly what that run wrote. What undo replaces is kept as a backup in turn,
// so an undo can be undone: with a simple backup name the file and its backup trade
// contents; with a numbered one ("FILE.~N~") the replaced content gets the next number.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace quindarel {

class Platform;

// A file as the run and undo records name it: in full, its folder as the system finds it
// (the file's own name stays, a link or not), so that a record is found whatever folder a
// later run starts from and however the name is spelled.
std::filesystem::path RecordedPath(const std::filesystem::path& path);

// How many undo records are kept over all files, the newest; one per file.
inline constexpr std::size_t kUndoRecordsKept = 64;

// Called by a run that has rewritten file (in state written, with the digest of the bytes
// written) after copying it to backup (in state backupState): records it for undo, in place
// of any earlier record of the file, and prunes the records. Nothing when there is no digest
// or no backup. Never throws: without its record a run is still whole, only not undoable.
void UndoRecordNote(Platform& platform, const std::filesystem::path& file, const FileState& written,
                    std::optional<std::uint64_t> digest, const std::filesystem::path& backup,
                    const FileState& backupState) noexcept;
// The same, with the file and the backup already named as the records name them
// (RecordedPath), by a run that has resolved them once. listed, when given, is the
// UndoRecordNames the run took while it held the file: every earlier record of the file is
// among them (a run records before it lets the file go), and one of another file made since
// is only pruned by the next run.
void UndoRecordNoteRecorded(Platform& platform, const std::filesystem::path& recordedFile,
                            const FileState& written, std::optional<std::uint64_t> digest,
                            const std::filesystem::path& recordedBackup,
                            const FileState& backupState,
                            const std::vector<std::string>* listed = nullptr) noexcept;

// What an undo did, for the wording (UndoOutcomeText in engine/outcome_text.h) and the front
// ends.
struct UndoOutcome {
  enum class Status {
    Undone,         // the file holds what it held before; kept holds what it held until now
    NotFound,       // no file at the path
    NotAFile,       // a folder or another thing that is not a file
    DanglingLink,   // a link to nothing
    NoRecord,       // no run on this file to undo
    Busy,           // another run holds the file
    Interrupted,    // a run or undo on it was cut short; kept: where the content before is
    Unwritable,     // the file cannot be written (read-only and the like)
    FileChanged,    // the file no longer holds what the last run wrote
    BackupGone,     // the backup holding the content from before is gone
    BackupChanged,  // the backup no longer holds it
    Failed,         // a file operation failed; the file is as it was
    NotRestored,    // it failed while the file was written, and putting it back failed too
  };
  Status status = Status::NoRecord;
  std::filesystem::path file;    // the path as given
  std::filesystem::path backup;  // where the content put back came from
  std::filesystem::path kept;    // Undone: where what the file held until now is; NotRestored: too
  bool ofUndo = false;           // what was undone was itself an undo
  // Failed, NotRestored: why (a platform error of this kind, or no memory: none).
  std::optional<PlatformError::Kind> cause;
  // Failed: the folder that could not take the copy of what the file holds, when that was why.
  std::filesystem::path folder;
  bool Done() const { return status == Status::Undone; }
};

// Undoes the last run (or undo) on the file at path (its name's bytes need not be UTF-8;
// the outcome shows them with escapes). Never throws. Holds the file as a run does; what the
// file holds now is kept whole before the file is written, and a failure puts it back.
UndoOutcome FileUndo(Platform& platform, const std::filesystem::path& path);

// Whether an undo record of the file at path exists (not whether the undo would succeed).
bool UndoRecorded(Platform& platform, const std::filesystem::path& path);

}  // namespace quindarel

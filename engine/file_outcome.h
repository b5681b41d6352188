#pragma once

// What a file run did, for a front end to word (engine/outcome_text.h) and act on, and the two
// questions a run may need answered on its way.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>

#include "codec/encoding.h"
#include "engine/block_rewrite.h"
#include "platform/platform_error.h"

namespace quindarel {

// Why a step failed, as outcomes keep it: the kind of a platform error, none for no memory,
// Io for anything else.
inline std::optional<PlatformError::Kind> FailureCause(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const PlatformError& pe) {
    return pe.kind();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (...) {
    return PlatformError::Kind::Io;
  }
}

// How the new text took the place of the old: written over the file from a copy kept as the
// backup, or written beside it and linked in its place.
enum class ReplaceDesign { Copy, Link };

// How a run ended. Converted is the only success; every other ending left the file as it
// was, or (Restored false, or Changed*) said that the backup holds the original.
enum class FileEnd {
  Converted,
  // Before anything: nothing at the path; something that is not a file; a link to nothing.
  NoFile,
  NotAFile,
  DanglingLink,
  Vanished,          // there at the first look, gone at the second
  SameName,          // the backup name names the file itself
  Unreadable,        // the file cannot be read
  Unwritable,        // it can be read but not written
  ReadFailed,        // it could not be opened or read for another reason
  Busy,              // another run holds it
  InterruptedOffer,  // a run cut short on it was offered to be put back; see restore
  BackupNameTaken,   // the backup name is a folder or some other non-file
  TabWidth,          // an unusable tab width
  Undecodable,       // see undecodable
  BackupDeclined,    // the old backup may not be replaced
  BackupDeleteFailed,
  BackupCollision,  // the backup name is one this invocation already made for another file
  BackupIsNamed,    // the backup name is another file this invocation converts (other)
  FileIsBackup,     // the file is a backup this invocation made of another file (other)
  NoBackupRefused,  // keeping no backup is not supported yet
  BackupFailed,     // the copy could not be made; see cause, folder
  RecordFailed,     // the run could not be recorded in the state folder (folder)
  OpenBackupFailed,
  ChangedBeforeWrite,  // another program changed the file after the copy: nothing written
  ChangedDuringWrite,  // ... while it was rewritten: what it wrote stays
  WrittenMeanwhile,    // ... while the new text was written beside it: what it wrote stays
  SyncUnsure,          // the new text is in place, but not known to be on the disk
  RewriteFailed,       // see step, cause, line, restored
  Cancelled,           // see restored, touched
  Refused,             // an unexpected failure before the copy
};

// The answer to the offer of putting back a run cut short.
enum class RestoreEnd { Declined, Restored, Failed };

struct FileOutcome {
  FileEnd end = FileEnd::Refused;
  std::filesystem::path file;
  std::filesystem::path backup;  // the backup name, once known
  // Where the rewrite stood; cause empty: no memory.
  RewriteStep step = RewriteStep::OpenOutput;
  std::optional<PlatformError::Kind> cause;
  std::int64_t line = 0;
  // Read, and written (the same unless asked otherwise).
  std::optional<TextEncoding> read;
  std::optional<TextEncoding> written;
  // For Undecodable: the detection's error and the encoding given, if any.
  std::optional<PlatformError> undecodable;
  std::optional<TextEncoding> given;
  // For a failure from the copy on: the file was opened for writing, and was put back.
  bool touched = false;
  bool restored = false;
  // The run made the backup; and then removed it, as no longer needed.
  bool backupMade = false;
  bool backupRemoved = false;
  // For BackupFailed and RecordFailed: the folder that could not be written, when that was why.
  std::filesystem::path folder;
  // For InterruptedOffer: the record's backup, and what came of the offer.
  RestoreEnd restore = RestoreEnd::Declined;
  // For BackupCollision: the earlier file whose backup bears the name.
  std::filesystem::path other;
  // Characters whose converted form the written encoding cannot hold, kept as they were: how
  // many, and the first line holding one.
  std::int64_t keptChars = 0;
  std::int64_t keptLine = 0;
  // The backup replaced an older one under its name (after a yes).
  bool replacedBackup = false;
  ReplaceDesign design = ReplaceDesign::Copy;

  bool Converted() const { return end == FileEnd::Converted; }
};

// What a run asks on its way; nothing else reaches the user during it.
class FileQuestions {
 public:
  virtual ~FileQuestions() = default;
  // A file bears the backup name: may it be replaced?
  virtual bool MayReplaceBackup(const std::filesystem::path& file,
                                const std::filesystem::path& backup) = 0;
  // The run on file was cut short; backup holds its original. May it be put back?
  virtual bool MayRestoreInterrupted(const std::filesystem::path& file,
                                     const std::filesystem::path& backup) = 0;
};

}  // namespace quindarel

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quindarel {

// What a run writes down, before it starts to rewrite a file from its backup, so that a run
// cut short can be recognised later: which file (its name and identity) and which backup
// (its name and state once it was complete).
struct RewriteRecord {
  std::filesystem::path file;
  FileState fileState;  // device and inode are what count
  std::filesystem::path backup;
  FileState backupState;
  // A run that writes a new file beside the file to take its place: the new file's name and
  // identity (device and inode). Empty for a run that rewrites the file itself.
  std::filesystem::path newFile;
  FileState newState;
};

std::string RewriteRecordBytes(const RewriteRecord& record);
// Nothing for bytes that are not a record.
std::optional<RewriteRecord> RewriteRecordParse(std::string_view bytes);

// What the last run on a file wrote, kept after it for undo: the file (a full path), the
// size and digest of what was written, and the backup that holds what the file held before,
// as it stood then. order: later records have higher numbers. undone: written by an undo,
// whose backup holds what the undone run wrote.
struct UndoRecord {
  std::filesystem::path file;
  std::int64_t size = 0;
  std::uint64_t digest = 0;
  std::filesystem::path backup;
  FileState backupState;
  std::uint64_t order = 0;
  bool undone = false;
};

std::string UndoRecordBytes(const UndoRecord& record);
// Nothing for bytes that are not a whole undo record.
std::optional<UndoRecord> UndoRecordParse(std::string_view bytes);

}  // namespace quindarel

#pragma once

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

}  // namespace quindarel

#pragma once

// Replacing a file by a new one written beside it: the backup is a second name of the original,
// the new text goes to a new file with the original's owner and attributes, and an exchange of
// names puts it in place in one step (POSIX and Linux underneath).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace quindarel {

// The moments of a replacement (NewFileAndReplacement, LinkBackup, then Commit), for tests to
// act at: the unnamed new file made; its owner and attributes set; the backup linked; the new file
// named; exchanged with the path; found to have taken the original's place; its name (holding
// the original by then) removed.
enum class ReplaceStep { Created, Attributes, BackupLinked, Named, Exchanged, Checked, Removed };
using ReplaceHook = std::function<void(ReplaceStep)>;

// See Platform::NewFileBeside; whyNot (when given) says why nothing was made. hook, when set,
// runs at every step of this replacement and may throw there, as the system would fail.
std::unique_ptr<FileReplacement> NewFileAndReplacement(const std::filesystem::path& path,
                                                       FileHold& hold,
                                                       const std::filesystem::path& backup,
                                                       ReplaceHook hook = {},
                                                       std::string* whyNot = nullptr);

// See Platform::ReplacementLeftoverRemove.
void RemoveReplacementLeftover(const std::filesystem::path& path, const FileState& original,
                               const std::filesystem::path& backup,
                               const std::filesystem::path& newName, const FileState& newFile);

}  // namespace quindarel

#pragma once

// Numbered backups, "FILE.~N~", as GNU cp and mv make them: the next one is one above the
// highest that exists, so a gap left by a deleted backup is never filled in.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quindarel {

class Platform;

// N when name (a name in the file's folder, or a path there) is file's numbered backup.
std::optional<std::int64_t> NumberedBackupOf(const std::filesystem::path& file,
                                             const std::filesystem::path& name);

// "FILE.~N~" beside the file.
std::filesystem::path NumberedBackupName(const std::filesystem::path& file, std::int64_t n);

// The highest N of the file's numbered backups, 0 when it has none (or its folder cannot be
// listed).
std::int64_t HighestNumberedBackup(Platform& platform, const std::filesystem::path& file);

// Copies file to a numbered backup of its own, created exclusively under name; when another
// program takes that name first, moves on to one above the highest there is then. name is
// the one made on return, the last one tried on a throw; the throw is the copy's own failure.
void NumberedBackupCopy(Platform& platform, const std::filesystem::path& file,
                        std::filesystem::path& name);

}  // namespace quindarel

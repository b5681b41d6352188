#pragma once

// Numbered backups, "FILE.~N~", as GNU cp and mv make them: the next one is one above the
// highest that exists, so a gap left by a deleted backup is never filled in.

#include <filesystem>
#include <optional>
#include <string>

namespace quindarel {

class Platform;

// Numbers are digit strings with no leading zero, of any length, as GNU reads them: compared
// and counted as strings, no name is too long to be seen and passed by. "" is no number.

// N when name (a name in the file's folder, or a path there) is file's numbered backup.
std::optional<std::string> NumberedBackupOf(const std::filesystem::path& file,
                                            const std::filesystem::path& name);

// "FILE.~N~" beside the file.
std::filesystem::path NumberedBackupName(const std::filesystem::path& file, const std::string& n);

// The greater of two numbers, and the number after one ("1" after "").
const std::string& NumberGreater(const std::string& a, const std::string& b);
std::string NumberAfter(std::string n);

// The highest N of the file's numbered backups, "" when it has none (or its folder cannot be
// listed).
std::string HighestNumberedBackup(Platform& platform, const std::filesystem::path& file);

// Copies file to a numbered backup of its own, created exclusively under name; when another
// program takes that name first, moves on to one above the highest there is then. name is
// the one made on return, the last one tried on a throw; the throw is the copy's own failure.
void NumberedBackupCopy(Platform& platform, const std::filesystem::path& file,
                        std::filesystem::path& name);

}  // namespace quindarel

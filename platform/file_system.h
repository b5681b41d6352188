#pragma once

// File operations shared by the real platform and the test fake (POSIX underneath).

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/platform_error.h"

namespace quindarel {

// The PlatformError kind for an errno value.
PlatformError::Kind ErrorKindOf(int err);
// Throws PlatformError for errno value err: "<action> '<path>': <reason>".
[[noreturn]] void ThrowFileError(int err, const std::filesystem::path& path,
                                 std::string_view action);

// Writes all of [p, p + n), retrying after signals; false with errno set on failure.
bool WriteAll(int fd, const char* p, size_t n);

// The parts of a stat result that tell whether a file has been written to.
FileState FileStateOfStat(const struct stat& st);

bool RegularFileExists(const std::filesystem::path& path);
PathKind PathKindOf(const std::filesystem::path& path);
bool SameFilePaths(const std::filesystem::path& a, const std::filesystem::path& b);
// The same file in the same state: same device and inode, size, modification and change
// times (any write moves the change time).
bool SameFileState(const struct stat& a, const struct stat& b);

// A copy just made: the source as it was opened, the copy as written (when it could be
// looked at), and whether the source was still in that state when the copy was done.
struct CopyMade {
  struct stat source {};
  struct stat copy {};
  bool haveCopy = false;
  bool sameSource = false;
};
// Copies straight into `to` (no temporary name) and refuses to copy a file onto itself. On
// failure a copy that this call created is removed; a file that was there before stays,
// whatever it holds by then.
CopyMade CopyWholeFile(const std::filesystem::path& from, const std::filesystem::path& to);
// The same into a new file: `to` must not exist, nor be a link or anything else.
CopyMade CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to);
void DeleteFile(const std::filesystem::path& path);
// Puts the regular file's data and its folder's entries on the disk.
void SyncFileAndFolder(const std::filesystem::path& path);
// Puts the folder's entries on the disk (a file system that cannot is not an error).
void SyncFolder(const std::filesystem::path& folder);
// The held file, or nothing when another holds it; see Platform::HoldFile.
std::unique_ptr<FileHold> HoldRegularFile(const std::filesystem::path& path);
// The regular file's own state, without following a link.
std::optional<FileState> RegularFileState(const std::filesystem::path& path);
// The digest of the regular file at path (as a hold reaches it, a link followed) and its
// state, read while nothing else wrote to it; nothing when there is no regular file there. Throws
// when it cannot be read, and Changed when it was written to while it was read.
std::optional<FileDigest> RegularFileDigest(const std::filesystem::path& path);
// Gives the regular file `from` the name `to` in one step (a file under `to` is replaced; a
// link is replaced, never followed), and puts the folders' entries on the disk.
void RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);
// The cores this process may run on (a process held to some of them by its affinity mask
// gains nothing from more threads than that), at least 1.
unsigned UsableCores();

}  // namespace quindarel

#pragma once

// File operations shared by the real platform and the test fake (POSIX underneath).

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/platform.h"

namespace quindarel {

// The PlatformError kind for an errno value.
PlatformError::Kind ErrorKindOf(int err);
// Throws PlatformError for errno value err: "<action> '<path>': <reason>".
[[noreturn]] void ThrowFileError(int err, const std::filesystem::path& path,
                                 std::string_view action);

// Writes all of [p, p + n), retrying after signals; false with errno set on failure.
bool WriteAll(int fd, const char* p, size_t n);

bool RegularFileExists(const std::filesystem::path& path);
PathKind PathKindOf(const std::filesystem::path& path);
bool SameFilePaths(const std::filesystem::path& a, const std::filesystem::path& b);
// Copies straight into `to` (no temporary name); removes the partial copy on failure and
// refuses to copy a file onto itself.
void CopyWholeFile(const std::filesystem::path& from, const std::filesystem::path& to);
void DeleteFile(const std::filesystem::path& path);

}  // namespace quindarel

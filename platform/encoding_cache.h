#pragma once

// What detection found for the last few files, keyed by the file's identity and last change,
// so that a file read again unchanged (or a fresh copy of one) is not scanned again.

#include <sys/stat.h>

#include <optional>

#include "platform/platform.h"

namespace quindarel {

// The same file in the same state: same device and inode, size, modification and change
// times (any write moves the change time).
bool SameFileState(const struct stat& a, const struct stat& b);

std::optional<TextFormat> CachedFormat(const struct stat& file);
// A file changed moments ago is not remembered: a file system with coarse time stamps could
// let a second change within the same tick go unseen. A copy we have just written ourselves
// (ownCopy) is remembered all the same.
void RememberFormat(const struct stat& file, TextFormat format, bool ownCopy = false);

}  // namespace quindarel

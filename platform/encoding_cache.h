#pragma once

// What detection found for the last few files, keyed by the file's identity and last change,
// so that a file read again unchanged (or a fresh copy of one) is not scanned again.

#include <sys/stat.h>
#include <time.h>

#include <optional>

#include "platform/platform.h"

namespace quindarel {

// The same file in the same state: same device and inode, size, modification and change
// times (any write moves the change time).
bool SameFileState(const struct stat& a, const struct stat& b);

std::optional<TextFormat> CachedFormat(const struct stat& file);
// What a scan of the file found, `before` being the coarse real-time clock
// (CLOCK_REALTIME_COARSE) read before the file's state was taken. The file systems stamp
// changes with that clock, so a file changed before that clock tick shows any later change in
// its times; one changed within it could change again unseen, and is not remembered.
void RememberScan(const struct stat& file, TextFormat format, const struct timespec& before);
// A copy we have just written ourselves.
void RememberCopy(const struct stat& file, TextFormat format);

}  // namespace quindarel

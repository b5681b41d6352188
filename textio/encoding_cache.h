#pragma once

// What detection found for the last few files, keyed by the file's identity and last change,
// so that a file read again unchanged (or a fresh copy of one) is not scanned again.

#include <sys/stat.h>
#include <time.h>

#include <optional>

#include "codec/encoding.h"
#include "platform/file_system.h"

namespace quindarel {

std::optional<TextFormat> CachedFormat(const struct stat& file);
// What a scan of the file found, `before` being the coarse real-time clock
// (CLOCK_REALTIME_COARSE) read before the file's state was taken. The file systems stamp
// changes with that clock, so a file changed before that clock tick shows any later change in
// its times; one changed within it could change again unseen, and is not remembered.
void RememberScan(const struct stat& file, TextFormat format, const struct timespec& before);
// A copy we have just written ourselves.
void RememberCopy(const struct stat& file, TextFormat format);
// After a copy (CopyWholeFile, CopyToNewFile) to `to`: the copy holds what the source held, so
// what detection found for the one holds for both. A source whose encoding is not known yet is
// learnt from the fresh copy (scanned from the page cache, in pieces side by side for a big
// one). Nothing is remembered when the copy changed meanwhile or cannot be read.
void RememberFormatOfCopy(const std::filesystem::path& to, const CopyMade& made);

}  // namespace quindarel

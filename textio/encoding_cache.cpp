/*
 * Keeps the formats found for up to eight regular files in one process-wide table, matched on stat
 * data alone. One mutex guards the table and is held only while it is walked, not while a file is
 * scanned. Each store ends in RememberCopy; RememberScan first turns away files whose times are
 * too recent.
 */
#include "textio/encoding_cache.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "textio/text_file.h"

namespace quindarel {
namespace {

// Same file, same size, no change since: any write moves the change time.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  // No regular file has a negative size, so a slot not yet filled matches nothing.
  off_t size = -1;
  long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;

  static Identity Of(const struct stat& st) {
    return {st.st_dev,          st.st_ino,
            st.st_size,         static_cast<long>(st.st_mtim.tv_sec),
            st.st_mtim.tv_nsec, static_cast<long>(st.st_ctim.tv_sec),
            st.st_ctim.tv_nsec};
  }
  bool operator==(const Identity&) const = default;
};

struct Cache {
  std::mutex mutex;
  std::array<std::pair<Identity, TextFormat>, 8> entries{};
  size_t next = 0;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

std::optional<TextFormat> CachedFormat(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return std::nullopt;
  Identity id = Identity::Of(file);
  Cache& c = TheCache();
  std::lock_guard lock(c.mutex);
  for (const auto& [known, format] : c.entries)
    if (known == id) return format;
  return std::nullopt;
}

void RememberScan(const struct stat& file, TextFormat format, const struct timespec& before) {
  auto ns = [](const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  // Equal counts as too recent: with a last change at tick 100, a clock of 100 is refused and 104
  // accepted.
  if (ns(before) <= std::max(ns(file.st_mtim), ns(file.st_ctim))) return;
  RememberCopy(file, format);
}

void RememberCopy(const struct stat& file, TextFormat format) {
  if (!S_ISREG(file.st_mode)) return;
  Identity id = Identity::Of(file);
  Cache& c = TheCache();
  std::lock_guard lock(c.mutex);
  // Updated in place, so that one identity never fills two slots.
  for (auto& [known, e] : c.entries) {
    if (known == id) {
      e = format;
      return;
    }
  }
  c.entries[c.next] = {id, format};
  // Oldest slot first, however often it was looked up: a ninth file replaces the first.
  c.next = (c.next + 1) % c.entries.size();
}

void RememberFormatOfCopy(const std::filesystem::path& to, const CopyMade& made) {
  if (!made.haveCopy) return;
  if (const std::optional<TextFormat> known = CachedFormat(made.source)) {
    if (made.sameSource) RememberCopy(made.copy, *known);
    return;
  }
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat before, after;
  // Checked before and after the scan, so the format is stored only for the very state the copy
  // was left in.
  if (::fstat(fd, &before) == 0 && SameFileState(before, made.copy)) {
    const std::optional<TextFormat> found = ScanOpenFileFormat(fd, to);
    if (found && ::fstat(fd, &after) == 0 && SameFileState(after, made.copy))
      RememberCopy(made.copy, *found);
  }
  ::close(fd);
}

}  // namespace quindarel

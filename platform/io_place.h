#pragma once

// Where bytes read from a file, or written to one, sit in memory.
//
// The kernel copies file bytes between the page cache and a buffer at well under half speed
// on some processors (AMD's among them) when the buffer's address runs 1 to 31 bytes ahead of
// the file offset, modulo 64: reading 100 MB from tmpfs then takes 54 ms of system time
// instead of 21. Readers and writers therefore place bytes so that the buffer address and the
// file offset agree modulo kIoAlign, which costs at most kIoAlign - 1 bytes of room.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quindarel {

inline constexpr std::size_t kIoAlign = 64;

// How far past `p` a copy of file offset `at` goes so that the two agree modulo kIoAlign.
inline std::size_t IoSkew(const char* p, std::int64_t at) {
  return (static_cast<std::uintptr_t>(at) - reinterpret_cast<std::uintptr_t>(p)) & (kIoAlign - 1);
}

// Whether the kernel copies between `p` and file offset `at` at full speed.
inline bool IoFast(const char* p, std::int64_t at) {
  const std::size_t ahead =
      (reinterpret_cast<std::uintptr_t>(p) - static_cast<std::uintptr_t>(at)) & (kIoAlign - 1);
  return ahead == 0 || ahead >= kIoAlign / 2;
}

// Moves the `keep` bytes at `kept` within `buf` to just before the place where file offset
// `at` is best read (at most keep + kIoAlign - 1 bytes into buf), and returns where the kept
// bytes now start; the read goes to the returned pointer + keep.
inline char* PlaceForRead(char* buf, const char* kept, std::size_t keep, std::int64_t at) {
  char* start = buf + IoSkew(buf + keep, at);
  if (keep > 0 && start != kept) std::memmove(start, kept, keep);
  return start;
}

}  // namespace quindarel

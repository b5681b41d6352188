#pragma once

// The scan and decode loops that the plain references of the multibyte encodings share.
// at(i, unit) reads the character at byte i: its length in bytes, with unit set; 0 when the
// bytes there are no character; -1 when the end cuts one short.

#include <cstddef>

#include "codec/scan.h"

namespace quindarel::codec::plain {

template <class At>
Scan ScanChars(std::size_t n, At at) {
  std::size_t i = 0;
  while (i < n) {
    char16_t unit;
    const int length = at(i, unit);
    if (length <= 0) return {length < 0 ? Scan::Truncated : Scan::Invalid, i};
    i += static_cast<std::size_t>(length);
  }
  return {Scan::Ok, n};
}

template <class At>
std::ptrdiff_t DecodeChars(std::size_t n, char16_t* out, At at) {
  char16_t* const start = out;
  std::size_t i = 0;
  while (i < n) {
    const int length = at(i, *out);
    if (length <= 0) return -1;
    ++out;
    i += static_cast<std::size_t>(length);
  }
  return out - start;
}

}  // namespace quindarel::codec::plain

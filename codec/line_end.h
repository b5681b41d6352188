#pragma once

#include <cstddef>
#include <cstring>
#include <optional>

#include "codec/encoding.h"

namespace quindarel::codec {

// How a text's units lie in its bytes, for finding line ends: one byte a unit (UTF-8,
// Windows-31J, where a CR byte is always a CR), or two in either order.
enum class UnitForm { Byte, Utf16LE, Utf16BE };

constexpr UnitForm UnitFormOf(TextEncoding e) {
  return e == TextEncoding::Utf16LE   ? UnitForm::Utf16LE
         : e == TextEncoding::Utf16BE ? UnitForm::Utf16BE
                                      : UnitForm::Byte;
}

constexpr std::size_t UnitBytes(UnitForm f) { return f == UnitForm::Byte ? 1 : 2; }

// Whether the unit at p is the ASCII character c.
inline bool IsUnit(const char* p, UnitForm form, char c) {
  switch (form) {
    case UnitForm::Byte:
      return p[0] == c;
    case UnitForm::Utf16LE:
      return p[0] == c && p[1] == 0;
    case UnitForm::Utf16BE:
      return p[0] == 0 && p[1] == c;
  }
  return false;
}

// The end of the first line of p[0, n): a CR LF or a lone CR, or under LineEnds::Lf an LF.
struct LineEnd {
  std::size_t length;     // bytes of the line before its end
  std::size_t endLength;  // bytes of the end; 0 when none was found
  // False when more bytes could change the answer: a CR as the last unit (an LF may follow)
  // or no line end at all. Then no line end starts before `length`, so a search after more
  // bytes arrive may start there; with no more bytes to come, a CR found is the end
  // (endLength) and without one the line is all that is left.
  bool final;
};

// The search in two-byte units.
LineEnd FindUnitLineEnd(const char* p, std::size_t n, std::size_t from, UnitForm form,
                        LineEnds ends);

// Searches from `from`, a unit boundary before which no line end lies. Bytes are searched
// here, inline: every line read passes through it.
inline LineEnd FindLineEnd(const char* p, std::size_t n, std::size_t from, UnitForm form,
                           LineEnds ends = LineEnds::CrLf) {
  if (form != UnitForm::Byte) return FindUnitLineEnd(p, n, from, form, ends);
  const bool lf = ends == LineEnds::Lf;
  const auto hit = static_cast<const char*>(std::memchr(p + from, lf ? '\n' : '\r', n - from));
  if (hit == nullptr) return {n, 0, false};
  const auto at = static_cast<std::size_t>(hit - p);
  if (lf) return {at, 1, true};
  if (at + 1 >= n) return {at, 1, false};  // an LF may follow
  return {at, p[at + 1] == '\n' ? std::size_t{2} : std::size_t{1}, true};
}

// True when the bytes hold a CR unit.
inline bool HoldsCr(const char* p, std::size_t n, UnitForm form) {
  return FindLineEnd(p, n, 0, form).endLength > 0;
}

// In a block of whole lines of bytes, where the line that starts at p ends (its line end, or
// end), and in next where the line after it starts.
inline const char* LineBlockLineEnd(const char* p, const char* end, const char*& next,
                                    LineEnds ends = LineEnds::CrLf) {
  const LineEnd e = FindLineEnd(p, static_cast<std::size_t>(end - p), 0, UnitForm::Byte, ends);
  if (e.endLength == 0) {
    next = end;
    return end;
  }
  next = p + e.length + e.endLength;
  return p + e.length;
}

// The lines of bytes that end at a line end: how many line ends they hold (CR LF, or LF under
// LineEnds::Lf); nothing when, under CR LF, a CR stands without an LF after it.
std::optional<std::size_t> CountBlockLines(const char* p, std::size_t n,
                                           LineEnds ends = LineEnds::CrLf);

}  // namespace quindarel::codec

#pragma once

// Telling a damaged UTF-8 file (cut off inside a character, or one byte changed) from a
// Windows-31J one: most byte strings are valid Windows-31J, so a UTF-8 file that fails to
// scan usually scans as Windows-31J and would be read as garbage. What tells them apart is how
// many of the non-ASCII bytes belong to well-formed UTF-8 sequences: in real Windows-31J text
// well under half, in UTF-8 damaged in one place nearly all. Pure functions over bytes.

#include <cstddef>
#include <cstdint>

namespace quindarel {

// The bytes seen from the start of a file, the non-ASCII ones among them, and how many of
// those lie in well-formed UTF-8 sequences (strict: no overlong forms, no surrogates, nothing
// above U+10FFFF).
struct Utf8Tally {
  std::uint64_t nonAscii = 0;
  std::uint64_t wellFormed = 0;
  std::uint64_t bytes = 0;
};

// A tally stops after this many non-ASCII bytes, or this many bytes in all: the head of a file
// tells as much as all of it, and a big file costs no more than a small one.
constexpr std::uint64_t kTallyEnough = 16384;
constexpr std::uint64_t kTallyHead = std::uint64_t{1} << 20;
// Below this many non-ASCII bytes the share tells little either way.
constexpr std::uint64_t kTallyMinimum = 20;

// Adds the next n bytes of a file to tally, a well-formed sequence or a stray byte at a time,
// and returns how many of them it took. A sequence cut off by the end of the bytes is left for
// the next call, unless atEnd (the file ends there: its bytes are strays). Takes nothing more
// once the tally is full.
std::size_t TallyUtf8(const char* s, std::size_t n, bool atEnd, Utf8Tally& tally);
inline bool TallyFull(const Utf8Tally& tally) {
  return tally.nonAscii >= kTallyEnough || tally.bytes >= kTallyHead;
}

// Whether LooksLikeDamagedUtf8 already gives its final verdict, with at most `left` bytes
// still to come: the tally is full, or even if every byte to come were well-formed it would
// stay false. Real Windows-31J text settles within its first few hundred bytes.
bool TallySettled(const Utf8Tally& tally, std::uint64_t left);

// For bytes that are not valid UTF-8: whether they are still UTF-8 text, damaged, rather than
// text in another encoding. At least kTallyMinimum non-ASCII bytes, and at least four in five
// of them in well-formed sequences.
bool LooksLikeDamagedUtf8(const Utf8Tally& tally);

}  // namespace quindarel

#pragma once

#include <cstdint>

namespace quindarel::codec {

// Windows-31J as the program reads and writes it, taken from ICU's converter when the program
// is built (cp932_gen), so that a start computes nothing: every byte below 0x80 is itself,
// the other single bytes are half-width katakana, and a lead byte with a trail byte makes
// one character.
struct Cp932Table {
  enum Kind : std::uint8_t { kBad, kSingle, kLead };
  Kind kind[256];
  char16_t single[256];        // for kSingle bytes
  char16_t pair[0x10000];      // lead << 8 | trail; 0 = does not decode
  char16_t unit[0x10000];      // pair, with the single bytes at their own values (no lead is
                               // below 0x81), for the vector decoder's gathers
  char16_t unitEnd;            // lets a 32-bit gather read the last unit
  std::uint16_t enc[0x10000];  // < 0x100: one byte; else lead << 8 | trail; 0 = unmapped
                               // (units below 0x80 are their own byte)
  // Bit lead << 8 | trail (word >> 6, bit & 63): the pair decodes. The vector check's sets
  // come from these 8 KB at start, instead of from all of `pair`.
  std::uint64_t pairBits[0x10000 / 64];
};

const Cp932Table& Cp932();

// The lead-byte ranges the vector decoder tests for without the table; a test holds them to
// the table.
constexpr std::uint8_t kCp932LeadRanges[2][2] = {{0x81, 0x9F}, {0xE0, 0xFC}};

}  // namespace quindarel::codec

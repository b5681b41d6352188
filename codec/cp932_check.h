#pragma once

// The Windows-31J check the vector kernels share, of every width: sets of bytes as tables for
// the byte shuffle, and the sets the check takes its verdicts from.

#include <cstdint>

namespace quindarel::codec::cp932check {

using u8 = unsigned char;

// A set of bytes as two tables for the byte shuffle, by the byte's low nibble: bit h & 7 of
// an entry of `low` holds the byte h << 4 | nibble for h < 8, of `high` for h >= 8.
struct ByteSet {
  u8 low[16];
  u8 high[16];
};

// The leads that most pairs of Japanese text have (symbols, kana, full-width Latin) and the
// two kanji leads that share their rows with gaps, each checked in the vector with its own
// trails; the leads that take every trail are checked together, and the few other leads one
// pair at a time in the bit table.
constexpr u8 kHotLeads[] = {0x81, 0x82, 0x83, 0x88, 0x98};
constexpr int kHot = sizeof kHotLeads;

// Sets of high bytes only use their `high` table: every byte below 0x80 is a single byte.
struct CheckSets {
  ByteSet leads;       // the lead bytes
  ByteSet bad;         // bytes that neither decode alone nor lead
  ByteSet known;       // the hot leads and those that take every trail any lead takes
  ByteSet fullTrails;  // those trails
  ByteSet hotTrails[kHot];
};

// Built from the codec's table on first use.
const CheckSets& Sets();

}  // namespace quindarel::codec::cp932check

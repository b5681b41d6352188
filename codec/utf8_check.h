#pragma once

// The UTF-8 check the vector kernels share, of every width: the tables of error bits by
// nibble, and the bits.

#include <cstddef>
#include <cstdint>

namespace quindarel::codec::utf8check {

// Error bits for a byte pair (previous byte, this byte); a pair is wrong when the bits that
// the previous byte's high nibble, its low nibble and this byte's high nibble allow meet.
inline constexpr std::uint8_t kTooShort = 1 << 0;      // lead, then no continuation
inline constexpr std::uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
inline constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
inline constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF continuation
inline constexpr std::uint8_t kSurrogate = 1 << 4;     // ED A0..BF
inline constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0/C1 continuation
inline constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
inline constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
inline constexpr std::uint8_t kTwoConts = 1 << 7;      // continuation, continuation
inline constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// The tables of those bits by each nibble, sixteen entries each.
inline constexpr std::uint8_t kByte1High[16] = {kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTwoConts,
                                                kTwoConts,
                                                kTwoConts,
                                                kTwoConts,
                                                kTooShort | kOverlong2,
                                                kTooShort,
                                                kTooShort | kOverlong3 | kSurrogate,
                                                kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
inline constexpr std::uint8_t kByte1Low[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                               kCarry | kOverlong2,
                                               kCarry,
                                               kCarry,
                                               kCarry | kTooLarge,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000};
inline constexpr std::uint8_t kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

// Where the checked blocks (the first `checked` bytes of s) stop being whole characters: a
// character cut by their end is left to the plain check, from its start.
inline std::size_t WholeCharactersIn(const unsigned char* s, std::size_t checked) {
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  std::size_t at = checked;
  while (at > 0 && checked - at < 3 && cont(s[at - 1])) --at;
  if (at > 0 && s[at - 1] >= 0xC0) --at;
  return at;
}

}  // namespace quindarel::codec::utf8check

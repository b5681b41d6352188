#include "textio/encoding_guess.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quindarel {
namespace {

constexpr int kNone = 0;   // no well-formed sequence starts here
constexpr int kMore = -1;  // the bytes there are the start of one, cut off

// The length of the well-formed sequence at s[0] (a byte >= 0x80), n bytes being there.
int SequenceAt(const unsigned char* s, std::size_t n) {
  const unsigned char c = s[0];
  std::size_t length;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // overlong below
    if (c == 0xED) high = 0x9F;  // surrogates above
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // overlong below
    if (c == 0xF4) high = 0x8F;  // beyond U+10FFFF above
  } else {
    return kNone;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k == n) return kMore;
    if (s[k] < low || s[k] > high) return kNone;
    low = 0x80;
    high = 0xBF;
  }
  return static_cast<int>(length);
}

}  // namespace

std::size_t TallyUtf8(const char* bytes, std::size_t n, bool atEnd, Utf8Tally& tally) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  if (TallyFull(tally)) return 0;
  // Only as far as the head reaches; a sequence may run past its end.
  const std::size_t stop =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, kTallyHead - tally.bytes));
  std::size_t i = 0;
  while (i < stop && tally.nonAscii < kTallyEnough) {
    if (s[i] < 0x80) {
      // ASCII runs are most of many files, and a byte or two between characters of others:
      // straight to the next byte that is not ASCII, eight bytes at a time.
      ++i;
      for (std::uint64_t w; stop - i >= sizeof w; i += sizeof w) {
        std::memcpy(&w, s + i, sizeof w);
        if (const std::uint64_t high = w & 0x8080808080808080u; high != 0) {
          const int skip = std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                      : std::countl_zero(high);
          i += static_cast<std::size_t>(skip) / 8;
          break;
        }
      }
      continue;
    }
    int length = SequenceAt(s + i, n - i);
    if (length == kMore) {
      if (!atEnd) break;
      length = kNone;
    }
    if (length == kNone) {
      tally.nonAscii += 1;
      i += 1;
    } else {
      tally.nonAscii += static_cast<std::uint64_t>(length);
      tally.wellFormed += static_cast<std::uint64_t>(length);
      i += static_cast<std::size_t>(length);
    }
  }
  tally.bytes += i;
  return i;
}

bool LooksLikeDamagedUtf8(const Utf8Tally& tally) {
  return tally.nonAscii >= kTallyMinimum && tally.wellFormed * 5 >= tally.nonAscii * 4;
}

bool TallySettled(const Utf8Tally& tally, std::uint64_t left) {
  if (TallyFull(tally)) return true;
  // The sequence that fills the tally is taken whole: up to 3 bytes past either limit.
  const std::uint64_t room = std::min(kTallyEnough - tally.nonAscii, kTallyHead - tally.bytes) + 3;
  const std::uint64_t more = std::min(left, room);
  return tally.wellFormed * 5 + more < tally.nonAscii * 4;
}

}  // namespace quindarel

#include <cstring>

#include "engine/byte_tables.h"
#include "engine/char_tables.h"

namespace quindarel::bytemap {

namespace {

// The character stage with the whitespace maps folded in, written at out (size bytes);
// changed tells whether any character moved. False: not covered.
// kCount: a character kept in its form (kKept) is copied and counted in kept, else it sends
// the line to UTF-16.
template <bool kUtf8, bool kProper, bool kCount = false>
bool MapLine(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
             bool& changed, Kept* kept = nullptr) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  int state = 0;
  const Entry* entries[2] = {t.entry[0].data(), kProper ? t.entry[1].data() : nullptr};
  bool moved = false;
  const auto line0 = s;
  // The last half-width kana written: where it lies in the line, where its result starts, its
  // index's low byte, and whether anything had moved before it.
  struct {
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    char* out = nullptr;
    unsigned low = 0;
    bool movedBefore = false;
  } kana;
  while (s < e) {
    if (!kProper && t.asciiStill && e - s >= 8) {
      // Eight ASCII bytes that nothing moves go as they are.
      std::uint64_t x;
      std::memcpy(&x, s, 8);
      if ((x & 0x8080808080808080u) == 0) {
        std::memcpy(o, &x, 8);
        s += 8;
        o += 8;
        continue;
      }
    }
    unsigned index, len;
    const unsigned b = *s;
    if constexpr (kUtf8) {
      if (b < 0x80) {
        index = b, len = 1;
      } else if (b < 0xE0) {
        index = (b & 0x1F) << 6 | (s[1] & 0x3Fu), len = 2;
      } else if (b < 0xF0) {
        index = (b & 0x0F) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu), len = 3;
      } else {
        if (t.fourByteFallback) return false;
        std::memcpy(o, s, 4);  // beyond the BMP nothing else moves
        s += 4;
        o += 4;
        continue;
      }
    } else {
      const std::uint8_t k = t.kind[b];
      if (k == kLead && e - s >= 2) {
        index = b << 8 | s[1], len = 2;
        const std::uint8_t c = t.pair[index];
        if (c == kPairStill && !kProper) {
          std::memcpy(o, s, 2);
          s += 2;
          o += 2;
          continue;
        }
        if (c == kPairBad) return false;
      } else if (k == kSingle) {
        index = b, len = 1;
      } else {
        return false;  // a byte that does not decode, or a lead byte at the end
      }
    }
    if constexpr (!kProper) {
      if (!t.pageMoves[index >> 8]) {
        std::memcpy(o, s, 4);
        s += len;
        o += len;
        continue;
      }
    }
    const Entry en = entries[kProper ? state : 0][index];
    if constexpr (kProper) state = detail::ProperNext(state, t.cls[index]);
    if (en & kSame) {
      std::memcpy(o, s, 4);
      s += len;
      o += len;
      continue;
    }
    if (en & (kFallback | kKana)) [[unlikely]] {
      if (!(en & kFallback)) {
        kana = {s, s + len, o, index & 0xFF, moved};  // a voiced mark right after may join it
      } else if (kCount && (en & kKept)) {
        if (kept->count++ == 0) kept->at = static_cast<std::size_t>(s - line0);
        std::memcpy(o, s, 4);
        s += len;
        o += len;
        continue;
      } else {
        if (!t.joinsMarks || (index != t.markIndex[0] && index != t.markIndex[1])) return false;
        // A voiced mark: joined to the kana just before it, whose result it replaces, or
        // alone (and then a mark after it may join it in turn).
        const int m = index == t.markIndex[1] ? 1 : 0;
        const bool join = s == kana.end;
        const Entry j = join ? t.joined[kana.low][m] : t.markAlone[m];
        if ((j & kFallback) && !(kCount && (j & kKept))) return false;
        if (join) {
          o = kana.out;
          moved = kana.movedBefore;
          kana.end = nullptr;
        } else {
          kana = {s, s + len, o, index & 0xFF, moved};
        }
        // A kept entry holds its characters' own bytes (the kana's too, when joined).
        std::memcpy(o, &j, sizeof j);
        o += EntryLength(j);
        if (kCount && (j & kKept)) {
          if (kept->count++ == 0)
            kept->at = static_cast<std::size_t>((join ? kana.begin : s) - line0);
        } else {
          moved = moved || !Same(j);
        }
        s += len;
        continue;
      }
    }
    std::memcpy(o, &en, sizeof en);  // little-endian: the bytes come first
    o += EntryLength(en);
    s += len;
    moved = true;
  }
  size = static_cast<std::size_t>(o - out);
  changed = moved;
  return true;
}

// EUC-JP where results keep their places: ASCII from its entries (eight at a time where none
// moves), each pair from the pair table in one look-up.

template <bool kCount>
bool EucJpPlaced(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
                 bool& changed, Kept* kept) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const std::uint16_t* pairs = t.eucPairs.data();
  const Entry* entries = t.entry[0].data();
  unsigned moved = 0;
  Entry allSame = kSame, flags = 0;
  const auto line0 = s;
  while (s < e) {
    if (t.asciiStill && e - s >= 8) {
      std::uint64_t x;
      std::memcpy(&x, s, 8);
      if ((x & 0x8080808080808080u) == 0) {
        std::memcpy(o, &x, 8);
        s += 8;
        o += 8;
        continue;
      }
    }
    const unsigned b = *s;
    if (b < 0x80) {
      Entry en = entries[b];
      if (kCount && (en & kKept)) [[unlikely]] {
        if (kept->count++ == 0) kept->at = static_cast<std::size_t>(s - line0);
        en = (en & ~kFallback) | kSame;  // its own byte, as though it did not move
      }
      *o++ = static_cast<char>(en);
      allSame &= en;
      flags |= en;
      ++s;
      continue;
    }
    if (e - s < 2) return false;  // a lead byte at the end
    std::uint16_t bytes = pairs[b << 8 | s[1]];
    if (bytes == 0) {
      if (!kCount || !(entries[b << 8 | s[1]] & kKept)) return false;
      if (kept->count++ == 0) kept->at = static_cast<std::size_t>(s - line0);
      bytes = static_cast<std::uint16_t>(b | static_cast<unsigned>(s[1]) << 8);
    }
    std::memcpy(o, &bytes, 2);
    moved |= bytes ^ (b | static_cast<unsigned>(s[1]) << 8);
    s += 2;
    o += 2;
  }
  if (flags & kFallback) return false;
  size = static_cast<std::size_t>(o - out);
  changed = moved != 0 || !Same(allSame);
  return true;
}

}  // namespace

bool MapEucJpPlaced(const ByteConvert::Tables& t, std::string_view line, char* out,
                    std::size_t& size, bool& changed) {
  return EucJpPlaced<false>(t, line, out, size, changed, nullptr);
}

bool MapEucJpPlacedKept(const ByteConvert::Tables& t, std::string_view line, char* out,
                        std::size_t& size, bool& changed, Kept& kept) {
  return EucJpPlaced<true>(t, line, out, size, changed, &kept);
}

bool MapUtf8(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
             bool& changed) {
  return MapLine<true, false>(t, line, out, size, changed);
}

bool MapUtf8Proper(const ByteConvert::Tables& t, std::string_view line, char* out,
                   std::size_t& size, bool& changed) {
  return MapLine<true, true>(t, line, out, size, changed);
}

bool MapPairs(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
              bool& changed) {
  return MapLine<false, false>(t, line, out, size, changed);
}

bool MapPairsProper(const ByteConvert::Tables& t, std::string_view line, char* out,
                    std::size_t& size, bool& changed) {
  return MapLine<false, true>(t, line, out, size, changed);
}

bool MapPairsKept(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
                  bool& changed, Kept& kept) {
  return MapLine<false, false, true>(t, line, out, size, changed, &kept);
}

bool MapPairsProperKept(const ByteConvert::Tables& t, std::string_view line, char* out,
                        std::size_t& size, bool& changed, Kept& kept) {
  return MapLine<false, true, true>(t, line, out, size, changed, &kept);
}

}  // namespace quindarel::bytemap

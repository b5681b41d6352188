#pragma once

// What the byte path's parts share: a character's result as one word, the sets of bytes the
// vector kernels stop at, the tables of a run, and the mappings, one for each encoding and
// kind of conversion, of which the tables choose one (and one with vector kernels) for the
// whole run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/byte_convert.h"

namespace quindarel {
namespace bytemap {

// A character's result: up to six bytes (a full-width voiced kana narrowed to kana and mark
// takes six in UTF-8) in the low 48 bits, their count above them, and two flags: the bytes
// are the character's own (kSame, and they are still there, so that a kernel may write any
// entry without asking), or the line must go through UTF-16 (kFallback).
using Entry = std::uint64_t;
constexpr Entry kSame = Entry{1} << 56;
constexpr Entry kFallback = Entry{1} << 57;
// A half-width kana that a voiced mark after it may join (Tables::joined); kernels that do not
// join marks pass it by, since the marks themselves send their lines to UTF-16.
constexpr Entry kKana = Entry{1} << 58;
// A character whose result the encoding cannot hold, which keeps its form: its own bytes, with
// kFallback too, so that only the loops that count these (the ...Kept mappings) take it.
constexpr Entry kKept = Entry{1} << 59;
constexpr int kLengthShift = 48;
constexpr std::size_t kMaxEntryBytes = 6;

inline unsigned EntryLength(Entry e) { return static_cast<unsigned>(e >> kLengthShift) & 0xFu; }

inline bool Same(Entry e) { return (e & kSame) != 0; }

constexpr std::uint8_t kBad = 0, kSingle = 1, kLead = 2;

// A set of byte strings given by up to eight boxes over their nibbles: a string is in the set
// when, for some box, each of its nibbles is one that box allows there. bits[d][v] holds the
// boxes that allow value v for nibble d; the vector kernels look them up sixteen at a time.
template <int kDims>
struct Boxes {
  std::uint8_t bits[kDims][16] = {};
};

template <int kDims>
using Box = std::array<std::uint16_t, kDims>;  // the values each nibble may take

constexpr std::uint16_t kAnyNibble = 0xFFFF;

constexpr std::uint8_t kPairBad = 0, kPairStill = 1, kPairMoves = 2;

}  // namespace bytemap

struct ByteConvert::Tables {
  using Entry = bytemap::Entry;
  template <int kDims>
  using Boxes = bytemap::Boxes<kDims>;

  // UTF-8: by code point (the BMP). Windows-31J and EUC-JP: a single byte at its value, a pair
  // (or EUC-JP's SS2 and its byte) at lead << 8 | trail (every lead is 0x81 or more, so the two
  // never meet).
  std::vector<Entry> entry[2];    // by ToProper's state; [1] only for ToProper
  std::vector<std::uint8_t> cls;  // ToProper's class of each character
  // Whether any character of a page (index >> 8) has an entry other than kSame: the pages
  // of kanji are passed over without touching their entries.
  std::uint8_t pageMoves[256] = {};
  bool fourByteFallback = false;  // UTF-8: a character beyond the BMP sends the line to UTF-16
  // Windows-31J: what each byte is, and which pairs decode (one bit each).
  std::uint8_t kind[256] = {};
  std::vector<std::uint8_t> pair;  // kPairBad, kPairStill or kPairMoves by lead << 8 | trail
  bool asciiStill = false;         // no byte below 0x80 moves
  // The vector kernels' stops: UTF-8 characters by the nibbles of their first three bytes,
  // Windows-31J single bytes by their own two (every pair is a stop anyway).
  Boxes<5> utf8Stops;
  bool utf8StopsThree = false;  // every UTF-8 stop is a character of three bytes
  Boxes<2> singleStops;
  bool cp932Kernel = false;  // the lead bytes are those the kernel finds by their ranges
  // EUC-JP: singleStops, moveLeads and the windows are set, the stops of a kernel that checks
  // the bytes' ranges itself.
  bool eucJpKernel = false;
  // Every character's result is as long as the character (ToKatakana, ToHiragana, case):
  // results take the characters' own places.
  bool placesKept = true;
  // Then each pair's result bytes, small enough to stay in the nearest cache: by
  // (lead & 0x3F) << 8 | trail (the two lead ranges stay apart), 0 where UTF-16 decides.
  std::vector<std::uint16_t> pairPatch;
  // Then, when hiragana (82 9F..F1) moves to katakana by its row's shift and nothing else of
  // that row moves (ToKatakana), the row is done in the vector; the lead bytes of the other
  // rows that have a pair that moves are the stops. marksShift: so are ゝゞ (81 54, 55) to
  // ヽヾ (81 52, 53), the only pairs of their row that move.
  bool kanaShift = false;
  bool marksShift = false;
  // For the other Windows-31J conversions, on bytes known to decode: only pairs that may move
  // are stops. Those are the pairs of moveLeads, and in rows 82 and 83 (kana, full-width Latin,
  // Greek) those whose trail lies in the row's window of trails that move.
  Boxes<2> moveLeads;
  std::uint8_t windowRow[2] = {0x82, 0x83};                  // EUC-JP: its own, or 0 (never a lead)
  std::uint8_t window[2][2] = {{0xFD, 0xFD}, {0xFD, 0xFD}};  // no Windows-31J pair has FD
  Boxes<2> leadStops;
  bool katakanaShift = false;  // UTF-8 ToKatakana with no whitespace map: all in vector
  // ToWide and ToHiragana: a half-width voiced mark (ﾞ, ﾟ) joins the half-width kana before it.
  // The marks' own entries send their lines to UTF-16, so that only the plain mapping, which
  // tracks the kana before, joins them: markIndex are the marks' indexes, markAlone their
  // entries where they join nothing, joined the entry of a kana (by its index & 0xFF, which
  // is distinct for the half-width kana of each encoding) with each mark.
  bool joinsMarks = false;
  bool anyKept = false;  // some entry is kKept
  unsigned markIndex[2] = {};
  Entry markAlone[2] = {bytemap::kFallback, bytemap::kFallback};
  Entry joined[256][2] = {};
  // EUC-JP where every result keeps its character's place: each pair's result bytes by
  // lead << 8 | trail, 0 where UTF-16 decides (bytes that do not decode included).
  std::vector<std::uint16_t> eucPairs;
  // UTF-8 characters E3 80 xx, E3 82 xx and E3 83 xx (the ideographic punctuation, kana and
  // their marks) by the low six bits of xx: 0 where the character stays, the last byte of its
  // result where that is EF BD A0..BF or EF BE 80..9F (the half-width forms, as ToNarrow makes
  // them) or of the kana of such a form and a voiced mark, the result itself where that is
  // one ASCII byte (2..7F), else 1, where the entry decides. narrowKernel: some row holds such
  // results, every stop is of three bytes and nothing beyond the BMP sends a line to UTF-16.
  std::uint8_t halfRows[3][64] = {};
  // Rows E3 82 and E3 83 the same: the last byte of the voiced mark (EF BE 9E or 9F) that
  // follows the half-width kana of halfRows, or 0.
  std::uint8_t markRows[2][64] = {};
  // The other characters of three bytes that move, by the low nibble of their lead byte: one
  // bit for each group of eight second bytes (80..87, 88..8F, ...) that holds one.
  std::uint8_t otherStops[16] = {};
  bool narrowKernel = false;
  // Windows-31J's wider kernel (the conversions by stops): the pairs of rows 81, 82 and 83 with
  // trails 40..BF by trail - 0x40, as halfRows holds UTF-8's: 0 where the pair stays, the
  // first byte of its result where that is one byte or two (pairMarks the second), else 1,
  // where the entry decides. tailStops: bit r where row 81 + r has a trail C0 and up that moves,
  // all of which are then stops; otherLeads: the other rows that have a pair that moves.
  // cp932Wide: the kernel may run, every entry fitting in its character's places (two a byte).
  std::uint8_t pairRows[3][128] = {};
  std::uint8_t pairMarks[3][128] = {};
  std::uint8_t tailStops = 0;
  Boxes<2> otherLeads;
  bool cp932Wide = false;

  // Each full-width form of ASCII (U+FF01..FF5E) becomes its ASCII byte.
  bool wideAscii = false;
};

namespace bytemap {

// Each mapping writes a line's characters mapped by the tables at out (size bytes), tells in
// changed whether any character moved, and returns false when the line must go through UTF-16.

// The plain loops: UTF-8, with ToProper's states or without; pairs of Windows-31J or EUC-JP
// and their single bytes, the same; EUC-JP where every result keeps its character's place.
bool MapUtf8(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
             bool& changed);
bool MapUtf8Proper(const ByteConvert::Tables& t, std::string_view line, char* out,
                   std::size_t& size, bool& changed);
bool MapPairs(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
              bool& changed);
bool MapPairsProper(const ByteConvert::Tables& t, std::string_view line, char* out,
                    std::size_t& size, bool& changed);
bool MapEucJpPlaced(const ByteConvert::Tables& t, std::string_view line, char* out,
                    std::size_t& size, bool& changed);

// The same plain loops for Windows-31J and EUC-JP where a character keeps its form: each kept
// one is copied and counted.
using Kept = ByteConvert::Kept;
bool MapPairsKept(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
                  bool& changed, Kept& kept);
bool MapPairsProperKept(const ByteConvert::Tables& t, std::string_view line, char* out,
                        std::size_t& size, bool& changed, Kept& kept);
bool MapEucJpPlacedKept(const ByteConvert::Tables& t, std::string_view line, char* out,
                        std::size_t& size, bool& changed, Kept& kept);

#if defined(__x86_64__)
// The vector kernels (AVX2), for a processor that has them: UTF-8 ToKatakana, other UTF-8
// conversions by their stops; Windows-31J ToKatakana, results that keep their places, and the
// other conversions by their stops; EUC-JP's conversions by their stops. Those that take checked
// bytes check the line first.
bool KatakanaUtf8(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
                  bool& changed);
bool MapUtf8Stops(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
                  bool& changed);
bool NarrowUtf8(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
                bool& changed);
// UTF-8 ToNarrow the same, 64 bytes at a time, for a processor with AVX-512's byte permutes and
// compression (codec::avx512::Available).
bool NarrowUtf8Wide(const ByteConvert::Tables& t, std::string_view line, char* out,
                    std::size_t& size, bool& changed);
bool KatakanaCp932(const ByteConvert::Tables& t, std::string_view line, char* out,
                   std::size_t& size, bool& changed);
bool PatchCp932Stops(const ByteConvert::Tables& t, std::string_view line, char* out,
                     std::size_t& size, bool& changed);
bool MapCp932Stops(const ByteConvert::Tables& t, std::string_view line, char* out,
                   std::size_t& size, bool& changed);
// Windows-31J's conversions by stops the same, 64 bytes at a time, for a processor with
// AVX-512's byte permutes and compression.
bool MapCp932StopsWide(const ByteConvert::Tables& t, std::string_view line, char* out,
                       std::size_t& size, bool& changed);
bool MapEucJpStops(const ByteConvert::Tables& t, std::string_view line, char* out,
                   std::size_t& size, bool& changed);
#endif

}  // namespace bytemap
}  // namespace quindarel

#include "engine/byte_convert.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec/avx2.h"
#include "codec/codec.h"
#include "codec/cp932_table.h"
#include "codec/line_codec.h"
#include "engine/char_convert.h"
#include "engine/char_tables.h"
#include "engine/text_convert.h"

namespace quindarel {

namespace {

// A character's result: up to six bytes (a full-width voiced kana narrowed to kana and mark
// takes six in UTF-8) in the low 48 bits, their count above them, and two flags: the bytes
// are the character's own (kSame, and they are still there, so that a kernel may write any
// entry without asking), or the line must go through UTF-16 (kFallback).
using Entry = std::uint64_t;
constexpr Entry kSame = Entry{1} << 56;
constexpr Entry kFallback = Entry{1} << 57;
constexpr int kLengthShift = 48;
constexpr std::size_t kMaxEntryBytes = 6;

unsigned EntryLength(Entry e) { return static_cast<unsigned>(e >> kLengthShift) & 0xFu; }

Entry BytesEntry(std::string_view bytes) {
  Entry e = Entry{bytes.size()} << kLengthShift;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    e |= Entry{static_cast<unsigned char>(bytes[k])} << (8 * k);
  }
  return e;
}

Entry MakeEntry(std::string_view bytes, std::string_view own) {
  if (bytes == own) return kSame | BytesEntry(own);
  if (bytes.size() > kMaxEntryBytes) return kFallback;
  return BytesEntry(bytes);
}

bool Same(Entry e) { return (e & kSame) != 0; }

std::atomic<bool> vectorPaths{true};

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

// Boxes that hold every cell given and perhaps more: equal boxes but for one nibble are
// joined first, which loses nothing; while more than eight are left, the two whose joining
// takes in the fewest strings that were not in either are joined.
template <int kDims>
Boxes<kDims> MakeBoxes(std::vector<Box<kDims>> boxes) {
  auto volume = [](const Box<kDims>& b) {
    double v = 1;
    for (std::uint16_t set : b) v *= std::popcount(set);
    return v;
  };
  for (bool joined = true; joined;) {
    joined = false;
    for (int d = 0; d < kDims; ++d) {
      std::map<Box<kDims>, std::uint16_t> rest;
      for (const Box<kDims>& b : boxes) {
        Box<kDims> key = b;
        key[d] = 0;
        rest[key] |= b[d];
      }
      if (rest.size() < boxes.size()) joined = true;
      boxes.clear();
      for (const auto& [key, set] : rest) {
        Box<kDims> b = key;
        b[d] = set;
        boxes.push_back(b);
      }
    }
  }
  while (boxes.size() > 8) {
    std::size_t bi = 0, bj = 1;
    double best = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        Box<kDims> u;
        for (int d = 0; d < kDims; ++d) u[d] = boxes[i][d] | boxes[j][d];
        const double more = volume(u) - volume(boxes[i]) - volume(boxes[j]);
        if (best < 0 || more < best) best = more, bi = i, bj = j;
      }
    }
    for (int d = 0; d < kDims; ++d) boxes[bi][d] |= boxes[bj][d];
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
  }
  Boxes<kDims> out;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    for (int d = 0; d < kDims; ++d) {
      for (int v = 0; v < 16; ++v) {
        if (boxes[k][d] >> v & 1) out.bits[d][v] |= static_cast<std::uint8_t>(1u << k);
      }
    }
  }
  return out;
}

// One nibble value as a set.
std::uint16_t Nib(unsigned v) { return static_cast<std::uint16_t>(1u << (v & 0xF)); }
constexpr std::uint8_t kPairBad = 0, kPairStill = 1, kPairMoves = 2;

}  // namespace

struct ByteConvert::Tables {
  // UTF-8: by code point (the BMP). Windows-31J: a single byte at its value, a pair at
  // lead << 8 | trail (every lead is 0x81 or more, so the two never meet).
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
  Boxes<2> singleStops;
  bool cp932Kernel = false;  // the lead bytes are those the kernel finds by their ranges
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
  bool pairWindows = false;
  Boxes<2> moveLeads;
  std::uint8_t window[2][2] = {{0xFD, 0xFD}, {0xFD, 0xFD}};  // no pair has the trail FD
  Boxes<2> leadStops;
  bool katakanaShift = false;  // UTF-8 ToKatakana with no whitespace map: all in vector
  // EUC-JP where every result keeps its character's place: each pair's result bytes by
  // lead << 8 | trail, 0 where UTF-16 decides (bytes that do not decode included).
  std::vector<std::uint16_t> eucPairs;
};

namespace {

// The bytes of the units in the run's encoding, or nothing when it cannot hold them.
bool EncodeUnits(TextEncoding encoding, std::u16string_view units, std::string& bytes) {
  bytes.resize(units.size() * codec::kMaxBytesPerUnit + 8);
  const std::ptrdiff_t n = codec::EncodeLine(encoding, units, bytes.data());
  if (n < 0) return false;
  bytes.resize(static_cast<std::size_t>(n));
  return true;
}

}  // namespace

ByteConvert::ByteConvert(const ConvSettings& s, std::int16_t tabWidth, TextEncoding encoding)
    : chars_(s.charConv),
      space_(s.spaceConv),
      expandTabs_(s.tabConv == TabConv::TabToSpace),
      tabWidth_(tabWidth) {
  utf8_ = encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8Bom;
  const bool eucJp = encoding == TextEncoding::EucJp;
  if (!utf8_ && !eucJp && encoding != TextEncoding::Windows31J) return;
  // EUC-JP takes only the conversions that map each character alone, with no other stage: its
  // lines then need nothing but the characters' tables.
  if (eucJp && ((chars_ != CharConv::ToKatakana && chars_ != CharConv::ToHiragana &&
                 chars_ != CharConv::ToUpper && chars_ != CharConv::ToLower &&
                 chars_ != CharConv::ToNarrow && chars_ != CharConv::ToWide) ||
                space_ != SpaceConv::AsIs || s.affixPos != AffixPos::None || expandTabs_)) {
    return;
  }
  // The command line's further steps go through UTF-16 alone.
  if (chars_ == CharConv::TagDel || s.HasCommandLineSteps()) return;
  if (!s.affixText.empty() && s.affixPos != AffixPos::None) {
    std::u16string affix = expandTabs_ ? TabExpand(s.affixText, tabWidth) : s.affixText;
    std::string bytes;
    // An affix the encoding cannot hold fails every line: the UTF-16 path says so.
    if (!EncodeUnits(encoding, affix, bytes)) return;
    (s.affixPos == AffixPos::LineHead ? head_ : tail_) = std::move(bytes);
  }

  t_ = std::make_unique<Tables>();
  Tables& t = *t_;
  const bool proper = chars_ == CharConv::ToProper;
  const bool mapSpaces = space_ == SpaceConv::WideToNarrow || space_ == SpaceConv::NarrowToWide ||
                         space_ == SpaceConv::SpaceToTab;
  const bool marks = chars_ == CharConv::ToWide || chars_ == CharConv::ToHiragana;
  const int states = proper ? 2 : 1;
  // What no character fills (bytes that do not decode) sends its line to UTF-16.
  for (int k = 0; k < states; ++k) t.entry[k].assign(0x10000, kFallback);
  if (proper) t.cls.assign(0x10000, detail::kProperOther);
  t.fourByteFallback = proper || chars_ == CharConv::ToUpper || chars_ == CharConv::ToLower;
  const codec::Cp932Table* cp932 = utf8_ || eucJp ? nullptr : &codec::Cp932();
  if (!utf8_) t.pair.assign(0x10000, kPairBad);

  std::u16string in, mapped;
  std::string bytes;
  std::vector<Box<5>> utf8Cells;
  std::vector<Box<2>> singleCells;
  // One character: what the character and whitespace stages make of it, in each state.
  auto fill = [&](unsigned index, char16_t unit, std::string_view own) {
    for (int k = 0; k < states; ++k) {
      Entry e;
      if (marks && (unit == 0xFF9E || unit == 0xFF9F)) {
        e = kFallback;  // may combine with the kana before it
      } else {
        // A letter before the unit puts ToProper inside a word.
        in.clear();
        if (k == 1) in += u'a';
        in += unit;
        if (IsMapping(chars_)) {
          CharConvertInto(in, chars_, mapped);
        } else {
          mapped = in;
        }
        if (k == 1) mapped.erase(0, 1);
        if (mapSpaces) SpaceMapInPlace(mapped, space_);
        e = EncodeUnits(encoding, mapped, bytes) ? MakeEntry(bytes, own) : kFallback;
        // A character that reads back as another's code (the duplicates of Windows-31J) is
        // written in its usual code only when its line changes: UTF-16 decides.
        if (!Same(e) && mapped == std::u16string_view(&unit, 1)) e = kFallback;
      }
      t.entry[k][index] = e;
      if (!(e & kFallback)) {
        const std::size_t n = EntryLength(e);
        growth_ = std::max(growth_, (n + own.size() - 1) / own.size());
        t.placesKept = t.placesKept && n == own.size();
      }
      if (!Same(e)) {
        t.pageMoves[index >> 8] = 1;
        // A stop of the vector kernels: by the nibbles of the character's own bytes, any
        // nibble for the bytes after a shorter one.
        auto nib = [&own](std::size_t at, bool high) {
          if (at >= own.size()) return kAnyNibble;
          const unsigned b = static_cast<unsigned char>(own[at]);
          return Nib(high ? b >> 4 : b);
        };
        if (utf8_) {
          utf8Cells.push_back(
              {nib(0, true), nib(0, false), nib(1, true), nib(1, false), nib(2, true)});
        } else if (own.size() == 1) {
          singleCells.push_back({nib(0, true), nib(0, false)});
        }
      }
    }
    if (proper) t.cls[index] = detail::ProperClasses().of[unit];
  };

  if (utf8_) {
    for (unsigned cp = 0; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const char16_t unit = static_cast<char16_t>(cp);
      std::string own;
      EncodeUnits(encoding, std::u16string_view(&unit, 1), own);
      fill(cp, unit, own);
    }
    t.utf8Stops = MakeBoxes<5>(std::move(utf8Cells));
    t.katakanaShift = chars_ == CharConv::ToKatakana && !mapSpaces;
  } else if (eucJp) {
    // ASCII, the JIS X 0208 pairs (A1..FE twice) and the half-width kana (SS2, 8E A1..DF),
    // each as the codec reads it alone, a pair and an SS2 sequence at lead << 8 | trail; SS3
    // (8F), every other byte and every pair that does not decode to one unit are left to
    // UTF-16.
    char16_t unit[4];
    for (unsigned b = 0; b < 0x80; ++b) {
      const char own = static_cast<char>(b);
      if (codec::DecodeEucJp(&own, 1, unit) != 1) continue;
      t.kind[b] = kSingle;
      fill(b, unit[0], std::string_view(&own, 1));
    }
    auto pairs = [&](unsigned lead, unsigned first, unsigned last) {
      t.kind[lead] = kLead;
      for (unsigned trail = first; trail <= last; ++trail) {
        const char own[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        if (codec::DecodeEucJp(own, 2, unit) != 1) continue;
        const unsigned index = lead << 8 | trail;
        fill(index, unit[0], std::string_view(own, 2));
        t.pair[index] = Same(t.entry[0][index]) ? kPairStill : kPairMoves;
      }
    };
    pairs(0x8E, 0xA1, 0xDF);
    for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) pairs(lead, 0xA1, 0xFE);
    if (t.placesKept) {
      t.eucPairs.assign(0x10000, 0);
      for (unsigned index = 0x8E00; index < 0x10000; ++index) {
        const Entry en = t.entry[0][index];
        if (t.pair[index] != kPairBad && !(en & kFallback)) {
          t.eucPairs[index] = static_cast<std::uint16_t>(en);
        }
      }
    }
  } else {
    for (unsigned b = 0; b < 256; ++b) {
      t.kind[b] = cp932->kind[b] == codec::Cp932Table::kSingle ? kSingle
                  : cp932->kind[b] == codec::Cp932Table::kLead ? kLead
                                                               : kBad;
      if (t.kind[b] == kSingle) {
        const char own = static_cast<char>(b);
        fill(b, cp932->single[b], std::string_view(&own, 1));
      }
    }
    for (unsigned index = 0x8100; index < 0x10000; ++index) {
      const char16_t unit = cp932->pair[index];
      if (t.kind[index >> 8] != kLead || unit == 0) continue;
      const char own[2] = {static_cast<char>(index >> 8), static_cast<char>(index & 0xFF)};
      fill(index, unit, std::string_view(own, 2));
      const bool still = Same(t.entry[0][index]) && (!proper || Same(t.entry[1][index]));
      t.pair[index] = still ? kPairStill : kPairMoves;
    }
    // The kernel stops at every pair, at the single bytes that move and at those that do not
    // decode; it finds the lead bytes by the ranges the codec's decoder uses.
    t.cp932Kernel = true;
    for (unsigned b = 0; b < 256; ++b) {
      bool inRange = false;
      for (const auto& r : codec::kCp932LeadRanges) inRange = inRange || (b >= r[0] && b <= r[1]);
      if (inRange != (t.kind[b] == kLead)) t.cp932Kernel = false;
      if (t.kind[b] == kBad) singleCells.push_back({Nib(b >> 4), Nib(b)});
    }
    t.singleStops = MakeBoxes<2>(std::move(singleCells));
    if (t.cp932Kernel && t.placesKept) {
      t.pairPatch.assign(0x4000, 0);
      for (unsigned index = 0x8100; index < 0x10000; ++index) {
        const Entry en = t.entry[0][index];
        if (t.kind[index >> 8] != kLead || (en & kFallback)) continue;
        const auto bytes = static_cast<std::uint16_t>(en);
        if (bytes == 0) t.placesKept = false;  // would read as "UTF-16 decides"
        t.pairPatch[(index >> 8 & 0x3F) << 8 | (index & 0xFF)] = bytes;
      }
    }
    if (t.cp932Kernel && t.placesKept && !proper) {
      bool shift = true, marks = true;
      std::vector<Box<2>> leadCells;
      for (unsigned lead = 0x81; lead < 0x100; ++lead) {
        if (t.kind[lead] != kLead) continue;
        bool stop = false;
        for (unsigned trail = 0; trail < 0x100; ++trail) {
          const unsigned index = lead << 8 | trail;
          if (cp932->pair[index] == 0) continue;  // does not decode: the check before finds it
          const Entry en = t.entry[0][index];
          if (lead == 0x81) {
            const bool mark = trail == 0x54 || trail == 0x55;
            const unsigned want = lead | (mark ? trail - 2 : trail) << 8;
            marks = marks && !(en & kFallback) && static_cast<std::uint16_t>(en) == want;
          }
          if (lead != 0x82) {
            stop = stop || !Same(en);
            continue;
          }
          const bool kana = trail >= 0x9F && trail <= 0xF1;
          const unsigned want =
              kana ? 0x83u | (trail - 0x5F + (trail >= 0xDE ? 1u : 0u)) << 8 : lead | trail << 8;
          shift = shift && !(en & kFallback) && static_cast<std::uint16_t>(en) == want;
        }
        // Row 81 in the vector when its only moves are the marks.
        if (stop && !(lead == 0x81 && marks)) leadCells.push_back({Nib(lead >> 4), Nib(lead)});
      }
      t.kanaShift = shift;
      t.marksShift = marks;
      t.leadStops = MakeBoxes<2>(std::move(leadCells));
    }
    if (t.cp932Kernel && !proper) {
      std::vector<Box<2>> moveCells;
      for (unsigned lead = 0x81; lead < 0x100; ++lead) {
        if (t.kind[lead] != kLead) continue;
        unsigned lo = 0x100, hi = 0;
        for (unsigned trail = 0; trail < 0x100; ++trail) {
          if (cp932->pair[lead << 8 | trail] == 0 || Same(t.entry[0][lead << 8 | trail])) continue;
          lo = std::min(lo, trail);
          hi = std::max(hi, trail);
        }
        if (lo > hi) continue;  // nothing in the row moves
        if (lead == 0x82 || lead == 0x83) {
          t.window[lead - 0x82][0] = static_cast<std::uint8_t>(lo);
          t.window[lead - 0x82][1] = static_cast<std::uint8_t>(hi);
        } else {
          moveCells.push_back({Nib(lead >> 4), Nib(lead)});
        }
      }
      t.moveLeads = MakeBoxes<2>(std::move(moveCells));
      t.pairWindows = true;
    }
  }
  t.asciiStill = true;
  for (unsigned b = 0; b < 0x80; ++b) {
    for (int k = 0; k < states; ++k) t.asciiStill = t.asciiStill && Same(t.entry[k][b]);
  }
  // Where ASCII moves nearly every byte would be a stop: the plain loop does better.
  t.cp932Kernel = t.cp932Kernel && t.asciiStill;
  active_ = true;
  linesAlike_ = !proper && head_.empty() && tail_.empty() && !expandTabs_ &&
                (space_ == SpaceConv::AsIs || mapSpaces) && Same(t.entry[0]['\r']) &&
                Same(t.entry[0]['\n']);
}

ByteConvert::~ByteConvert() = default;

void ByteConvert::UseVectorPaths(bool use) { vectorPaths = use; }

std::size_t ByteConvert::Room(std::size_t n) const {
  return growth_ * n + head_.size() + tail_.size() + 64;
}

namespace {

// The character stage with the whitespace maps folded in, written at out (size bytes);
// changed tells whether any character moved. False: not covered.
template <bool kUtf8, bool kProper>
bool MapLine(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
             bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  int state = 0;
  const Entry* entries[2] = {t.entry[0].data(), kProper ? t.entry[1].data() : nullptr};
  bool moved = false;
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
    if (en & kFallback) return false;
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
bool MapEucJp(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
              bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const std::uint16_t* pairs = t.eucPairs.data();
  const Entry* entries = t.entry[0].data();
  unsigned moved = 0;
  Entry allSame = kSame, flags = 0;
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
      const Entry en = entries[b];
      *o++ = static_cast<char>(en);
      allSame &= en;
      flags |= en;
      ++s;
      continue;
    }
    if (e - s < 2) return false;  // a lead byte at the end
    const std::uint16_t bytes = pairs[b << 8 | s[1]];
    if (bytes == 0) return false;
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

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i Load(const unsigned char* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

// Lane j of the result: d[j - k] for k of 1 or 2, the lanes below k from the block before.
template <int k>
__attribute__((target("avx2"))) inline __m256i Later(__m256i d, __m256i before) {
  return _mm256_alignr_epi8(d, _mm256_permute2x128_si256(before, d, 0x21), 16 - k);
}

__attribute__((target("avx2"))) inline __m256i Between(__m256i v, std::uint8_t lo,
                                                       std::uint8_t hi) {
  const __m256i x = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
  const __m256i span = _mm256_set1_epi8(static_cast<char>(hi - lo));
  return _mm256_cmpeq_epi8(_mm256_max_epu8(x, span), span);
}

// UTF-8 ToKatakana, 32 bytes at a time with no branch on the text: at each E3 that starts
// ぁ..ゖ or ゝゞ, the code point moves up by 0x60, which is +1 or +2 on the second byte and
// +0x20 or -0x20 on the third. The deltas are worked out at the lead byte and carried to
// the bytes after it, across the block edge too. Spaces map with it when asked.
__attribute__((target("avx2"))) bool KatakanaUtf8(std::string_view line, char* out,
                                                  std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  __m256i d1Before = _mm256_setzero_si256(), d2Before = _mm256_setzero_si256();
  unsigned moved = 0;
  for (std::size_t i = 0; i < n; i += 32) {
    const __m256i v0 = Load(s + i), v1 = Load(s + i + 1), v2 = Load(s + i + 2);
    const __m256i lead = _mm256_cmpeq_epi8(v0, _mm256_set1_epi8(static_cast<char>(0xE3)));
    const __m256i row81 =
        _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x81))));
    const __m256i row82 =
        _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x82))));
    // ぁ..た (E3 81 81..9F) and だ..ゖ, ゝゞ (E3 82 80..96, 9D, 9E): the third byte +0x20;
    // だ..み (E3 81 A0..BF): the second byte +2 and the third -0x20.
    const __m256i up = _mm256_or_si256(
        _mm256_and_si256(row81, Between(v2, 0x81, 0x9F)),
        _mm256_and_si256(row82, _mm256_or_si256(Between(v2, 0x80, 0x96), Between(v2, 0x9D, 0x9E))));
    const __m256i down = _mm256_and_si256(row81, Between(v2, 0xA0, 0xBF));
    const __m256i d1 = _mm256_or_si256(_mm256_and_si256(up, _mm256_set1_epi8(1)),
                                       _mm256_and_si256(down, _mm256_set1_epi8(2)));
    const __m256i d2 =
        _mm256_or_si256(_mm256_and_si256(up, _mm256_set1_epi8(0x20)),
                        _mm256_and_si256(down, _mm256_set1_epi8(static_cast<char>(0xE0))));
    const __m256i r =
        _mm256_add_epi8(v0, _mm256_add_epi8(Later<1>(d1, d1Before), Later<2>(d2, d2Before)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
    unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(up, down)));
    if (n - i < 32) m &= (1u << (n - i)) - 1;
    moved |= m;
    d1Before = d1;
    d2Before = d2;
  }
  changed = moved != 0;
  size = n;
  return true;
}

template <int kDims>
__attribute__((target("avx2"))) inline __m256i Table(const Boxes<kDims>& b, int d) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.bits[d])));
}

__attribute__((target("avx2"))) inline __m256i HighNibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

__attribute__((target("avx2"))) inline __m256i LowNibbles(__m256i v) {
  return _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
}

// The bytes whose boxes are not empty, one bit each.
__attribute__((target("avx2"))) inline std::uint32_t InBoxes(__m256i boxes) {
  return ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(boxes, _mm256_setzero_si256())));
}

// Copies n bytes, n at most 64, from s to o, and up to 64 more that do not matter.
__attribute__((target("avx2"))) inline void CopyUpTo64(char* o, const unsigned char* s,
                                                       std::size_t n) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Load(s));
  if (n > 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), Load(s + 32));
}

// The other UTF-8 conversions, 32 bytes at a time: the characters that may move (the stops)
// are found for the whole block by the nibbles of their first three bytes; the bytes between
// them are copied as they are and each stop is written from its table entry, without going
// back to the start of a block after it. A character cut by the block's end is finished at
// the stop, or copied on with the next block.
__attribute__((target("avx2"))) bool MapUtf8Stops(const ByteConvert::Tables& t,
                                                  std::string_view line, char* out,
                                                  std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const Entry* entries = t.entry[0].data();
  const __m256i t0 = Table(t.utf8Stops, 0), t1 = Table(t.utf8Stops, 1), t2 = Table(t.utf8Stops, 2),
                t3 = Table(t.utf8Stops, 3), t4 = Table(t.utf8Stops, 4);
  const __m256i fourLead = _mm256_set1_epi8(static_cast<char>(0xF0));
  Entry allSame = kSame, flags = 0;
  std::uint32_t beyondBmp = 0;
  while (s < e) {
    const auto left = static_cast<std::size_t>(e - s);
    const __m256i v0 = Load(s), v1 = Load(s + 1), v2 = Load(s + 2);
    __m256i boxes = _mm256_and_si256(_mm256_shuffle_epi8(t0, HighNibbles(v0)),
                                     _mm256_shuffle_epi8(t1, LowNibbles(v0)));
    boxes = _mm256_and_si256(boxes, _mm256_shuffle_epi8(t2, HighNibbles(v1)));
    boxes = _mm256_and_si256(boxes, _mm256_shuffle_epi8(t3, LowNibbles(v1)));
    boxes = _mm256_and_si256(boxes, _mm256_shuffle_epi8(t4, HighNibbles(v2)));
    std::uint32_t stops = InBoxes(boxes);
    std::uint32_t inLine = ~std::uint32_t{0};
    if (left < 32) inLine = (std::uint32_t{1} << left) - 1;
    stops &= inLine;
    beyondBmp |= static_cast<std::uint32_t>(
                     _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v0, fourLead), v0))) &
                 inLine;
    const unsigned char* const blockEnd = s + std::min<std::size_t>(32, left);
    const unsigned char* cur = s;
    while (stops != 0) {
      const unsigned char* at = s + std::countr_zero(stops);
      stops &= stops - 1;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Load(cur));
      o += at - cur;
      const unsigned b = at[0];
      const unsigned len = 1 + (b >= 0xC0) + (b >= 0xE0);
      const unsigned index = len == 1   ? b
                             : len == 2 ? (b & 0x1F) << 6 | (at[1] & 0x3Fu)
                                        : (b & 0x0F) << 12 | (at[1] & 0x3Fu) << 6 | (at[2] & 0x3Fu);
      const Entry en = entries[index];
      std::memcpy(o, &en, sizeof en);  // little-endian: the bytes come first
      o += EntryLength(en);
      allSame &= en;
      flags |= en;
      cur = at + len;
    }
    if (cur < blockEnd) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Load(cur));
      o += blockEnd - cur;
      cur = blockEnd;
    }
    s = cur;
  }
  // Beyond the BMP the tables hold nothing: such a character either never moves (its bytes
  // were copied) or sends the line to UTF-16.
  if ((flags & kFallback) || (beyondBmp != 0 && t.fourByteFallback)) return false;
  size = static_cast<std::size_t>(o - out);
  changed = !Same(allSame);
  return true;
}

// A byte in a lead range leads a pair unless it is the trail of the byte before; within a
// run of such bytes that starts a character, every other one is a lead. Bit arithmetic finds
// them for 64 bytes that start with a character, at once.
__attribute__((target("avx2"))) inline std::uint32_t InRange(__m256i v, std::uint8_t lo,
                                                             std::uint8_t hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(Between(v, lo, hi)));
}

__attribute__((target("avx2"))) inline std::uint32_t LeadRanges(__m256i v) {
  return InRange(v, codec::kCp932LeadRanges[0][0], codec::kCp932LeadRanges[0][1]) |
         InRange(v, codec::kCp932LeadRanges[1][0], codec::kCp932LeadRanges[1][1]);
}

__attribute__((target("avx2"))) inline std::uint64_t Cp932Leads(__m256i lo, __m256i hi,
                                                                std::uint64_t valid) {
  constexpr std::uint64_t kEven = 0x5555555555555555ull, kOdd = ~kEven;
  const std::uint64_t candidates =
      (LeadRanges(lo) | static_cast<std::uint64_t>(LeadRanges(hi)) << 32) & valid;
  const std::uint64_t runStarts = candidates & ~(candidates << 1);
  const std::uint64_t oddRuns = (candidates + (runStarts & kEven)) & candidates;
  const std::uint64_t evenRuns = candidates & ~oddRuns;
  return (evenRuns & kEven) | (oddRuns & kOdd);
}

// A block of a line of Windows-31J at s, up to 64 bytes: which of them lead a pair, and
// which single bytes are stops. False when the line ends with a lead byte, which has no trail.
struct Cp932Block {
  std::size_t count;
  __m256i lo, hi;
  std::uint64_t leads, singles;
  bool cut;  // its last byte leads a pair whose trail starts the next block

  // The bit of the lead of a cut pair, if there is one.
  std::uint64_t CutLead() const { return cut ? std::uint64_t{1} << (count - 1) : 0; }
  // How far the next block starts: past a cut pair's trail.
  std::size_t Step() const { return count + (cut ? 1 : 0); }
};

// Of a block's 64 bytes, those in the boxes given by the nibble tables t0, t1.
__attribute__((target("avx2"))) inline std::uint64_t InBoxes64(const Cp932Block& b, __m256i t0,
                                                               __m256i t1) {
  return InBoxes(_mm256_and_si256(_mm256_shuffle_epi8(t0, HighNibbles(b.lo)),
                                  _mm256_shuffle_epi8(t1, LowNibbles(b.lo)))) |
         static_cast<std::uint64_t>(
             InBoxes(_mm256_and_si256(_mm256_shuffle_epi8(t0, HighNibbles(b.hi)),
                                      _mm256_shuffle_epi8(t1, LowNibbles(b.hi)))))
             << 32;
}

__attribute__((target("avx2"))) inline bool ReadCp932Block(const unsigned char* s,
                                                           const unsigned char* e, __m256i s0,
                                                           __m256i s1, Cp932Block& b) {
  const auto left = static_cast<std::size_t>(e - s);
  b.count = std::min<std::size_t>(64, left);
  const std::uint64_t valid = b.count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << b.count) - 1;
  b.lo = Load(s);
  b.hi = Load(s + 32);
  b.leads = Cp932Leads(b.lo, b.hi, valid);
  b.cut = (b.leads >> (b.count - 1) & 1) != 0;
  if (b.cut && b.count == left) return false;
  b.singles = InBoxes64(b, s0, s1) & ~(b.leads << 1) & valid;
  return true;
}

// Of a block's 64 bytes: those equal to the byte in `row`; those whose next byte lies in
// [w[0], w[1]].
__attribute__((target("avx2"))) inline std::uint64_t Equal64(const Cp932Block& b, __m256i row) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.lo, row))) |
         static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.hi, row))))
             << 32;
}

__attribute__((target("avx2"))) inline std::uint64_t TrailIn64(const Cp932Block& b,
                                                               const std::uint8_t (&w)[2]) {
  return (InRange(b.lo, w[0], w[1]) | static_cast<std::uint64_t>(InRange(b.hi, w[0], w[1]))
                                          << 32) >>
         1;
}

// Windows-31J, 64 bytes at a time: the lead bytes of the block are found at once, every pair
// and every single byte that moves or does not decode is a stop written from its entry (a
// pair that does not decode has the entry that sends the line to UTF-16), and the bytes
// between stops are copied as they are.
__attribute__((target("avx2"))) bool MapCp932Stops(const ByteConvert::Tables& t,
                                                   std::string_view line, char* out,
                                                   std::size_t& size, bool& changed, bool windows) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const Entry* entries = t.entry[0].data();
  const __m256i s0 = Table(t.singleStops, 0), s1 = Table(t.singleStops, 1);
  const __m256i m0 = Table(t.moveLeads, 0), m1 = Table(t.moveLeads, 1);
  const __m256i row82 = _mm256_set1_epi8(static_cast<char>(0x82));
  const __m256i row83 = _mm256_set1_epi8(static_cast<char>(0x83));
  Entry allSame = kSame, flags = 0;
  while (s < e) {
    // Every block starts with a character: a pair cut by a block's end is a stop, and the
    // next block starts after it.
    Cp932Block b;
    if (!ReadCp932Block(s, e, s0, s1, b)) return false;
    const std::uint64_t leads = b.leads, singles = b.singles;
    // The pairs that stop: every one, or on checked bytes only those that may move.
    std::uint64_t pairs = leads;
    if (windows) {
      pairs = (InBoxes64(b, m0, m1) | (Equal64(b, row82) & TrailIn64(b, t.window[0])) |
               (Equal64(b, row83) & TrailIn64(b, t.window[1])) | b.CutLead()) &
              leads;
    }
    const unsigned char* const blockEnd = s + b.count;
    const unsigned char* cur = s;
    if (singles == 0) {
      // Only pairs, as in most blocks of most conversions: no test which kind each stop is.
      for (std::uint64_t stops = pairs; stops != 0; stops &= stops - 1) {
        const unsigned char* at = s + std::countr_zero(stops);
        CopyUpTo64(o, cur, static_cast<std::size_t>(at - cur));
        o += at - cur;
        const Entry en = entries[at[0] << 8 | at[1]];
        std::memcpy(o, &en, sizeof en);
        o += EntryLength(en);
        allSame &= en;
        flags |= en;
        cur = at + 2;
      }
    }
    for (std::uint64_t stops = singles != 0 ? pairs | singles : 0; stops != 0; stops &= stops - 1) {
      const int k = std::countr_zero(stops);
      const unsigned char* at = s + k;
      CopyUpTo64(o, cur, static_cast<std::size_t>(at - cur));
      o += at - cur;
      const unsigned lead = static_cast<unsigned>(leads >> k & 1);
      const unsigned index = lead ? at[0] << 8 | at[1] : at[0];
      const Entry en = entries[index];
      std::memcpy(o, &en, sizeof en);
      o += EntryLength(en);
      allSame &= en;
      flags |= en;
      cur = at + 1 + lead;
    }
    if (cur < blockEnd) {
      CopyUpTo64(o, cur, static_cast<std::size_t>(blockEnd - cur));
      o += blockEnd - cur;
      cur = blockEnd;
    }
    s = cur;
  }
  if (flags & kFallback) return false;
  size = static_cast<std::size_t>(o - out);
  changed = !Same(allSame);
  return true;
}

// Stops of a block whose results keep their characters' places, written over the block's copy
// at o: pairs from the pair table, single bytes from their entries; what they held says
// whether anything moved and whether UTF-16 must decide.
struct PlacedStops {
  explicit PlacedStops(const ByteConvert::Tables& t)
      : patch(t.pairPatch.data()), entries(t.entry[0].data()) {}

  const std::uint16_t* patch;
  const Entry* entries;
  unsigned moved = 0;
  bool undecided = false;
  Entry allSame = kSame, flags = 0;

  void Write(const unsigned char* s, char* o, std::uint64_t pairs, std::uint64_t singles) {
    for (std::uint64_t m = pairs; m != 0; m &= m - 1) {
      const int k = std::countr_zero(m);
      const unsigned lead = s[k], trail = s[k + 1];
      const std::uint16_t bytes = patch[(lead & 0x3F) << 8 | trail];
      std::memcpy(o + k, &bytes, 2);
      moved |= bytes ^ (lead | trail << 8);
      undecided |= bytes == 0;
    }
    for (std::uint64_t m = singles; m != 0; m &= m - 1) {
      const int k = std::countr_zero(m);
      const Entry en = entries[s[k]];
      o[k] = static_cast<char>(en);
      allSame &= en;
      flags |= en;
    }
  }
  bool Decided() const { return !undecided && !(flags & kFallback); }
  bool Moved() const { return moved != 0 || !Same(allSame); }
};

// The same where results keep their characters' places: each block is copied whole and every
// stop written over its own place, so that no stop waits for where the one before ended.
__attribute__((target("avx2"))) bool PatchCp932Stops(const ByteConvert::Tables& t,
                                                     std::string_view line, char* out,
                                                     std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const __m256i s0 = Table(t.singleStops, 0), s1 = Table(t.singleStops, 1);
  PlacedStops placed(t);
  while (s < e) {
    Cp932Block b;
    if (!ReadCp932Block(s, e, s0, s1, b)) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), b.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), b.hi);
    placed.Write(s, o, b.leads, b.singles & ~b.leads);
    // A pair cut by the block's end was written whole: the next block starts after it.
    s += b.Step();
    o += b.Step();
  }
  if (!placed.Decided()) return false;
  size = static_cast<std::size_t>(o - out);
  changed = placed.Moved();
  return true;
}

// Bit k of m as all ones in byte k.
__attribute__((target("avx2"))) inline __m256i BytesOfBits(std::uint32_t m) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  const __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), spread);
  return _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
}

// 32 bytes with the hiragana pairs whose leads are in `leads` and trails in `trails` moved to
// katakana: lead 82 to 83, trail 9F..DD down by 0x5F, DE..F1 by 0x5E (past 83 7F).
// Trails in `marks` (ゝゞ's) move down by 2.
__attribute__((target("avx2"))) inline __m256i ShiftKana(__m256i v, std::uint32_t leads,
                                                         std::uint32_t trails,
                                                         std::uint32_t marks) {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i led = _mm256_add_epi8(v, _mm256_and_si256(BytesOfBits(leads), one));
  const __m256i pastGap = _mm256_and_si256(Between(v, 0xDE, 0xFF), one);
  const __m256i trail = _mm256_add_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(0x5F)), pastGap);
  const __m256i kana = _mm256_blendv_epi8(led, trail, BytesOfBits(trails));
  if (marks == 0) return kana;
  return _mm256_sub_epi8(kana, _mm256_and_si256(BytesOfBits(marks), _mm256_set1_epi8(2)));
}

// ToKatakana on checked Windows-31J: every hiragana pair in the vector, the pairs of the lead
// bytes that are stops and the single bytes that are from their tables, over the block's
// copy; a pair cut by the block's end from its table too.
__attribute__((target("avx2"))) bool KatakanaCp932(const ByteConvert::Tables& t,
                                                   std::string_view line, char* out,
                                                   std::size_t& size, bool& changed) {
  static constexpr std::uint8_t kKana[2] = {0x9F, 0xF1}, kMarks[2] = {0x54, 0x55};
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  const __m256i s0 = Table(t.singleStops, 0), s1 = Table(t.singleStops, 1);
  const __m256i l0 = Table(t.leadStops, 0), l1 = Table(t.leadStops, 1);
  const __m256i row = _mm256_set1_epi8(static_cast<char>(0x82));
  const __m256i markRow = _mm256_set1_epi8(static_cast<char>(0x81));
  std::uint64_t shifted = 0;
  PlacedStops placed(t);
  while (s < e) {
    Cp932Block b;
    if (!ReadCp932Block(s, e, s0, s1, b)) return false;
    // A pair whose trail is past the block is one of the stops.
    const std::uint64_t cutLead = b.CutLead();
    const std::uint64_t hira = Equal64(b, row) & b.leads & TrailIn64(b, kKana);
    const std::uint64_t stops = (InBoxes64(b, l0, l1) & b.leads) | cutLead;
    const std::uint64_t trails = hira << 1;
    const std::uint64_t marks =
        t.marksShift ? (Equal64(b, markRow) & b.leads & ~cutLead & TrailIn64(b, kMarks)) << 1 : 0;
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(o),
        ShiftKana(b.lo, static_cast<std::uint32_t>(hira), static_cast<std::uint32_t>(trails),
                  static_cast<std::uint32_t>(marks)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32),
                        ShiftKana(b.hi, static_cast<std::uint32_t>(hira >> 32),
                                  static_cast<std::uint32_t>(trails >> 32),
                                  static_cast<std::uint32_t>(marks >> 32)));
    shifted |= hira | marks;
    placed.Write(s, o, stops, b.singles & ~b.leads);
    s += b.Step();
    o += b.Step();
  }
  if (!placed.Decided()) return false;
  size = static_cast<std::size_t>(o - out);
  changed = shifted != 0 || placed.Moved();
  return true;
}
#endif

}  // namespace

ByteConvert::Result ByteConvert::Convert(std::string_view line, char* out,
                                         std::string& scratch) const {
  if (!active_) return {Result::NotCovered};
  const Tables& t = *t_;
  char* const body = out + head_.size();
  std::size_t size = 0;
  bool changed = false;
  bool ok;
  const bool vector = vectorPaths.load(std::memory_order_relaxed) && codec::avx2::Available();
  if (utf8_) {
    if (chars_ == CharConv::ToProper) {
      ok = MapLine<true, true>(t, line, body, size, changed);
#if defined(__x86_64__)
    } else if (vector && t.katakanaShift) {
      ok = KatakanaUtf8(line, body, size, changed);
    } else if (vector) {
      ok = MapUtf8Stops(t, line, body, size, changed);
#endif
    } else {
      ok = MapLine<true, false>(t, line, body, size, changed);
    }
  } else if (!t.eucPairs.empty()) {
    ok = MapEucJp(t, line, body, size, changed);
  } else if (chars_ == CharConv::ToProper) {
    ok = MapLine<false, true>(t, line, body, size, changed);
#if defined(__x86_64__)
  } else if (vector && t.cp932Kernel && t.kanaShift) {
    // The kernel takes checked bytes; a line that does not decode goes to UTF-16, which says so.
    ok = codec::ScanCp932(line.data(), line.size()).status == codec::Scan::Ok &&
         KatakanaCp932(t, line, body, size, changed);
  } else if (vector && t.cp932Kernel && t.placesKept) {
    ok = PatchCp932Stops(t, line, body, size, changed);
  } else if (vector && t.cp932Kernel && t.pairWindows) {
    ok = codec::ScanCp932(line.data(), line.size()).status == codec::Scan::Ok &&
         MapCp932Stops(t, line, body, size, changed, true);
  } else if (vector && t.cp932Kernel) {
    ok = MapCp932Stops(t, line, body, size, changed, false);
#endif
  } else {
    ok = MapLine<false, false>(t, line, body, size, changed);
  }
  if (!ok) return {Result::NotCovered};
  return Finish(body, size, changed, line, scratch);
}

ByteConvert::Result ByteConvert::Finish(const char* b, std::size_t size, bool changed,
                                        std::string_view line, std::string& scratch) const {
  const char* e = b + size;
  const bool left = space_ == SpaceConv::TrimLeft || space_ == SpaceConv::TrimBoth ||
                    space_ == SpaceConv::BlankLineDel;
  const bool right = space_ == SpaceConv::TrimRight || space_ == SpaceConv::TrimBoth ||
                     space_ == SpaceConv::BlankLineDel;
  // A byte 0x20 is a space in both encodings (no trail byte is that low).
  if (left) {
    while (b < e && *b == ' ') ++b;
  }
  if (right) {
    while (e > b && e[-1] == ' ') --e;
  }
  if (space_ == SpaceConv::BlankLineDel && b == e) return {Result::Dropped};
  auto n = static_cast<std::size_t>(e - b);
  if (!head_.empty() || !tail_.empty()) {
    char* at = const_cast<char*>(b);  // in out, after room for the head
    std::memcpy(at - head_.size(), head_.data(), head_.size());
    std::memcpy(at + n, tail_.data(), tail_.size());
    b = at - head_.size();
    n += head_.size() + tail_.size();
    changed = true;
  }
  if (expandTabs_ && std::memchr(b, '\t', n) != nullptr) {
    // A tab byte is a tab in both encodings; every one becomes tabWidth_ spaces.
    scratch.clear();
    for (const char* p = b; p < b + n;) {
      const char* tab =
          static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(b + n - p)));
      if (tab == nullptr) tab = b + n;
      scratch.append(p, static_cast<std::size_t>(tab - p));
      if (tab == b + n) break;
      scratch.append(static_cast<std::size_t>(tabWidth_), ' ');
      p = tab + 1;
    }
    return {Result::Bytes, scratch.data(), scratch.size()};
  }
  if (!changed && n == line.size()) return {Result::Unchanged, b, n};
  return {Result::Bytes, b, n};
}

}  // namespace quindarel

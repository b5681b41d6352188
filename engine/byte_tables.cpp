#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <string>

#include "codec/avx2.h"
#include "codec/avx512.h"
#include "codec/codec.h"
#include "codec/cp932_table.h"
#include "codec/line_codec.h"
#include "codec/plain.h"
#include "engine/byte_tables.h"
#include "engine/char_convert.h"
#include "engine/char_tables.h"
#include "engine/text_convert.h"

namespace quindarel {

using namespace bytemap;

namespace {

Entry BytesEntry(std::string_view bytes) {
  Entry e = Entry{bytes.size()} << kLengthShift;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    e |= Entry{static_cast<unsigned char>(bytes[k])} << (8 * k);
  }
  return e;
}

// The tables compare a few bytes a character, 65536 times: no call for so few.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

Entry MakeEntry(std::string_view bytes, std::string_view own) {
  if (SameBytes(bytes, own)) return kSame | BytesEntry(own);
  if (bytes.size() > kMaxEntryBytes) return kFallback;
  return BytesEntry(bytes);
}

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

// The bytes of the units in the run's encoding, or nothing when it cannot hold them.
bool EncodeUnits(TextEncoding encoding, std::u16string_view units, std::string& bytes) {
  bytes.resize(units.size() * codec::kMaxBytesPerUnit + 8);
  // A unit or two at a time: UTF-8 by the plain loop, which the vector kernel's dispatch would
  // only slow down for so few.
  const std::ptrdiff_t n = encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8Bom
                               ? codec::plain::EncodeUtf8(units, bytes.data())
                               : codec::EncodeLine(encoding, units, bytes.data());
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
  // The half-width kana and marks (U+FF61..FF9F) by their index and bytes, for the marks that
  // join them.
  std::array<unsigned, 63> halfIndex{};
  std::array<std::string, 63> halfOwn;
  // The units' result under the character and whitespace stages, as the entry of the
  // character(s) whose bytes are own.
  // Where the encoding cannot hold the result of units: they keep their form, as the UTF-16
  // path keeps them (the whitespace stage still applied), when that gives their own bytes.
  std::u16string keptUnits;
  auto keptOf = [&](std::u16string_view units, std::string_view own) {
    keptUnits = units;
    if (mapSpaces) SpaceMapInPlace(keptUnits, space_);
    if (own.size() > kMaxEntryBytes || !EncodeUnits(encoding, keptUnits, bytes) || bytes != own) {
      return kFallback;
    }
    t.anyKept = true;
    return kFallback | kKept | BytesEntry(own);
  };
  auto entryOf = [&](std::u16string_view units, std::string_view own) {
    CharConvertInto(units, chars_, mapped);
    if (mapSpaces) SpaceMapInPlace(mapped, space_);
    return EncodeUnits(encoding, mapped, bytes) ? MakeEntry(bytes, own) : keptOf(units, own);
  };
  // One character: what the character and whitespace stages make of it, in each state.
  auto fill = [&](unsigned index, char16_t unit, std::string_view own) {
    for (int k = 0; k < states; ++k) {
      Entry e;
      if (unit >= 0xFF61 && unit <= 0xFF9F) {
        halfIndex[unit - 0xFF61] = index;
        halfOwn[unit - 0xFF61] = own;
      }
      if (marks && (unit == 0xFF9E || unit == 0xFF9F)) {
        e = kFallback;  // may join the kana before it: the mapping asks the tables below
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
        e = EncodeUnits(encoding, mapped, bytes) ? MakeEntry(bytes, own)
                                                 : keptOf(std::u16string_view(&unit, 1), own);
        // A character that reads back as another's code (the duplicates of Windows-31J) is
        // written in its usual code only when its line changes: UTF-16 decides.
        if (!Same(e) && mapped.size() == 1 && mapped[0] == unit) e = kFallback;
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
    t.utf8StopsThree = true;
    for (unsigned v = 0; v < 16; ++v) {
      if (v != 0xE && t.utf8Stops.bits[0][v] != 0) t.utf8StopsThree = false;
    }
    t.katakanaShift = chars_ == CharConv::ToKatakana && !mapSpaces;
    int halfForms = 0;
    // The last two bytes of a half-width form: EF BD A0..BF or EF BE 80..9F.
    auto halfForm = [](unsigned b1, unsigned b2) {
      return (b1 == 0xBD && b2 >= 0xA0 && b2 <= 0xBF) || (b1 == 0xBE && b2 >= 0x80 && b2 <= 0x9F);
    };
    for (int row = 0; row < 3; ++row) {
      for (unsigned low = 0; low < 64; ++low) {
        const unsigned cp = 0x3000 | (row == 0 ? 0u : row == 1 ? 2u : 3u) << 6 | low;
        const Entry en = t.entry[0][cp];
        const auto b1 = static_cast<unsigned>(en >> 8 & 0xFF),
                   b2 = static_cast<unsigned>(en >> 16 & 0xFF);
        std::uint8_t code = 1;
        if (Same(en)) {
          code = 0;
        } else if (!(en & kFallback) && EntryLength(en) == 3 && (en & 0xFF) == 0xEF &&
                   halfForm(b1, b2)) {
          code = static_cast<std::uint8_t>(b2);
          ++halfForms;
        } else if (row > 0 && !(en & kFallback) && EntryLength(en) == 6 && (en & 0xFF) == 0xEF &&
                   (en >> 24 & 0xFFFF) == 0xBEEF &&
                   ((en >> 40 & 0xFF) == 0x9E || (en >> 40 & 0xFF) == 0x9F) && halfForm(b1, b2)) {
          // A kana and its voiced mark: the kana as above, and the mark apart.
          code = static_cast<std::uint8_t>(b2);
          t.markRows[row - 1][low] = static_cast<std::uint8_t>(en >> 40);
        } else if (!(en & kFallback) && EntryLength(en) == 1 && (en & 0xFF) >= 2 &&
                   (en & 0xFF) < 0x80) {
          code = static_cast<std::uint8_t>(en);  // one ASCII byte (the ideographic space)
        }
        t.halfRows[row][low] = code;
      }
    }
    // The full-width forms of ASCII, EF BC 81..BF and EF BD 80..9E, in the vector when each
    // becomes its ASCII byte.
    t.wideAscii = true;
    for (unsigned cp = 0xFF01; cp <= 0xFF5E; ++cp) {
      const Entry en = t.entry[0][cp];
      t.wideAscii =
          t.wideAscii && !(en & kFallback) && EntryLength(en) == 1 && (en & 0xFF) == cp - 0xFEE0;
    }
    for (unsigned cp = 0x800; cp < 0x10000; ++cp) {
      const unsigned row = cp >> 6;
      if (row == 0x3000 >> 6 || row == 0x3080 >> 6 || row == 0x30C0 >> 6) continue;
      if (!Same(t.entry[0][cp])) {
        t.otherStops[cp >> 12] |= static_cast<std::uint8_t>(1u << ((cp >> 9) & 7));
      }
    }
    t.narrowKernel = halfForms > 0 && t.utf8StopsThree && !t.fourByteFallback && !proper;
  } else if (eucJp) {
    // ASCII, the JIS X 0208 pairs (A1..FE twice) and the half-width kana (SS2, 8E A1..DF),
    // each as the codec reads it alone, a pair and an SS2 sequence at lead << 8 | trail; SS3
    // (8F), every other byte and every pair that does not decode to one unit are left to
    // UTF-16.
    char16_t unit[4];
    for (unsigned b = 0; b < 0x80; ++b) {
      const char own = static_cast<char>(b);
      if (codec::DecodeEucJp(&own, 1, unit) != 1) {
        singleCells.push_back({Nib(b >> 4), Nib(b)});  // a stop, whose entry sends to UTF-16
        continue;
      }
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
    // For the vector kernel, which checks only the bytes' ranges: the single bytes that move,
    // and the pairs of a row that has one that moves or does not decode, are its stops; in
    // up to two rows where those are the trails of one range smaller than the row (hiragana's,
    // whose cells after ん are empty), only those.
    t.singleStops = MakeBoxes<2>(std::move(singleCells));
    t.windowRow[0] = t.windowRow[1] = 0;
    int windows = 0;
    std::vector<Box<2>> moveCells;
    std::vector<unsigned> leads = {0xA4, 0xCF, 0xF4, 0x8E};
    for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) {
      if (lead != 0xA4 && lead != 0xCF && lead != 0xF4) leads.push_back(lead);
    }
    for (const unsigned lead : leads) {
      unsigned lo = 0x100, hi = 0, count = 0;
      for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
        const unsigned index = lead << 8 | trail;
        if (t.pair[index] != kPairBad && Same(t.entry[0][index])) continue;
        lo = std::min(lo, trail);
        hi = std::max(hi, trail);
        ++count;
      }
      if (count == 0) continue;  // the whole row decodes and stays
      if (windows < 2 && count == hi - lo + 1 && count < 0xFE - 0xA1 + 1) {
        t.windowRow[windows] = static_cast<std::uint8_t>(lead);
        t.window[windows][0] = static_cast<std::uint8_t>(lo);
        t.window[windows][1] = static_cast<std::uint8_t>(hi);
        ++windows;
      } else {
        moveCells.push_back({Nib(lead >> 4), Nib(lead)});
      }
    }
    t.moveLeads = MakeBoxes<2>(std::move(moveCells));
    t.eucJpKernel = true;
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
      // The wider kernel's tables, and whether every entry fits its character's places.
      bool fits = true;
      for (unsigned b = 0; b < 0x100; ++b) {
        const Entry en = t.entry[0][b];
        if (t.kind[b] == kSingle && !(en & kFallback) && EntryLength(en) > 2) fits = false;
      }
      std::vector<Box<2>> otherCells;
      for (unsigned lead = 0x81; lead < 0x100; ++lead) {
        if (t.kind[lead] != kLead) continue;
        const int r = lead >= 0x81 && lead <= 0x83 ? static_cast<int>(lead - 0x81) : -1;
        bool moves = false;
        for (unsigned trail = 0; trail < 0x100; ++trail) {
          const unsigned index = lead << 8 | trail;
          if (cp932->pair[index] == 0) continue;
          const Entry en = t.entry[0][index];
          if (!(en & kFallback) && EntryLength(en) > 4) fits = false;
          if (Same(en)) continue;
          moves = true;
          if (r < 0) continue;
          if (trail < 0x40 || trail >= 0xC0) {
            t.tailStops |= static_cast<std::uint8_t>(1u << r);
            continue;
          }
          const auto b0 = static_cast<std::uint8_t>(en), b1 = static_cast<std::uint8_t>(en >> 8);
          const unsigned n = EntryLength(en);
          std::uint8_t code = 1;
          if (!(en & kFallback) && b0 >= 2 && (n == 1 || (n == 2 && b1 != 0))) {
            code = b0;
            if (n == 2) t.pairMarks[r][trail - 0x40] = b1;
          }
          t.pairRows[r][trail - 0x40] = code;
        }
        if (moves && r < 0) otherCells.push_back({Nib(lead >> 4), Nib(lead)});
      }
      t.otherLeads = MakeBoxes<2>(std::move(otherCells));
      t.cp932Wide = fits;
    }
  }
  if (marks) {
    // A half-width voiced mark joins the kana before it (ｶﾞ to ガ): each kana with each mark
    // as one entry, each mark alone as another. The mapping only tracks the kana whose entry
    // it writes; where a kana it copies would join differently from its parts, or one is
    // missing, marks send their lines to UTF-16.
    t.joinsMarks = true;
    for (int m = 0; m < 2; ++m) {
      const unsigned at = 0x3D + static_cast<unsigned>(m);
      t.markIndex[m] = halfIndex[at];
      const char16_t mark = static_cast<char16_t>(0xFF61 + at);
      t.markAlone[m] =
          halfOwn[at].empty() ? kFallback : entryOf(std::u16string_view(&mark, 1), halfOwn[at]);
    }
    std::u16string alone;
    for (unsigned k = 0; k < 63; ++k) {
      const char16_t kana = static_cast<char16_t>(0xFF61 + k);
      if (halfOwn[k].empty()) {
        t.joinsMarks = false;
        continue;
      }
      Entry& own = t.entry[0][halfIndex[k]];
      // A kana kept alone is not tracked as one that a mark joins.
      if (own & kKept) t.joinsMarks = false;
      for (int m = 0; m < 2; ++m) {
        const char16_t two[2] = {kana, static_cast<char16_t>(0xFF9E + m)};
        const std::string both = halfOwn[k] + halfOwn[0x3D + static_cast<unsigned>(m)];
        const Entry j = entryOf(std::u16string_view(two, 2), both);
        t.joined[halfIndex[k] & 0xFF][m] = j;
        if (!(j & kFallback))
          growth_ = std::max(growth_, (EntryLength(j) + both.size() - 1) / both.size());
        if (Same(own)) {
          // Copied, or never written: the mark must then make the same of itself alone.
          CharConvertInto(std::u16string_view(two, 2), chars_, alone);
          std::u16string parts;
          CharConvertInto(std::u16string_view(two, 1), chars_, parts);
          std::u16string tail;
          CharConvertInto(std::u16string_view(two + 1, 1), chars_, tail);
          if (alone != parts + tail || (j & kKept)) t.joinsMarks = false;
        }
      }
      if (!Same(own) && !(own & kFallback)) own |= kKana;
    }
    if (!t.joinsMarks) {
      for (unsigned k = 0; k < 63; ++k) {
        if (!halfOwn[k].empty()) t.entry[0][halfIndex[k]] &= ~kKana;
      }
    }
  }
  t.asciiStill = true;
  for (unsigned b = 0; b < 0x80; ++b) {
    for (int k = 0; k < states; ++k) t.asciiStill = t.asciiStill && Same(t.entry[k][b]);
  }
  // Where ASCII moves nearly every byte would be a stop: the plain loop does better.
  t.cp932Kernel = t.cp932Kernel && t.asciiStill;
  t.eucJpKernel = t.eucJpKernel && t.asciiStill;
  // The mapping for every line of the run, and the one where the vector kernels may run.
  plainMap_ = utf8_                 ? (proper ? MapUtf8Proper : MapUtf8)
              : !t.eucPairs.empty() ? MapEucJpPlaced
              : proper              ? MapPairsProper
                                    : MapPairs;
  vectorMap_ = plainMap_;
  wideMap_ = nullptr;
  if (t.anyKept && !utf8_) {
    keptMap_ = !t.eucPairs.empty() ? MapEucJpPlacedKept
               : proper            ? MapPairsProperKept
                                   : MapPairsKept;
  }
#if defined(__x86_64__)
  if (codec::avx2::Available() && !proper) {
    if (utf8_) {
      vectorMap_ = t.katakanaShift ? KatakanaUtf8 : t.narrowKernel ? NarrowUtf8 : MapUtf8Stops;
      if (vectorMap_ == NarrowUtf8 && codec::avx512::Available()) wideMap_ = NarrowUtf8Wide;
    } else if (t.cp932Kernel) {
      vectorMap_ = t.kanaShift ? KatakanaCp932 : t.placesKept ? PatchCp932Stops : MapCp932Stops;
      if (vectorMap_ == MapCp932Stops && t.cp932Wide && codec::avx512::Available()) {
        wideMap_ = MapCp932StopsWide;
      }
    } else if (t.eucJpKernel && t.eucPairs.empty()) {
      vectorMap_ = MapEucJpStops;
    }
  }
#endif
  active_ = true;
  linesAlike_ = !proper && head_.empty() && tail_.empty() && !expandTabs_ &&
                (space_ == SpaceConv::AsIs || mapSpaces) && Same(t.entry[0]['\r']) &&
                Same(t.entry[0]['\n']);
}

ByteConvert::~ByteConvert() = default;

std::size_t ByteConvert::Room(std::size_t n) const {
  return growth_ * n + head_.size() + tail_.size() + 64;
}

}  // namespace quindarel

#include "engine/line_stages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <variant>
#include <vector>

#include "codec/line_codec.h"

#include "engine/char_convert.h"
#include "engine/text_convert.h"

namespace quindarel {

namespace {

constexpr char16_t kIdeographicSpace = u'\u3000';
constexpr char16_t kTab = u'\t';

bool SpaceMapTouches(std::u16string_view s, SpaceConv op) {
  switch (op) {
    case SpaceConv::WideToNarrow:
      return s.find(kIdeographicSpace) != s.npos;
    case SpaceConv::NarrowToWide:
      return s.find(kBlank) != s.npos;
    case SpaceConv::SpaceToTab:
      return s.find_first_of(u" \u3000") != s.npos;
    default:
      return false;
  }
}

constexpr std::size_t kUnits = 0x10000;

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

// Which BMP units an encoding that does not hold them all writes, asked of its encoder one
// unit at a time as the lines meet them (a unit's bytes never depend on its neighbours in
// these encodings) and remembered for the process, so a run pays only for the units its text
// holds. Threads may ask at once: an answer is the same whoever finds it.
class LineStages::HeldUnits {
 public:
  explicit HeldUnits(TextEncoding encoding) : encoding_(encoding) {}

  // Each set is made by the first run that writes its encoding: a process writing UTF-8
  // clears none of their pages.
  static HeldUnits* Of(TextEncoding encoding) {
    switch (encoding) {
      case TextEncoding::Windows31J: {
        static HeldUnits windows31j(TextEncoding::Windows31J);
        return &windows31j;
      }
      case TextEncoding::EucJp: {
        static HeldUnits eucJp(TextEncoding::EucJp);
        return &eucJp;
      }
      case TextEncoding::Iso2022Jp: {
        static HeldUnits iso2022jp(TextEncoding::Iso2022Jp);
        return &iso2022jp;
      }
      default:
        return nullptr;  // the UTFs hold every character
    }
  }

  // Supplementary characters lie beyond the legacy encodings, whose sets these are.
  bool Holds(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      const std::uint64_t bit = std::uint64_t{1} << (c % 64);
      if ((known_[c / 64].load(std::memory_order_acquire) & bit) == 0) LearnLine(text.substr(i));
      if ((held_[c / 64].load(std::memory_order_relaxed) & bit) == 0) return false;
    }
    return true;
  }

 private:
  // Learns text's units up to the first the encoding cannot hold, and that one, by encoding
  // them once: a line new to the run costs one encoding, not one a unit.
  void LearnLine(std::u16string_view text) {
    std::string bytes(codec::MaxLineBytes(encoding_, text.size()), '\0');
    const std::ptrdiff_t made = codec::EncodeLine(encoding_, text, bytes.data());
    const std::size_t held = made >= 0 ? text.size() : static_cast<std::size_t>(-(made + 1));
    for (std::size_t i = 0; i < held; ++i) Mark(text[i], !IsSurrogate(text[i]));
    if (held < text.size()) Learn(text[held]);
  }

  void Learn(char16_t c) {
    char bytes[16];
    static_assert(sizeof bytes >= codec::kMaxIso2022JpPerUnit + codec::kIso2022JpLineExtra &&
                  sizeof bytes >= codec::kMaxBytesPerUnit);
    Mark(c,
         !IsSurrogate(c) && codec::EncodeLine(encoding_, std::u16string_view(&c, 1), bytes) >= 0);
  }

  // c is known from here on, and held if held.
  void Mark(char16_t c, bool held) {
    const std::uint64_t bit = std::uint64_t{1} << (c % 64);
    if (held) held_[c / 64].fetch_or(bit, std::memory_order_relaxed);
    known_[c / 64].fetch_or(bit, std::memory_order_release);
  }

  TextEncoding encoding_;
  std::array<std::atomic<std::uint64_t>, kUnits / 64> known_{};
  std::array<std::atomic<std::uint64_t>, kUnits / 64> held_{};
};

namespace {

// The length of the code point at text[i]: a surrogate pair, or a unit (alone, if a surrogate).
std::size_t CodePointAt(std::u16string_view text, std::size_t i) {
  return i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
                 text[i + 1] <= 0xDFFF
             ? 2
             : 1;
}

// The length of the character at text[i]: a surrogate pair, or a half-width kana with the
// voiced or semi-voiced mark after it that the kana conversions compose with it, as one.
std::size_t CharacterAt(std::u16string_view text, std::size_t i) {
  const char16_t c = text[i];
  if (c >= 0xFF61 && c <= 0xFF9D && i + 1 < text.size() &&
      (text[i + 1] == 0xFF9E || text[i + 1] == 0xFF9F)) {
    return 2;
  }
  return CodePointAt(text, i);
}

std::size_t CodePoints(std::u16string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += CodePointAt(text, i)) ++n;
  return n;
}

// Equality only, so a byte comparison will do.
bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         (a.data() == b.data() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

}  // namespace

LineStages::LineStages(const ConvSettings& s, std::int16_t tabWidth,
                       std::optional<TextEncoding> output)
    : held_(output ? HeldUnits::Of(*output) : nullptr),
      chars_(s.charConv),
      moreChars_(s.moreChars),
      allBlanks_(s.allBlanks),
      tabStops_(s.tabStops),
      affixPos_(s.affixText.empty() ? AffixPos::None : s.affixPos),
      affix_(s.affixText),
      expandTabs_(s.tabConv == TabConv::TabToSpace || s.tabStops > 0),
      tabWidth_(tabWidth) {
  if (s.spaceConv != SpaceConv::AsIs) spaces_.push_back(s.spaceConv);
  for (const SpaceConv op : s.moreSpaces) {
    if (op != SpaceConv::AsIs) spaces_.push_back(op);
  }
}

LineStages LineStages::Preview(const ConvSettings& s) {
  const std::optional<std::int16_t> width = TabWidth(s);
  LineStages plan(s, width.value_or(0));
  plan.keepBlankLines_ = true;
  if (!width && s.tabStops <= 0) plan.expandTabs_ = false;
  return plan;
}

LineStages::Output LineStages::Convert(std::u16string_view read) {
  if (!IsMapping(chars_)) return Finish(read, read, true);
  const std::size_t kept = Map(read, chars_, mapped_);
  Output o = Finish(mapped_, read, true);
  if (o.kind != Output::Dropped) o.kept += kept;
  return o;
}

LineStages::Output LineStages::Finish(std::u16string_view text, std::u16string_view read,
                                      bool sole) {
  std::u16string_view cur = text;
  std::size_t kept = 0;
  for (const CharStep& step : moreChars_) {
    std::u16string& to = Other(cur);
    kept += Map(cur, step, to);
    cur = to;
  }
  const std::optional<std::u16string_view> out = Apply(cur);
  if (!out) return {Output::Dropped, {}};
  if (sole && SameText(*out, read)) return {Output::Unchanged, read, kept};
  return {Output::Text, *out, kept};
}

std::size_t LineStages::Map(std::u16string_view in, const CharStep& step, std::u16string& out) {
  CharStepInto(in, step, out);
  if (held_ == nullptr || held_->Holds(out)) return 0;
  return KeepUnheld(in, step, out);
}

std::size_t LineStages::KeepUnheld(std::u16string_view in, const CharStep& step,
                                   std::u16string& out) {
  keptOut_.clear();
  std::size_t kept = 0;
  // Where each character's result depends on it alone, the line's result is those of its
  // characters one after another: each is kept or not on its own.
  pieces_.clear();
  std::vector<std::size_t>& ends = ends_;
  ends.clear();
  // A unit's result alone never changes: under the plan's own conversion, where results do not
  // depend on the neighbours, each is worked out once and remembered.
  const CharConv* conv = std::get_if<CharConv>(&step);
  const bool cache = conv != nullptr && *conv == chars_ && chars_ != CharConv::ToProper;
  if (cache && pieceCache_.empty()) pieceCache_.assign(std::size_t{1} << 16, 0);
  constexpr std::uint64_t kPieceKnown = std::uint64_t{1} << 63;
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t n = CharacterAt(in, i);
    if (cache && n == 1) {
      std::uint64_t& c = pieceCache_[in[i]];
      if (c == 0) {
        CharStepInto(in.substr(i, 1), step, piece_);
        c = kPieceKnown | std::uint64_t{std::min<std::size_t>(piece_.size(), 3)} << 32;
        if (piece_.size() <= 2) {
          for (std::size_t k = 0; k < piece_.size(); ++k) {
            c |= std::uint64_t{piece_[k]} << (16 * k);
          }
        }
      }
      const auto len = static_cast<unsigned>(c >> 32 & 3);
      if (len < 3) {
        for (unsigned k = 0; k < len; ++k) pieces_ += static_cast<char16_t>(c >> (16 * k));
      } else {
        CharStepInto(in.substr(i, 1), step, piece_);
        pieces_ += piece_;
      }
    } else {
      CharStepInto(in.substr(i, n), step, piece_);
      pieces_ += piece_;
    }
    ends.push_back(pieces_.size());
    i += n;
  }
  if (SameText(pieces_, out)) {
    std::size_t from = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < in.size(); ++k) {
      const std::size_t n = CharacterAt(in, i);
      const std::u16string_view result = std::u16string_view(pieces_).substr(from, ends[k] - from);
      if (held_->Holds(result)) {
        keptOut_ += result;
      } else {
        keptOut_ += in.substr(i, n);
        ++kept;
      }
      from = ends[k];
      i += n;
    }
  } else if (CodePoints(in) == CodePoints(out)) {
    // A result that depends on the neighbours (the case of a word's first letter) is one code
    // point for one: each is kept or not in its place.
    for (std::size_t i = 0, o = 0; i < in.size();) {
      const std::size_t n = CodePointAt(in, i);
      const std::size_t m = CodePointAt(out, o);
      const std::u16string_view result = std::u16string_view(out).substr(o, m);
      if (held_->Holds(result)) {
        keptOut_ += result;
      } else {
        keptOut_ += in.substr(i, n);
        ++kept;
      }
      i += n;
      o += m;
    }
  } else {
    return 0;  // no way to tell the characters apart: the writer names the line
  }
  out.swap(keptOut_);
  return kept;
}

std::u16string& LineStages::Other(std::u16string_view cur) {
  // std::less orders any two pointers, not only those into one array.
  const std::less<const char16_t*> before;
  const char16_t* p = cur.data();
  const std::u16string& first = scratch_[0];
  const bool inFirst =
      !first.empty() && !before(p, first.data()) && !before(first.data() + first.size(), p);
  return scratch_[inFirst ? 1 : 0];
}

std::u16string_view LineStages::Trim(std::u16string_view s, bool left, bool right) const {
  return allBlanks_ ? TrimAllBlanks(s, left, right) : TrimBlanks(s, left, right);
}

std::optional<std::u16string_view> LineStages::Apply(std::u16string_view in) {
  std::u16string_view cur = in;
  for (const SpaceConv op : spaces_) {
    switch (op) {
      case SpaceConv::TrimLeft:
        cur = Trim(cur, true, false);
        break;
      case SpaceConv::TrimRight:
        cur = Trim(cur, false, true);
        break;
      case SpaceConv::TrimBoth:
        cur = Trim(cur, true, true);
        break;
      case SpaceConv::BlankLineDel:
        cur = Trim(cur, true, true);
        if (cur.empty() && !keepBlankLines_) return std::nullopt;
        break;
      case SpaceConv::WideToNarrow:
      case SpaceConv::NarrowToWide:
      case SpaceConv::SpaceToTab:
        if (SpaceMapTouches(cur, op)) {
          std::u16string& to = Other(cur);
          to.assign(cur);
          SpaceMapInPlace(to, op);
          cur = to;
        }
        break;
      case SpaceConv::AsIs:
        break;
    }
  }
  if (affixPos_ == AffixPos::LineHead) {
    affixed_.assign(affix_);
    affixed_.append(cur);
    cur = affixed_;
  } else if (affixPos_ == AffixPos::LineEnd) {
    affixed_.assign(cur);
    affixed_.append(affix_);
    cur = affixed_;
  }
  if (expandTabs_ && cur.find(kTab) != cur.npos) {
    if (tabStops_ > 0) {
      TabStopsInto(cur, tabStops_, tabbed_);
    } else {
      TabExpandInto(cur, tabWidth_, tabbed_);
    }
    cur = tabbed_;
  }
  return cur;
}

}  // namespace quindarel

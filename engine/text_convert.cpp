#include "engine/text_convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/char_convert.h"
#include "engine/char_tables.h"

namespace quindarel {

namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';
constexpr char16_t kTab = u'\t';
constexpr char16_t kIdeographicSpace = 0x3000;

// The line model: a CR ends a line and every LF is dropped. line(l) is called for each
// CR-ended line, final(l) for what follows the last CR when it is not empty. A line is a view
// of text itself unless it holds an LF; then it is a copy with the LFs taken out.
template <class Line, class Final>
void WalkLines(std::u16string_view text, Line line, Final final) {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  std::u16string joined;
  for (;;) {
    while (p < end && *p == kLf) ++p;  // the LF of CR LF, or leading LFs: not part of a line
    const char16_t* cr = detail::FindEither(p, end, kCr, kLf);
    std::u16string_view l(p, static_cast<std::size_t>(cr - p));
    if (cr < end && *cr == kLf) {
      cr = detail::Find(cr, end, kCr);
      joined.clear();
      for (const char16_t* q = p; q < cr; ++q) {
        if (*q != kLf) joined.push_back(*q);
      }
      l = joined;
    }
    if (cr == end) {
      // The final segment: tested before conversion, written without a line break.
      if (!l.empty()) final(l);
      return;
    }
    line(l);
    p = cr + 1;
  }
}

// The line model, writing straight into out through a pointer: out is sized once for the
// longest possible result (every line may gain an LF and extraPerLine units). emit(line, w)
// writes the converted line at w and returns the end of what it wrote.
template <class Emit>
void Rebuild(std::u16string_view text, bool dropEmpty, std::size_t extraPerLine,
             std::u16string& out, Emit emit) {
  const std::size_t lines = detail::Count(text.data(), text.data() + text.size(), kCr) + 1;
  out.resize(text.size() + lines * (1 + extraPerLine));
  char16_t* w = out.data();
  WalkLines(
      text,
      [&](std::u16string_view line) {
        char16_t* const before = w;
        w = emit(line, w);
        if (!dropEmpty || w != before) {
          w[0] = kCr;
          w[1] = kLf;
          w += 2;
        }
      },
      [&](std::u16string_view line) { w = emit(line, w); });
  out.resize(static_cast<std::size_t>(w - out.data()));
}

char16_t* Put(char16_t* w, std::u16string_view s) {
  std::char_traits<char16_t>::copy(w, s.data(), s.size());
  return w + s.size();
}

std::u16string Trim(std::u16string_view text, bool left, bool right, bool dropEmpty) {
  std::u16string out;
  Rebuild(text, dropEmpty, 0, out, [left, right](std::u16string_view line, char16_t* w) {
    return Put(w, TrimBlanks(line, left, right));
  });
  return out;
}

}  // namespace

std::u16string_view TrimBlanks(std::u16string_view line, bool left, bool right) {
  std::size_t b = 0;
  std::size_t e = line.size();
  // Margins are short: eight units at a time tell where they end without a loop.
  if (left) {
#if defined(__SSE2__)
    while (e - b >= 8) {
      const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + b)),
                          _mm_set1_epi16(static_cast<short>(kBlank)))));
      if (blanks != 0xFFFF) {
        b += static_cast<std::size_t>(__builtin_ctz(~blanks)) / 2;
        break;
      }
      b += 8;
    }
#endif
    while (b < e && line[b] == kBlank) ++b;
  }
  if (right) {
#if defined(__SSE2__)
    while (e - b >= 8) {
      const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + e - 8)),
                          _mm_set1_epi16(static_cast<short>(kBlank)))));
      if (blanks != 0xFFFF) {
        // The last unit that is no blank is lane (31 - clz) / 2 of the eight.
        const auto last = static_cast<std::size_t>(31 - __builtin_clz(~blanks & 0xFFFFu)) / 2;
        e -= 7 - last;
        break;
      }
      e -= 8;
    }
#endif
    while (e > b && line[e - 1] == kBlank) --e;
  }
  return line.substr(b, e - b);
}

std::u16string LineRebuild(std::u16string_view text, const PerLine& perLine, bool dropEmpty) {
  // perLine may return anything, so this one appends instead of sizing out up front.
  std::u16string out;
  WalkLines(
      text,
      [&](std::u16string_view line) {
        const std::u16string r = perLine(line);
        if (!dropEmpty || !r.empty()) {
          out += r;
          out += u"\r\n";
        }
      },
      [&](std::u16string_view line) { out += perLine(line); });
  return out;
}

std::u16string SpaceConvert(std::u16string_view text, SpaceConv op) {
  switch (op) {
    case SpaceConv::TrimLeft:
      return Trim(text, true, false, false);
    case SpaceConv::TrimRight:
      return Trim(text, false, true, false);
    case SpaceConv::TrimBoth:
      return Trim(text, true, true, false);
    case SpaceConv::BlankLineDel:
      return Trim(text, true, true, true);
    case SpaceConv::WideToNarrow:
    case SpaceConv::NarrowToWide:
    case SpaceConv::SpaceToTab: {
      std::u16string out(text);
      SpaceMapInPlace(out, op);
      return out;
    }
    case SpaceConv::AsIs:
      break;
  }
  return std::u16string(text);
}

void SpaceMapInPlace(std::u16string& s, SpaceConv op) {
  // One plain loop per entry, so each compiles to a vector loop.
  const auto replace = [&s](auto isFrom, char16_t to) {
    for (char16_t& c : s) c = isFrom(c) ? to : c;
  };
  switch (op) {
    case SpaceConv::WideToNarrow:
      replace([](char16_t c) { return c == kIdeographicSpace; }, kBlank);
      break;
    case SpaceConv::NarrowToWide:
      replace([](char16_t c) { return c == kBlank; }, kIdeographicSpace);
      break;
    case SpaceConv::SpaceToTab:
      replace([](char16_t c) { return c == kBlank || c == kIdeographicSpace; }, kTab);
      break;
    default:
      break;
  }
}

std::u16string AffixAdd(std::u16string_view text, AffixPos pos, std::u16string_view affix) {
  if (pos == AffixPos::None) return std::u16string(text);
  std::u16string out;
  const bool head = pos == AffixPos::LineHead;
  Rebuild(text, false, affix.size(), out, [head, affix](std::u16string_view line, char16_t* w) {
    if (head) w = Put(w, affix);
    w = Put(w, line);
    if (!head) w = Put(w, affix);
    return w;
  });
  return out;
}

std::u16string TabExpand(std::u16string_view text, std::int16_t width) {
  std::u16string out;
  TabExpandInto(text, width, out);
  return out;
}

void TabExpandInto(std::u16string_view text, std::int16_t width, std::u16string& out) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  const std::size_t tabs = detail::Count(p, end, kTab);
  out.clear();
  out.reserve(text.size() - tabs + tabs * w);
  for (;;) {
    const char16_t* tab = detail::Find(p, end, kTab);
    out.append(p, static_cast<std::size_t>(tab - p));
    if (tab == end) return;
    out.append(w, kBlank);
    p = tab + 1;
  }
}

std::u16string LineBreakDel(std::u16string_view text) {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  std::u16string out;
  out.reserve(text.size());
  for (;;) {
    const char16_t* brk = detail::FindEither(p, end, kCr, kLf);
    out.append(p, static_cast<std::size_t>(brk - p));
    if (brk == end) return out;
    p = brk + 1;
  }
}

std::optional<std::u16string> TextConvert(std::u16string_view text, const ConvSettings& settings) {
  // The width is settled before anything is converted, so a refused run changes nothing.
  std::int16_t width = 0;
  if (settings.tabConv == TabConv::TabToSpace) {
    const auto w = TabWidth(settings);
    if (!w) return std::nullopt;
    width = *w;
  }
  std::u16string t(text);
  if (settings.charConv != CharConv::AsIs) t = CharConvert(t, settings.charConv);
  if (settings.spaceConv != SpaceConv::AsIs) t = SpaceConvert(t, settings.spaceConv);
  if (settings.affixPos != AffixPos::None) t = AffixAdd(t, settings.affixPos, settings.affixText);
  if (settings.tabConv == TabConv::TabToSpace) t = TabExpand(t, width);
  if (settings.breakConv == BreakConv::BreakDel) t = LineBreakDel(t);
  return t;
}

std::u16string_view TrimAllBlanks(std::u16string_view line, bool left, bool right) {
  const auto blank = [](char16_t c) { return c == kBlank || c == kIdeographicSpace || c == kTab; };
  std::size_t b = 0;
  std::size_t e = line.size();
  if (left) {
    while (b < e && blank(line[b])) ++b;
  }
  if (right) {
    while (e > b && blank(line[e - 1])) --e;
  }
  return line.substr(b, e - b);
}

namespace {

// The columns of the character at text[i], whose length goes to len.
int ColumnsAt(std::u16string_view text, std::size_t i, std::size_t& len) {
  const char16_t c = text[i];
  if (c >= 0x20 && c < 0x7F) {
    len = 1;
    return 1;
  }
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    len = 2;
    return detail::ColumnsOf(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                             (text[i + 1] - 0xDC00));
  }
  len = 1;
  return detail::ColumnsOf(c);
}

}  // namespace

void TabStopsInto(std::u16string_view text, std::int16_t stops, std::u16string& out) {
  const std::size_t every = stops > 0 ? static_cast<std::size_t>(stops) : 1;
  out.clear();
  out.reserve(text.size() + every);
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    if (c == kTab) {
      out.append(every - column % every, kBlank);
      column += every - column % every;
      ++i;
      continue;
    }
    std::size_t len = 1;
    if (c == kCr || c == kLf) {
      column = 0;
    } else {
      column += static_cast<std::size_t>(ColumnsAt(text, i, len));
    }
    out.append(text.substr(i, len));
    i += len;
  }
}

std::u16string TabStopsExpand(std::u16string_view text, std::int16_t stops) {
  std::u16string out;
  TabStopsInto(text, stops, out);
  return out;
}

std::size_t DisplayColumns(std::u16string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0, len = 1; i < text.size(); i += len) {
    columns += static_cast<std::size_t>(ColumnsAt(text, i, len));
  }
  return columns;
}

}  // namespace quindarel

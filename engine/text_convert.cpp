#include "engine/text_convert.h"

#include <utility>

#include "engine/char_convert.h"
#include "engine/char_tables.h"

namespace quindarel {

namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';
constexpr char16_t kTab = u'\t';
constexpr char16_t kIdeographicSpace = 0x3000;

// The line model with the line's conversion appending straight to out, so that no line is
// copied unless it holds an LF. emit(line, out) appends the converted line.
template <class Emit>
void Rebuild(std::u16string_view text, bool dropEmpty, std::u16string& out, Emit emit) {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  std::u16string joined;  // a line with its LFs taken out, only when it has any
  for (;;) {
    while (p < end && *p == kLf) ++p;  // the LF of CR LF, or leading LFs: not part of a line
    const char16_t* cr = detail::Find(p, end, kCr);
    std::u16string_view line(p, static_cast<std::size_t>(cr - p));
    if (detail::Find(p, cr, kLf) != cr) {
      joined.clear();
      for (const char16_t* q = p; q < cr; ++q) {
        if (*q != kLf) joined.push_back(*q);
      }
      line = joined;
    }
    if (cr == end) {
      // The final segment: tested before conversion, written without a line break.
      if (!line.empty()) emit(line, out);
      return;
    }
    const std::size_t before = out.size();
    emit(line, out);
    if (!dropEmpty || out.size() != before) out.append(u"\r\n", 2);
    p = cr + 1;
  }
}

// Room for the text, one more unit per line (a lone CR becomes CR LF) and extra per line.
void ReserveLines(std::u16string& out, std::u16string_view text, std::size_t extraPerLine) {
  const std::size_t lines = detail::Count(text.data(), text.data() + text.size(), kCr) + 1;
  out.reserve(text.size() + lines * (1 + extraPerLine));
}

std::u16string Trim(std::u16string_view text, bool left, bool right, bool dropEmpty) {
  std::u16string out;
  ReserveLines(out, text, 0);
  Rebuild(text, dropEmpty, out, [left, right](std::u16string_view line, std::u16string& o) {
    o.append(TrimBlanks(line, left, right));
  });
  return out;
}

// Replaces every unit from with to.
std::u16string Replace(std::u16string_view text, char16_t from, char16_t to) {
  std::u16string out(text);
  for (char16_t& c : out) c = c == from ? to : c;
  return out;
}

}  // namespace

std::u16string_view TrimBlanks(std::u16string_view line, bool left, bool right) {
  std::size_t b = 0;
  std::size_t e = line.size();
  if (left) {
    while (b < e && line[b] == kBlank) ++b;
  }
  if (right) {
    while (e > b && line[e - 1] == kBlank) --e;
  }
  return line.substr(b, e - b);
}

std::u16string LineRebuild(std::u16string_view text, const PerLine& perLine, bool dropEmpty) {
  std::u16string out;
  Rebuild(text, dropEmpty, out,
          [&perLine](std::u16string_view line, std::u16string& o) { o.append(perLine(line)); });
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
      return Replace(text, kIdeographicSpace, kBlank);
    case SpaceConv::NarrowToWide:
      return Replace(text, kBlank, kIdeographicSpace);
    case SpaceConv::SpaceToTab: {
      std::u16string out(text);
      for (char16_t& c : out) c = (c == kBlank || c == kIdeographicSpace) ? kTab : c;
      return out;
    }
    case SpaceConv::AsIs:
      break;
  }
  return std::u16string(text);
}

std::u16string AffixAdd(std::u16string_view text, AffixPos pos, std::u16string_view affix) {
  if (pos == AffixPos::None) return std::u16string(text);
  std::u16string out;
  ReserveLines(out, text, affix.size());
  const bool head = pos == AffixPos::LineHead;
  Rebuild(text, false, out, [head, affix](std::u16string_view line, std::u16string& o) {
    if (head) o.append(affix);
    o.append(line);
    if (!head) o.append(affix);
  });
  return out;
}

std::u16string TabExpand(std::u16string_view text, std::int16_t width) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  const std::size_t tabs = detail::Count(p, end, kTab);
  std::u16string out;
  out.reserve(text.size() - tabs + tabs * w);
  for (;;) {
    const char16_t* tab = detail::Find(p, end, kTab);
    out.append(p, static_cast<std::size_t>(tab - p));
    if (tab == end) return out;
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

}  // namespace quindarel

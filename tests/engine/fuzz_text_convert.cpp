// libFuzzer target for the whole-text conversion: the first bytes choose the settings, the
// rest is the text (UTF-16, two bytes a unit). Besides crashes and sanitizer reports it
// checks what must hold for every setting.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/char_convert.h"
#include "engine/conv_settings.h"
#include "engine/text_convert.h"

using namespace quindarel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::u16string_view kWidths[] = {u"",     u"0",    u"1",     u"2.5",   u"3.5",
                                           u"-1",   u"-0.4", u"40000", u"1e999", u"abc",
                                           u" 1 2", u"4x",   u"1e2",   u"300"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  ConvSettings s;
  s.charConv = static_cast<CharConv>(data[0] % 9);
  s.spaceConv = static_cast<SpaceConv>(data[1] % 8);
  s.breakConv = static_cast<BreakConv>(data[2] % 2);
  s.affixPos = static_cast<AffixPos>(data[3] % 3);
  s.tabConv = static_cast<TabConv>(data[4] % 2);
  s.tabWidthText = std::u16string(kWidths[data[5] % std::size(kWidths)]);
  const std::size_t affixLen = data[6] % 4;
  const std::uint8_t split = data[7];
  data += 8;
  size -= 8;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  s.affixText = text.substr(0, affixLen);

  const auto result = TextConvert(text, s);
  const bool refused = s.tabConv == TabConv::TabToSpace && !TabWidth(s).has_value();
  Check(result.has_value() != refused);
  if (!result) return 0;
  if (s.charConv == CharConv::AsIs && s.spaceConv == SpaceConv::AsIs &&
      s.breakConv == BreakConv::AsIs && s.affixPos == AffixPos::None &&
      s.tabConv == TabConv::AsIs) {
    Check(*result == text);
  }
  if (s.breakConv == BreakConv::BreakDel) {
    Check(result->find_first_of(u"\r\n") == std::u16string::npos);
  }
  if (text.empty()) Check(result->empty());

  // The per-line form agrees with the whole-text one, into a buffer already in use.
  const std::u16string whole = CharConvert(text, s.charConv);
  std::u16string reused(split, u'x');
  CharConvertInto(text, s.charConv, reused);
  Check(reused == whole);
  for (CharConv k : {CharConv::ToUpper, CharConv::ToLower, CharConv::ToProper, CharConv::ToWide,
                     CharConv::ToNarrow, CharConv::ToKatakana, CharConv::ToHiragana}) {
    const std::u16string r = CharConvert(text, k);
    // Line breaks and tabs are never made or lost by a mapping.
    for (char16_t c : {u'\r', u'\n', u'\t'}) {
      std::size_t a = 0, b = 0;
      for (char16_t u : text) a += u == c;
      for (char16_t u : r) b += u == c;
      Check(a == b);
    }
  }

  // The classes: in place or into a used buffer alike; line breaks and tabs kept; the four of
  // one direction, one after another, are the whole width conversion.
  std::u16string wide = text;
  std::u16string narrow = text;
  for (int k = 0; k < 8; ++k) {
    const auto kind = static_cast<ClassWidth>(k);
    const std::u16string r = ClassWidthConvert(text, kind);
    std::u16string into(split, u'x');
    ClassWidthInto(text, kind, into);
    Check(into == r);
    for (char16_t c : {u'\r', u'\n', u'\t'}) {
      std::size_t a = 0, b = 0;
      for (char16_t u : text) a += u == c;
      for (char16_t u : r) b += u == c;
      Check(a == b);
    }
    std::u16string& whole = k % 2 == 0 ? wide : narrow;
    whole = ClassWidthConvert(whole, kind);
  }
  Check(wide == CharConvert(text, CharConv::ToWide));
  Check(narrow == CharConvert(text, CharConv::ToNarrow));

  // Tab stops leave no tab, and every tab moves the text after it to a stop.
  const auto stops = static_cast<std::int16_t>(1 + split % 12);
  const std::u16string expanded = TabStopsExpand(text, stops);
  Check(expanded.find(u'\t') == std::u16string::npos);
  if (text.find_first_of(u"\r\n") == std::u16string::npos) {
    const std::size_t lastTab = text.rfind(u'\t');
    if (lastTab != std::u16string::npos) {
      const std::u16string_view after = std::u16string_view(text).substr(lastTab + 1);
      const std::u16string_view head =
          std::u16string_view(expanded).substr(0, expanded.size() - after.size());
      Check(DisplayColumns(head) % static_cast<std::size_t>(stops) == 0);
    }
  }

  // The trims with U+3000 and the tab take at least what the window's take.
  for (const bool left : {false, true}) {
    const std::u16string_view all = TrimAllBlanks(text, left, !left);
    Check(all.size() <= TrimBlanks(text, left, !left).size());
    if (!all.empty()) {
      const char16_t c = left ? all.front() : all.back();
      Check(c != u' ' && c != u'\u3000' && c != u'\t');
    }
  }

  // Tag deletion carried across a split equals deletion of the whole.
  const std::size_t at = text.empty() ? 0 : split % (text.size() + 1);
  bool inside = false;
  std::u16string parts;
  HtmlTagDelInto(std::u16string_view(text).substr(0, at), inside, parts);
  HtmlTagDelInto(std::u16string_view(text).substr(at), inside, parts);
  Check(parts == HtmlTagDel(text));
  return 0;
}

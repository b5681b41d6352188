/*
 * Turns arguments and messages between UTF-8 and UTF-16 and holds the tables of choice names for
 * the command line. The lookup templates in the header search a table through ChoiceNames and cast
 * the index found to the enumeration, so table order carries meaning. Message text stays UTF-16
 * until OneLine makes it printable through Utf8Of.
 */
#include "app/cli_text.h"

#include <signal.h>

#include <array>

#include "codec/codec.h"
#include "engine/file_convert.h"
#include "engine/outcome_text.h"

namespace quindarel {

namespace {

// An entry's position is its enumerator's value: "upper" is at index 1, so ChoiceByOption returns
// static_cast<CharConv>(1). Reordering this or another table here, without its enumeration, would
// silently select a different conversion.
constexpr std::array<ChoiceName, 9> kCharNames = {{
    {"as-is", "AsIs"},
    {"upper", "ToUpper"},
    {"lower", "ToLower"},
    {"proper", "ToProper"},
    {"wide", "ToWide"},
    {"narrow", "ToNarrow"},
    {"katakana", "ToKatakana"},
    {"hiragana", "ToHiragana"},
    {"strip-tags", "TagDel"},
}};
// The width entries touch spaces only: "narrow-space" is the ideographic space made narrow.
constexpr std::array<ChoiceName, 8> kSpaceNames = {{
    {"as-is", "AsIs"},
    {"trim-left", "TrimLeft"},
    {"trim-right", "TrimRight"},
    {"trim", "TrimBoth"},
    {"narrow-space", "WideToNarrow"},
    {"wide-space", "NarrowToWide"},
    {"space-to-tab", "SpaceToTab"},
    {"delete-blank-lines", "BlankLineDel"},
}};
// Of the command line alone: one class of characters at a time.
constexpr std::array<ChoiceName, 8> kClassNames = {{
    {"wide-kana", "WideKana"},
    {"narrow-kana", "NarrowKana"},
    {"wide-alnum", "WideAlnum"},
    {"narrow-alnum", "NarrowAlnum"},
    {"wide-symbol", "WideSymbol"},
    {"narrow-symbol", "NarrowSymbol"},
    {"wide-space", "WideSpace"},
    {"narrow-space", "NarrowSpace"},
}};
constexpr std::array<ChoiceName, 2> kBreakNames = {{{"as-is", "AsIs"}, {"delete", "BreakDel"}}};
constexpr std::array<ChoiceName, 3> kAffixNames = {
    {{"none", "None"}, {"line-head", "LineHead"}, {"line-end", "LineEnd"}}};

static_assert(kCharNames.size() == 9 && kSpaceNames.size() == 8);

}  // namespace

// The spans returned here and below view constants with static storage, so callers may keep them.
template <>
std::span<const ChoiceName> ChoiceNames<CharConv>() {
  return kCharNames;
}
template <>
std::span<const ChoiceName> ChoiceNames<SpaceConv>() {
  return kSpaceNames;
}
template <>
std::span<const ChoiceName> ChoiceNames<ClassWidth>() {
  return kClassNames;
}
template <>
std::span<const ChoiceName> ChoiceNames<BreakConv>() {
  return kBreakNames;
}
template <>
std::span<const ChoiceName> ChoiceNames<AffixPos>() {
  return kAffixNames;
}

// One unit per byte is room enough: a three-byte sequence becomes one UTF-16 unit and a four-byte
// one becomes two. A negative count from the decoder means malformed input and gives no value.
std::optional<std::u16string> Utf16OfArgument(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  const auto n = codec::DecodeUtf8(bytes.data(), bytes.size(), out.data());
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Sized for the worst case first, then cut to the length the encoder reports.
std::string Utf8Of(std::u16string_view text) {
  std::string out(text.size() * codec::kMaxUtf8PerUnit, '\0');
  out.resize(codec::EncodeUtf8Replacing(text, out.data()));
  return out;
}

// Text gathers in part and is encoded a sentence at a time, which keeps surrogate pairs whole. The
// loop runs one step past the end to emit the last sentence without a break after it. With the
// default break, "A\rB\n" becomes "A B?"; a message ending in CR ends with the break.
std::string OneLine(std::u16string_view message, std::string_view sentenceBreak) {
  std::string out;
  std::u16string part;
  for (std::size_t i = 0; i <= message.size(); ++i) {
    if (i == message.size() || message[i] == u'\r') {
      out += Utf8Of(part);
      if (i < message.size()) out += sentenceBreak;
      part.clear();
      continue;
    }
    const char16_t c = message[i];
    // C0, DEL and C1: a terminal may act on any of them.
    part += c < 0x20 || (c >= 0x7f && c < 0xa0) ? u'?' : c;
  }
  return out;
}

// A signal without a case is shown by number, so 10 gives "シグナル 10".
std::u16string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return u"SIGINT";
    case SIGTERM:
      return u"SIGTERM";
    case SIGHUP:
      return u"SIGHUP";
    case SIGQUIT:
      return u"SIGQUIT";
    default:
      return u"シグナル " + Decimal(signal);
  }
}

std::u16string NameList(const std::vector<std::filesystem::path>& names) {
  if (names.empty()) return u"なし";
  std::u16string list;
  for (const auto& name : names) {
    if (!list.empty()) list += u"、";
    list += PathShown(name);
  }
  return list;
}

}  // namespace quindarel

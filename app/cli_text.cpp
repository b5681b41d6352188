#include "app/cli_text.h"

#include <array>

#include "codec/codec.h"

namespace quindarel {

namespace {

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

std::optional<std::u16string> Utf16OfArgument(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  const auto n = codec::DecodeUtf8(bytes.data(), bytes.size(), out.data());
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Utf8Of(std::u16string_view text) {
  std::string out(text.size() * codec::kMaxUtf8PerUnit, '\0');
  out.resize(codec::EncodeUtf8Replacing(text, out.data()));
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes (no overlong form, no
// surrogate, nothing past U+10FFFF), or 0.
std::size_t Utf8SequenceAt(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b = at(0);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    n = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3;
    if (b == 0xe0) low = 0xa0;
    if (b == 0xed) high = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4;
    if (b == 0xf0) low = 0x90;
    if (b == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (bytes.size() < n || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return n;
}

}  // namespace

std::string ShownName(std::string_view bytes) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  std::size_t run = 0;  // the start of the valid text not yet shown
  const auto escape = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  };
  const auto showRun = [&](std::size_t end) {
    if (end <= run) return;
    const std::string_view text = bytes.substr(run, end - run);
    if (const auto utf16 = Utf16OfArgument(text)) {
      out += OneLine(*utf16);
    } else {
      for (const char c : text) escape(static_cast<unsigned char>(c));  // not expected
    }
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8SequenceAt(bytes.substr(i));
    if (n > 0) {
      i += n;
      continue;
    }
    showRun(i);
    escape(static_cast<unsigned char>(bytes[i]));
    run = ++i;
  }
  showRun(bytes.size());
  return out;
}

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

}  // namespace quindarel

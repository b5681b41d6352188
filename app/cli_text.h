#pragma once

// What the command-line tools share: the text of arguments and messages, and the names by
// which the choices are given on a command line.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conv_settings.h"

namespace quindarel {

// The converter's name, as its messages and summaries begin.
inline constexpr std::string_view kProgram = "quindarel-convert";

// Arguments arrive as UTF-8 (the locale's charset on Debian); nothing when they are not.
std::optional<std::u16string> Utf16OfArgument(std::string_view bytes);
// For showing: a unit that cannot be written (a lone surrogate) becomes U+FFFD.
std::string Utf8Of(std::u16string_view text);

// A message as one terminal line: the CR between two sentences becomes sentenceBreak, and
// any other control character (a file name may hold a line feed or an escape) becomes "?",
// so that a name can neither break the line nor drive the terminal.
std::string OneLine(std::u16string_view message, std::string_view sentenceBreak = " ");

// A signal as the interrupt message names it ("SIGINT").
std::u16string SignalName(int signal);

// Names as a message lists them, escaped as messages show a name: "a.txt、b.txt", or "なし".
std::u16string NameList(const std::vector<std::filesystem::path>& names);

// One entry of a choice list: its name on the converter's command line and its enumerator's
// name (the developer tools' spelling). In list order.
struct ChoiceName {
  std::string_view option;
  std::string_view enumerator;
};

template <class E>
std::span<const ChoiceName> ChoiceNames();
template <>
std::span<const ChoiceName> ChoiceNames<CharConv>();
template <>
std::span<const ChoiceName> ChoiceNames<SpaceConv>();
template <>
std::span<const ChoiceName> ChoiceNames<ClassWidth>();
template <>
std::span<const ChoiceName> ChoiceNames<BreakConv>();
template <>
std::span<const ChoiceName> ChoiceNames<AffixPos>();

template <class E>
std::optional<E> ChoiceByOption(std::string_view name) {
  const auto names = ChoiceNames<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].option == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class E>
std::optional<E> ChoiceByEnumerator(std::string_view name) {
  const auto names = ChoiceNames<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].enumerator == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace quindarel

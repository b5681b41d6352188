#include "engine/conv_settings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quindarel {

namespace {

constexpr std::array<std::u16string_view, 9> kCharLabels = {
    u"そのまま",  u"小文字→大文字", u"大文字→小文字", u"単語の先頭を大文字", u"半角→全角",
    u"全角→半角", u"かな→カナ",     u"カナ→かな",     u"HTMLタグの削除",
};
constexpr std::array<std::u16string_view, 8> kSpaceLabels = {
    u"そのまま",  u"左余白の削除", u"右余白の削除", u"左右余白の削除",
    u"全角→半角", u"半角→全角",    u"空白→タブ",    u"空白行の削除",
};
constexpr std::array<std::u16string_view, 2> kBreakLabels = {u"そのまま", u"削除"};
constexpr std::array<std::u16string_view, 3> kAffixLabels = {u"なし", u"行頭", u"行末"};
constexpr std::array<std::u16string_view, 2> kTabLabels = {u"そのまま", u"空白に変換"};

}  // namespace

template <>
std::span<const std::u16string_view> Labels<CharConv>() {
  return kCharLabels;
}
template <>
std::span<const std::u16string_view> Labels<SpaceConv>() {
  return kSpaceLabels;
}
template <>
std::span<const std::u16string_view> Labels<BreakConv>() {
  return kBreakLabels;
}
template <>
std::span<const std::u16string_view> Labels<AffixPos>() {
  return kAffixLabels;
}
template <>
std::span<const std::u16string_view> Labels<TabConv>() {
  return kTabLabels;
}

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Blanks and tabs never interrupt a number: "1 2" reads as 12.
bool IsSkipped(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

double LeadingNumber(std::u16string_view text) {
  // Gathers the number's characters (without the skipped blanks) as plain ASCII and lets
  // from_chars do the correctly rounded conversion.
  std::string number;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skip = [&] {
    while (i < n && IsSkipped(text[i])) ++i;
  };
  auto digits = [&] {
    std::size_t count = 0;
    for (skip(); i < n && IsDigit(text[i]); skip()) {
      number.push_back(static_cast<char>(text[i++]));
      ++count;
    }
    return count;
  };

  skip();
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  std::size_t mantissaDigits = digits();
  // Position of the decimal point among the mantissa digits, for the overflow estimate.
  const std::size_t integerDigits = mantissaDigits;
  if (i < n && text[i] == u'.') {
    ++i;
    number.push_back('.');
    mantissaDigits += digits();
  }
  if (mantissaDigits == 0) return 0.0;

  long long exponentEstimate = 0;
  if (i < n && (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
    // The exponent counts only when digits follow its letter and optional sign.
    const std::size_t save = i;
    const std::size_t saveLen = number.size();
    ++i;
    skip();
    std::string exponent = "e";
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
      if (text[i] == u'-') exponent.push_back('-');
      ++i;
    }
    number += exponent;
    if (digits() == 0) {
      i = save;
      number.resize(saveLen);
    } else {
      // Enough to tell overflow from underflow when from_chars gives up.
      const std::string_view expDigits = std::string_view(number).substr(saveLen + exponent.size());
      long long e = 0;
      for (char d : expDigits) {
        e = e * 10 + (d - '0');
        if (e > 1'000'000'000) break;
      }
      exponentEstimate = exponent.size() == 2 ? -e : e;
    }
  }

  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Beyond double either way: the decimal position of the first significant digit tells
    // overflow (infinite) from underflow (zero).
    long long lead = static_cast<long long>(integerDigits);
    for (char d : number) {
      if (d == 'e') break;
      if (d == '.') continue;
      if (d != '0') break;
      --lead;
    }
    value = lead + exponentEstimate > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

std::optional<std::int16_t> TabWidth(const ConvSettings& settings) {
  const double x = LeadingNumber(settings.tabWidthText);
  if (!std::isfinite(x)) return std::nullopt;
  // Round half to even without depending on the current floating-point rounding mode.
  double r = std::floor(x);
  const double fraction = x - r;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  if (r < 0.0 || r > 32767.0) return std::nullopt;
  return static_cast<std::int16_t>(r);
}

std::u16string_view TabWidthUnusableMessage() {
  return u"タブの文字数が正しくありません。\r0 から 32767 までの数を入力してください。";
}

}  // namespace quindarel

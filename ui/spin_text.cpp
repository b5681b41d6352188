/*
 * Steps the number in a text box by one. SpinDown and SpinUp parse the text with WholeNumber,
 * which copies the accepted characters to ASCII for from_chars, and format the result with
 * NumberText. No value comes back when the text is refused.
 */
#include "ui/spin_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace quindarel {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::optional<double> WholeNumber(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;

  // Check the grammar ourselves: from_chars would also take "inf", "nan" and hex forms.
  std::string ascii;
  std::size_t i = begin;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) {
    // A plus is dropped, because from_chars does not accept one in front.
    if (text[i] == u'-') ascii += '-';
    ++i;
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass but "." does not.
  int mantissaDigits = 0;
  while (i < end && IsDigit(text[i])) ascii += static_cast<char>(text[i++]), ++mantissaDigits;
  if (i < end && text[i] == u'.') {
    ascii += '.';
    ++i;
    while (i < end && IsDigit(text[i])) ascii += static_cast<char>(text[i++]), ++mantissaDigits;
  }
  if (mantissaDigits == 0) return std::nullopt;
  if (i < end && (text[i] == u'e' || text[i] == u'E')) {
    ascii += 'e';
    ++i;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) ascii += static_cast<char>(text[i++]);
    int exponentDigits = 0;
    while (i < end && IsDigit(text[i])) ascii += static_cast<char>(text[i++]), ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  // Anything left over refuses the text, as in "4 5".
  if (i != end) return std::nullopt;

  double value = 0;
  const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // Also refuses numbers out of a double's range, such as "1e999".
  if (ec != std::errc() || ptr != ascii.data() + ascii.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::u16string NumberText(double value) {
  if (value == 0) value = 0;  // no "-0"
  char buffer[32];
  // 15 digits hide binary rounding: 1.1 - 1 gives "0.1", not 0.10000000000000009.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  return std::u16string(buffer, result.ptr);
}

std::optional<std::u16string> SpinDown(std::u16string_view text) {
  const auto v = WholeNumber(text);
  // 1.5 steps down to 0.5, while 1 and below stay.
  if (!v || !(*v > 1)) return std::nullopt;
  return NumberText(*v - 1);
}

std::optional<std::u16string> SpinUp(std::u16string_view text) {
  const auto v = WholeNumber(text);
  if (!v) return std::nullopt;
  const double up = *v + 1;
  if (!std::isfinite(up)) return std::nullopt;
  return NumberText(up);
}

}  // namespace quindarel

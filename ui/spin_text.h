#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindarel {

// The arithmetic of the tab-width spinner on the text of its box. The box may hold anything
// the user typed; a text that is not one decimal number leaves the box alone.

// The text read as one decimal number: blanks around it, a sign, a fraction and an exponent
// allowed; nothing else, and nothing that is not finite.
std::optional<double> WholeNumber(std::u16string_view text);

// Shortest decimal form with at most 15 significant digits (3, 2.5, 0.5; 1e+15 and beyond
// with an exponent, as the program has always written them).
std::u16string NumberText(double value);

// The box's new text for a click on the down arrow (v - 1 while v > 1) or the up arrow
// (v + 1); no value when the text stays as it is.
std::optional<std::u16string> SpinDown(std::u16string_view text);
std::optional<std::u16string> SpinUp(std::u16string_view text);

}  // namespace quindarel

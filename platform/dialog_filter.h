#pragma once

// The open-file dialog's filter list, from the "Desc|pattern|Desc|pattern" form to the
// "Desc (patterns)" entries of a Qt file dialog.

#include <string>
#include <string_view>
#include <vector>

namespace quindarel {

// One entry per description and pattern pair. Patterns separated by ';' become a
// space-separated list, and "*.*" becomes "*" so that names without a dot match too. A
// trailing description without a pattern is kept with the pattern "*".
std::vector<std::u16string> DialogNameFilters(std::u16string_view filter);

}  // namespace quindarel

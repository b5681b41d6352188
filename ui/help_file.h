#pragma once

#include <filesystem>
#include <vector>

namespace quindarel {

// Where the help file "Quindarel.txt" may lie, in the order to try: beside the program, then
// in the installed data folder (<prefix>/share/quindarel beside <prefix>/bin). A folder that
// ends in a separator gets none added.
std::vector<std::filesystem::path> HelpFileCandidates(const std::filesystem::path& appFolder);

}  // namespace quindarel

#include "ui/help_file.h"

namespace quindarel {

std::vector<std::filesystem::path> HelpFileCandidates(const std::filesystem::path& appFolder) {
  const std::filesystem::path name = "Quindarel.txt";
  // operator/ adds a separator only when the folder does not already end in one.
  return {appFolder / name, (appFolder / ".." / "share" / "quindarel").lexically_normal() / name};
}

}  // namespace quindarel

#include "engine/numbered_backup.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quindarel {

namespace fs = std::filesystem;

std::optional<std::int64_t> NumberedBackupOf(const fs::path& file, const fs::path& name) {
  const std::string base = file.filename().native();
  const std::string n = name.filename().native();
  if (n.size() < base.size() + 4 || n.compare(0, base.size(), base) != 0) return std::nullopt;
  const std::string_view rest = std::string_view(n).substr(base.size());
  if (!rest.starts_with(".~") || !rest.ends_with("~")) return std::nullopt;
  const std::string_view digits = rest.substr(2, rest.size() - 3);
  // As GNU reads them: no leading zero; and few enough digits that one more still fits.
  if (digits.empty() || digits.size() > 12 || digits[0] == '0') return std::nullopt;
  std::int64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

fs::path NumberedBackupName(const fs::path& file, std::int64_t n) {
  return fs::path(file.native() + ".~" + std::to_string(n) + "~");
}

std::int64_t HighestNumberedBackup(Platform& platform, const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<fs::path> names;
  try {
    names = platform.FolderEntries(folder);
  } catch (...) {
  }
  std::int64_t highest = 0;
  for (const fs::path& name : names) {
    if (const auto n = NumberedBackupOf(file, name)) highest = std::max(highest, *n);
  }
  return highest;
}

void NumberedBackupCopy(Platform& platform, const fs::path& file, fs::path& name) {
  for (int tries = 0;; ++tries) {
    try {
      platform.FileCreateCopy(file, name);
      return;
    } catch (...) {
      // Only a name taken meanwhile is worth another; any other failure is the answer.
      if (tries >= 100 || platform.KindOf(name) == PathKind::Missing) throw;
    }
    // Above the one just taken even when the folder cannot be listed.
    name = NumberedBackupName(file, std::max(HighestNumberedBackup(platform, file),
                                             NumberedBackupOf(file, name).value_or(0)) +
                                        1);
  }
}

}  // namespace quindarel

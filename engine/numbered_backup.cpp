/*
 * Works with backup numbers as digit strings from start to end. A name is parsed down to its
 * digits, the greatest number in the folder is picked, one is added, and the result becomes a name
 * again. NumberedBackupCopy repeats that chain whenever the name it wanted turns out to be in use.
 */
#include "engine/numbered_backup.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quindarel {

namespace fs = std::filesystem;

std::optional<std::string> NumberedBackupOf(const fs::path& file, const fs::path& name) {
  const std::string base = file.filename().native();
  const std::string n = name.filename().native();
  // The shortest ending is ".~", one digit and "~". For "a.txt" that lets "a.txt.~7~" on and stops
  // "a.txt.~~" here.
  if (n.size() < base.size() + 4 || n.compare(0, base.size(), base) != 0) return std::nullopt;
  const std::string_view rest = std::string_view(n).substr(base.size());
  if (!rest.starts_with(".~") || !rest.ends_with("~")) return std::nullopt;
  const std::string_view digits = rest.substr(2, rest.size() - 3);
  if (digits.empty() || digits[0] == '0') return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(digits);
}

fs::path NumberedBackupName(const fs::path& file, const std::string& n) {
  return fs::path(file.native() + ".~" + n + "~");
}

const std::string& NumberGreater(const std::string& a, const std::string& b) {
  // Without leading zeros the longer string is the greater number: "10" beats "9", which a plain
  // string comparison would reverse. "" loses to any number.
  if (a.size() != b.size()) return a.size() > b.size() ? a : b;
  return a > b ? a : b;
}

std::string NumberAfter(std::string n) {
  // Carries from the right: "199" becomes "100" here and "200" below. "99" becomes "00" and, like
  // "", gets a "1" in front.
  std::size_t i = n.size();
  while (i > 0 && n[i - 1] == '9') n[--i] = '0';
  if (i == 0) {
    n.insert(n.begin(), '1');
  } else {
    ++n[i - 1];
  }
  return n;
}

std::string HighestNumberedBackup(Platform& platform, const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<fs::path> names;
  try {
    names = platform.FolderEntries(folder);
  } catch (...) {
  }
  std::string highest;
  for (const fs::path& name : names) {
    if (const auto n = NumberedBackupOf(file, name)) highest = NumberGreater(highest, *n);
  }
  return highest;
}

void NumberedBackupCopy(Platform& platform, const fs::path& file, fs::path& name) {
  // Ends after 101 failed attempts at the latest, rethrowing the last failure.
  for (int tries = 0;; ++tries) {
    try {
      platform.FileCreateCopy(file, name);
      return;
    } catch (...) {
      // Only a name taken meanwhile is worth another; any other failure is the answer.
      if (tries >= 100 || platform.KindOf(name) == PathKind::Missing) throw;
    }
    // Above the one just taken even when the folder cannot be listed.
    name = NumberedBackupName(
        file, NumberAfter(NumberGreater(HighestNumberedBackup(platform, file),
                                        NumberedBackupOf(file, name).value_or(""))));
  }
}

}  // namespace quindarel

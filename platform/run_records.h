#pragma once

// The small files that say a file is being rewritten, one per run in progress, kept in the
// user's state folder so that a run cut short is recognised by the next one; and beside them
// those that say what the last run on a file wrote, for undo.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindarel {

// $XDG_STATE_HOME/quindarel, or ~/.local/state/quindarel.
std::filesystem::path UserStateFolder();

// Creates a record with a fresh name in folder (made, private, when missing); its data and
// its name are on the disk when this returns. The name.
std::string RunRecordCreate(const std::filesystem::path& folder, std::string_view bytes);
std::vector<std::string> RunRecordNames(const std::filesystem::path& folder);
std::optional<std::string> RunRecordRead(const std::filesystem::path& folder,
                                         const std::string& name);
// sync: the removal is on the disk when this returns.
void RunRecordRemove(const std::filesystem::path& folder, const std::string& name,
                     bool sync = true);

// The same for the records of finished runs that undo reads, under names of their own. They
// are not synced: one lost in a power cut loses only the chance to undo, never a file.
std::string UndoRecordCreate(const std::filesystem::path& folder, std::string_view bytes,
                             std::string_view tag = {});
std::vector<std::string> UndoRecordNames(const std::filesystem::path& folder);
std::optional<std::string> UndoRecordRead(const std::filesystem::path& folder,
                                          const std::string& name);
void UndoRecordRemove(const std::filesystem::path& folder, const std::string& name);
// RunRecordNames and UndoRecordNames from one reading of the folder.
void AllRecordNames(const std::filesystem::path& folder, std::vector<std::string>& runs,
                    std::vector<std::string>& undos);

}  // namespace quindarel

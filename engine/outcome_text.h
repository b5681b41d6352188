#pragma once

// The words for what a file run or an undo did, alike for the window and the command line: the
// messages after a run, in the order they are shown, the questions a run asks, and what an
// undo tells.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_outcome.h"
#include "engine/file_undo.h"

namespace quindarel {

class Platform;

// A name as messages show it: UTF-8 as its characters, any other byte as \xNN, and a control
// character (C0, DEL, C1) as "?", so that a name can neither break a message's line or
// sentences nor drive a terminal.
std::u16string PathShown(const std::filesystem::path& path);

// The questions, as asked.
std::u16string ReplaceBackupPrompt(const std::filesystem::path& backup);
std::u16string RestorePrompt(const std::filesystem::path& file,
                             const std::filesystem::path& backup);

// The messages that tell outcome, in order; none for a converted file with nothing to tell,
// nor for a name with no file (the window offers only files), unless typed: a front end where
// names are typed is told what stands there instead.
std::vector<std::u16string> OutcomeTexts(const FileOutcome& outcome, bool typed = false);

// For a converted file that kept characters: how many, and the first line. subject names
// what was converted where it is not the outcome's file (standard input).
std::u16string KeptText(const FileOutcome& outcome);
std::u16string KeptText(const FileOutcome& outcome, std::u16string_view subject);

// One line about a file as a verbose listing gives it: the encoding read, whether it was
// converted, the backup's name and how the new text took the file's place.
std::u16string VerboseText(const FileOutcome& outcome);

// What an undo did: sentences joined by a CR.
std::u16string UndoOutcomeText(const UndoOutcome& outcome);

// The line after a batch of more than one file: how many files were converted and how many
// not, and the characters kept over all of them, with the first file and line holding one.
std::u16string RunSummaryText(std::int64_t converted, std::int64_t refused, std::int64_t kept,
                              const std::filesystem::path& firstKeptFile,
                              std::int64_t firstKeptLine);
// The same after a batch of undos.
std::u16string UndoSummaryText(std::int64_t undone, std::int64_t refused);

// The questions asked as Yes/No message boxes; a box that fails is a No.
class MessageBoxQuestions final : public FileQuestions {
 public:
  explicit MessageBoxQuestions(Platform& platform) : p_(platform) {}
  bool MayReplaceBackup(const std::filesystem::path& file,
                        const std::filesystem::path& backup) override;
  bool MayRestoreInterrupted(const std::filesystem::path& file,
                             const std::filesystem::path& backup) override;

 private:
  Platform& p_;
};

// Shows OutcomeTexts(outcome) as OK message boxes, one after the other; a box that fails is
// passed over.
void TellOutcome(Platform& platform, const FileOutcome& outcome);

}  // namespace quindarel

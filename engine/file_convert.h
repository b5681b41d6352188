#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/encoding.h"
#include "engine/conv_settings.h"
#include "engine/file_outcome.h"

namespace quindarel {

class Platform;
class PlatformError;
struct RunControl;
struct RewriteRecord;

// Converts the file at path in place after copying it to BackupNameMake(path). True when the
// file was rewritten; false when the run stopped (the user has been told why, except when
// no file is at path), in which case the file holds exactly its original bytes, or, when even
// putting it back failed, the user has been told that the backup holds them. Never throws.
bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings);

// The same run, watched through control (may be null): done and total count the bytes of
// the file rewritten so far and its size. A cancel is honoured between blocks or lines of the
// rewrite: the file is put back as it was, the backup stays, the user is told so, and the
// run returns false.
bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings,
                 RunControl* control);

// How the original is kept, as GNU cp, mv and install name it: Simple is BackupNameMake's
// name (or path + suffix when a suffix is given); Numbered is "FILE.~N~" with the next free
// N; Existing is Numbered when numbered backups of the file exist, else Simple; None keeps
// no backup.
enum class BackupKind { Simple, Numbered, Existing, None };
struct BackupControl {
  BackupKind kind = BackupKind::Simple;
  std::u16string suffix;  // empty: BackupNameMake's rule
};

// What a run may change besides the text: the encoding read (none: detected) and written
// (none: as read), and the line ends written (none: as read); how the original is kept; and
// whether the new text must be written over the file itself (the backup a copy) rather than
// beside it (ReplaceDesign::Copy even where Link would do).
struct FileRunOptions {
  std::optional<TextEncoding> from;
  std::optional<TextEncoding> to;
  std::optional<LineEnds> lineEnds;
  BackupControl backup;
  bool byCopying = false;
};
bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings,
                 RunControl* control, const FileRunOptions& options);

// The backups an invocation has made so far, each with the file it holds the original of.
using BackupsMade = std::map<std::filesystem::path, std::filesystem::path>;

// The run itself: it tells nothing, asks through questions, and returns what happened (the
// FileConvert overloads above word the outcome and show it as message boxes). A run refuses
// a backup name that made (may be null) holds: it never replaces a backup of its own
// invocation, nor converts one. Nor does it take for its backup a file that named (may be
// null: the files its invocation converts) holds. Never throws.
FileOutcome FileConvertRun(Platform& platform, FileQuestions& questions,
                           const std::filesystem::path& path, const ConvSettings& settings,
                           RunControl* control, const FileRunOptions& options,
                           const BackupsMade* made = nullptr,
                           const std::vector<std::filesystem::path>* named = nullptr);

// Whether the record of a rewrite cut short still describes the file, held now in state held,
// and the backup as that rewrite left them: only then is the backup the file's content from
// before.
bool RewriteRecordHolds(Platform& platform, const RewriteRecord& record, const FileState& held);

// Why no file stands at path, as a run ends on it: NoFile, NotAFile or DanglingLink; nothing
// when a regular file is there (links followed). For front ends that read a named file
// themselves, so that they word it as the run does.
std::optional<FileEnd> NoFileEnd(Platform& platform, const std::filesystem::path& path);

// Why a file could not be read as text, as every front end words it: subject is
// "ファイル[…]" or "標準入力"; e the Undecodable error of the detection, or of reading the
// file as the encoding given.
std::u16string UndecodableText(std::u16string_view subject, const PlatformError& e,
                               std::optional<TextEncoding> given = std::nullopt);

// Pieces of the messages every front end words alike: a number in digits, "（N行目）", and an
// encoding's name as messages show it.
std::u16string Decimal(std::int64_t n);
std::u16string LineNoText(std::int64_t line);
std::u16string_view EncodingName(TextEncoding encoding);
// The encoding's name as the command line takes it ("euc-jp").
std::u16string_view EncodingOption(TextEncoding encoding);

// For every file whose conversion was cut short (the program was ended or the machine
// stopped while it was rewritten) and that no run holds now: tells the user and offers to put
// its backup, which holds the original, back over it.
void InterruptedRunsOffer(Platform& platform);
// The same offers, asked through questions: an outcome (InterruptedOffer) for each.
std::vector<FileOutcome> InterruptedRunsRestore(Platform& platform, FileQuestions& questions);

// The path up to and including the first "." of the file's own name (not counting a leading
// one), then "bak"; or path + ".bak" when the name holds no such ".".
std::u16string BackupNameMake(std::u16string_view path);
// The same rule on a name of bytes, which need not be UTF-8.
std::filesystem::path BackupPathMake(const std::filesystem::path& path);

}  // namespace quindarel

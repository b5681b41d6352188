/*
 * Carries out the platform's file, record and text stream operations on the real disk, mostly by
 * passing each to a free function. What it adds is the glue: copies pass their format on to the
 * cache, record calls are all directed to the state folder, and readers and writers are handed out
 * already open. Of its own members it uses the size from which formats are guessed and the hook
 * given to replacements.
 */
#include "platform/disk_platform.h"

#include "platform/file_system.h"
#include "platform/run_records.h"
#include "textio/encoding_cache.h"
#include "textio/text_file.h"

namespace quindarel {

bool DiskPlatform::FileExists(const std::filesystem::path& path) { return RegularFileExists(path); }

PathKind DiskPlatform::KindOf(const std::filesystem::path& path) { return PathKindOf(path); }

bool DiskPlatform::SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  return SameFilePaths(a, b);
}

// The copy is an argument and so runs first; its result is what gets remembered for the target. If
// it throws, nothing is remembered.
void DiskPlatform::FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  RememberFormatOfCopy(to, CopyWholeFile(from, to));
}

void DiskPlatform::FileDelete(const std::filesystem::path& path) { DeleteFile(path); }

// symlink_status looks at the link itself, while status follows it. A path that does not exist is
// no link and gives false, and so does a link whose target cannot be examined, as only not_found
// counts.
bool DiskPlatform::LinkToNothing(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return false;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

// Gives bare names, without the folder, in whatever order the system lists them. An error does not
// throw: a folder that cannot be opened gives an empty list, and a failure midway ends the list
// with the names found so far.
std::vector<std::filesystem::path> DiskPlatform::FolderEntries(
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  std::error_code ec;
  // increment(ec) is used because ++ would throw on an error.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  return names;
}

// A given encoding is taken as it is and the file scanned under it; otherwise the encoding is
// detected too.
TextFormat DiskPlatform::DetectFormat(const std::filesystem::path& path,
                                      std::optional<TextEncoding> given) {
  return given ? ScanFileFormatAs(path, *given) : DetectFileFormat(path);
}

std::optional<TextFormat> DiskPlatform::GuessFormat(const std::filesystem::path& path,
                                                    std::int64_t size) {
  // The sign has to be tested before the cast: -1 would become the largest unsigned value and pass
  // as a huge file. A size of exactly guessFrom_ is already guessed.
  if (size < 0 || static_cast<std::uint64_t>(size) < guessFrom_) return std::nullopt;
  return GuessFileFormat(path, guessFrom_);
}

std::unique_ptr<FileHold> DiskPlatform::HoldFile(const std::filesystem::path& path) {
  return HoldRegularFile(path);
}

std::optional<FileState> DiskPlatform::FileStateOf(const std::filesystem::path& path) {
  return RegularFileState(path);
}

// As in FileCopy, the format is remembered only once the copy has succeeded.
void DiskPlatform::FileCreateCopy(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  RememberFormatOfCopy(to, CopyToNewFile(from, to));
}

void DiskPlatform::FileSync(const std::filesystem::path& path) { SyncFileAndFolder(path); }

std::unique_ptr<FileReplacement> DiskPlatform::NewFileBeside(const std::filesystem::path& path,
                                                             FileHold& hold,
                                                             const std::filesystem::path& backup) {
  return NewFileAndReplacement(path, hold, backup, replaceHook_);
}

void DiskPlatform::ReplacementLeftoverRemove(const std::filesystem::path& path,
                                             const FileState& original,
                                             const std::filesystem::path& backup,
                                             const std::filesystem::path& newName,
                                             const FileState& newFile) {
  RemoveReplacementLeftover(path, original, backup, newName, newFile);
}

// Asked anew for each record operation; nothing is cached here.
std::filesystem::path DiskPlatform::StateFolder() { return UserStateFolder(); }

std::string DiskPlatform::RecordCreate(std::string_view bytes) {
  return RunRecordCreate(StateFolder(), bytes);
}

std::vector<std::string> DiskPlatform::RecordNames() { return RunRecordNames(StateFolder()); }

std::optional<std::string> DiskPlatform::RecordRead(const std::string& name) {
  return RunRecordRead(StateFolder(), name);
}

void DiskPlatform::RecordRemove(const std::string& name) { RunRecordRemove(StateFolder(), name); }

std::string DiskPlatform::UndoRecordCreate(std::string_view bytes, std::string_view tag) {
  // The qualification is needed: inside the class the bare name finds this method, which hides the
  // free function. The same holds for the other record calls written this way.
  return quindarel::UndoRecordCreate(StateFolder(), bytes, tag);
}

std::vector<std::string> DiskPlatform::UndoRecordNames() {
  return quindarel::UndoRecordNames(StateFolder());
}

// One call fills both lists, instead of one call for each kind of record.
Platform::RecordLists DiskPlatform::AllRecordNames() {
  RecordLists lists;
  quindarel::AllRecordNames(StateFolder(), lists.runs, lists.undos);
  return lists;
}

std::optional<std::string> DiskPlatform::UndoRecordRead(const std::string& name) {
  return quindarel::UndoRecordRead(StateFolder(), name);
}

void DiskPlatform::UndoRecordRemove(const std::string& name) {
  quindarel::UndoRecordRemove(StateFolder(), name);
}

std::optional<FileDigest> DiskPlatform::FileDigestOf(const std::filesystem::path& path) {
  return RegularFileDigest(path);
}

void DiskPlatform::FileRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  RenameOver(from, to);
}

// Differs from RecordRemove only in the last argument, which is false here and left at its default
// there.
void DiskPlatform::RecordDrop(const std::string& name) {
  RunRecordRemove(StateFolder(), name, false);
}

// An empty known is passed on as it is, leaving the format to the reader. If Open throws, the
// reader is destroyed and the caller gets nothing.
std::unique_ptr<TextReader> DiskPlatform::OpenReader(const std::filesystem::path& path,
                                                     std::optional<TextFormat> known) {
  auto reader = std::make_unique<TextFileReader>();
  reader->Open(path, known);
  return reader;
}

// The writer takes the encoding and line ends separately, so the format is split here.
std::unique_ptr<TextWriter> DiskPlatform::OpenWriter(const std::filesystem::path& path,
                                                     TextFormat format) {
  auto writer = std::make_unique<TextFileWriter>();
  writer->Open(path, format.encoding, format.lineEnds);
  return writer;
}

// Like OpenWriter, but also hands the writer the file state that the caller got for the copy.
std::unique_ptr<TextWriter> DiskPlatform::OpenRewrite(const std::filesystem::path& path,
                                                      TextFormat format, const FileState& copied) {
  auto writer = std::make_unique<TextFileWriter>();
  writer->OpenRewrite(path, format.encoding, format.lineEnds, copied);
  return writer;
}

}  // namespace quindarel

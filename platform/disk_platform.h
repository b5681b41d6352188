#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_replace.h"
#include "platform/platform.h"

namespace quindarel {

// The half of Platform that works on this machine's files: file operations, encoding
// detection, and the text files' readers and writers (textio/). The program's
// platform, the test fake and the developer tools build on it and add the clipboard, messages, the
// dialog and launching.
class DiskPlatform : public Platform {
 public:
  bool FileExists(const std::filesystem::path& path) override;
  PathKind KindOf(const std::filesystem::path& path) override;
  bool LinkToNothing(const std::filesystem::path& path) override;
  bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override;
  void FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void FileDelete(const std::filesystem::path& path) override;
  std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder) override;
  TextFormat DetectFormat(const std::filesystem::path& path,
                          std::optional<TextEncoding> given = std::nullopt) override;
  std::optional<TextFormat> GuessFormat(const std::filesystem::path& path,
                                        std::int64_t size) override;
  // Files from this size on are guessed from their head (tests make it small).
  void GuessFrom(std::size_t bytes) { guessFrom_ = bytes; }
  std::unique_ptr<FileHold> HoldFile(const std::filesystem::path& path) override;
  std::optional<FileState> FileStateOf(const std::filesystem::path& path) override;
  void FileCreateCopy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void FileSync(const std::filesystem::path& path) override;
  std::unique_ptr<FileReplacement> NewFileBeside(const std::filesystem::path& path, FileHold& hold,
                                                 const std::filesystem::path& backup) override;
  void ReplacementLeftoverRemove(const std::filesystem::path& path, const FileState& original,
                                 const std::filesystem::path& backup,
                                 const std::filesystem::path& newName,
                                 const FileState& newFile) override;
  std::filesystem::path StateFolder() override;
  std::string RecordCreate(std::string_view bytes) override;
  std::vector<std::string> RecordNames() override;
  std::optional<std::string> RecordRead(const std::string& name) override;
  void RecordRemove(const std::string& name) override;
  std::string UndoRecordCreate(std::string_view bytes, std::string_view tag = {}) override;
  std::vector<std::string> UndoRecordNames() override;
  RecordLists AllRecordNames() override;
  std::optional<std::string> UndoRecordRead(const std::string& name) override;
  void UndoRecordRemove(const std::string& name) override;
  std::optional<FileDigest> FileDigestOf(const std::filesystem::path& path) override;
  void FileRename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void RecordDrop(const std::string& name) override;
  std::unique_ptr<TextReader> OpenReader(const std::filesystem::path& path,
                                         std::optional<TextFormat> known = std::nullopt) override;
  std::unique_ptr<TextWriter> OpenWriter(const std::filesystem::path& path,
                                         TextFormat format = {}) override;
  std::unique_ptr<TextWriter> OpenRewrite(const std::filesystem::path& path, TextFormat format,
                                          const FileState& copied) override;

 protected:
  // Runs at every step of a replacement by a new file (tests act there).
  ReplaceHook replaceHook_;

 private:
  // Below this the whole file is scanned first: a small file's scan costs next to nothing.
  std::size_t guessFrom_ = std::size_t{8} << 20;
};

}  // namespace quindarel
